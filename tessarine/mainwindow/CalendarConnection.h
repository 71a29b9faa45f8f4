#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <QCoroTask>

namespace tessarine {

// Whether the meetings page should offer connecting the calendar: true when reading the events
// fails for want of calendar access; any other failure means there is nothing to offer.
class CalendarConnection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the page")

public:
    using QObject::QObject;

    virtual QCoro::Task<bool> needsConnection() = 0;
};

}  // namespace tessarine
