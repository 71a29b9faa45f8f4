#pragma once

#include <QObject>

#include "shared/DeepLinkRouter.h"

namespace tessarine {

// Opens a place of the application as a deep link would (the local chat sheet's way to the
// settings of its connections).
class DeepLinkOpener : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void open(const DeepLinkDestination& destination) = 0;
};

}  // namespace tessarine
