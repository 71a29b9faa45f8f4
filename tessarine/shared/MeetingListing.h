#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>

#include "shared/Meeting.h"

namespace tessarine {

// The meetings the archive lists now, for a screen that counts or links them (a job's meetings,
// the meeting a practice scenario came from) without holding the archive. The application hands
// one over its meeting store.
class MeetingListing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed in by the application")

public:
    using QObject::QObject;

    // Every listed meeting, the store's order.
    virtual QList<Meeting> meetings() const = 0;

signals:
    // A meeting came in, changed or went.
    void meetingsChanged();
};

}  // namespace tessarine
