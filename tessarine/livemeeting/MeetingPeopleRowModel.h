#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include "livemeeting/LiveRecording.h"
#include "shared/Person.h"

namespace tessarine {

// The people of the meeting being recorded: the invited people the user knows, then those added
// by hand. Keeps nothing of its own; every change goes to the recording's live lists.
class MeetingPeopleRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::LiveRecording* recording READ recording WRITE setRecording NOTIFY changed)
    // Maps of "id", "displayName", "initials" and "fromCalendar".
    Q_PROPERTY(QVariantList people READ peopleValue NOTIFY changed)
    Q_PROPERTY(QStringList excludedIds READ excludedIds NOTIFY changed)
    Q_PROPERTY(bool isPresent READ isPresent NOTIFY changed)
    Q_PROPERTY(bool showsPicker READ showsPicker NOTIFY changed)

public:
    struct MeetingPerson {
        DetectedPerson person;
        bool fromCalendar = false;
    };

    explicit MeetingPeopleRowModel(QObject* parent = nullptr) : QObject(parent) {}

    LiveRecording* recording() const { return recording_; }
    void setRecording(LiveRecording* recording);

    QList<MeetingPerson> meetingPeople() const;
    QVariantList peopleValue() const;
    QStringList excludedIds() const;
    bool isPresent() const;
    bool showsPicker() const;

    // The chip's cross: an invited person is marked as not in this meeting under every
    // invitation text that leads to them; one added by hand is dropped in any letter case.
    Q_INVOKABLE void remove(const QString& personId, bool fromCalendar);
    // The picker's choice, by its e-mail address; nothing for a person without one or one
    // already added.
    Q_INVOKABLE void add(const QString& personId);

    // Every invited text that leads to that person.
    static QStringList attendeeTextsOf(const DetectedPerson& person, const QStringList& attendees);
    // The invited texts less those removed, in their order.
    static QStringList calendarAttendees(const QStringList& attendees,
                                         const QSet<QString>& removed);
    static QList<MeetingPerson> meetingPeople(const QStringList& attendees,
                                              const QStringList& manualEmails,
                                              const QList<DetectedPerson>& people);

signals:
    void changed();

private:
    void rewire();
    QStringList currentAttendees() const;
    const QList<DetectedPerson>& knownPeople() const;

    QPointer<LiveRecording> recording_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace tessarine
