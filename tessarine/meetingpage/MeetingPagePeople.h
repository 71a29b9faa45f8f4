#pragma once

#include <QList>
#include <QObject>

#include "shared/Person.h"

namespace tessarine {

// The people the meeting page matches attendees with and offers in its person picker.
class MeetingPagePeople : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<DetectedPerson> people() const = 0;
    // The people are the demo set, not the user's own.
    virtual bool isShowingDemoData() const = 0;

signals:
    void peopleChanged();
    void isShowingDemoDataChanged();
};

}  // namespace tessarine
