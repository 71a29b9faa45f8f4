#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>

#include "shared/Meeting.h"

namespace tessarine {

// The user's meetings as the pages that list, count or link them read them (the meetings page,
// home, a job's meetings, the meeting a practice scenario came from), newest first, with a signal
// for every change. The pages hold no meeting archive: the application hands them one of these
// over the archive it keeps.
class MeetingList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the pages")

public:
    using QObject::QObject;

    virtual const QList<Meeting>& meetings() const = 0;
    // The first load (or a reload) is under way.
    virtual bool isLoading() const = 0;

signals:
    void meetingsChanged();
    void isLoadingChanged();
};

}  // namespace tessarine
