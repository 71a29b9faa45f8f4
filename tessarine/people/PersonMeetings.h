#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>

#include "shared/Meeting.h"

namespace tessarine {

// The meetings a person's page lists. People stand below the meeting archive: the application
// hands the page one of these over the archive it keeps.
class PersonMeetings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed to the person page by the application")

public:
    using QObject::QObject;

    // Every meeting of the archive as it stands now, in the archive's order.
    virtual QList<Meeting> meetings() const = 0;

signals:
    // The archive's list changed: a linked meeting may have come, gone or been renamed.
    void meetingsChanged();
};

}  // namespace tessarine
