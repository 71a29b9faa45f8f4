/*
 * Merges the recording's calendar attendees, the addresses added by hand and the known people into
 * one row of chips, and turns a chip's removal or a picker choice back into edits of the
 * recording's lists. The row is worked out afresh on each read, so no copy can go stale. An edit
 * therefore comes back only through the recording's own signals, which rewire() forwards as
 * changed().
 */
#include "livemeeting/MeetingPeopleRowModel.h"

#include "shared/PeopleMatcher.h"

namespace tessarine {

void MeetingPeopleRowModel::setRecording(LiveRecording* recording) {
    if (recording == recording_)
        return;
    recording_ = recording;
    rewire();
}

void MeetingPeopleRowModel::rewire() {
    // The earlier recording's connections go first; otherwise it would keep triggering changed()
    // for a row that no longer reads from it.
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    // Inside this function the plain name means the lambda, so the signal has to be reached
    // through this->.
    auto changed = [this] { emit this->changed(); };
    if (recording_) {
        for (auto signal :
             {&LiveRecording::liveCalendarContextChanged,
              &LiveRecording::liveManualPersonEmailsChanged,
              &LiveRecording::liveRemovedAttendeesChanged, &LiveRecording::knownPeopleChanged})
            connections_ << connect(recording_, signal, this, changed);
    }
    // Sent without a recording too, so that bindings read the now empty row.
    emit this->changed();
}

// The comparison is exact, letter case included, which is why remove() stores the invitation texts
// themselves and not the person's id.
QStringList MeetingPeopleRowModel::calendarAttendees(const QStringList& attendees,
                                                     const QSet<QString>& removed) {
    QStringList kept;
    for (const QString& a : attendees)
        if (!removed.contains(a))
            kept << a;
    return kept;
}

QList<MeetingPeopleRowModel::MeetingPerson> MeetingPeopleRowModel::meetingPeople(
    const QStringList& attendees, const QStringList& manualEmails,
    const QList<DetectedPerson>& people) {
    QList<MeetingPerson> row;
    QSet<QString> ids;
    for (DetectedPerson& p : PeopleMatcher::matchAttendees(attendees, people)) {
        // The id is noted before the person is moved into the row, since the move may leave p.id
        // empty.
        ids.insert(p.id);
        row.append({std::move(p), true});
    }
    // A hand-added address yields a chip only if a known person's id equals it in any letter case:
    // "ANN" finds the id "ann". Without such a person it stays in the recording's list but shows
    // nothing.
    for (const QString& email : manualEmails) {
        const QString wanted = email.toLower();
        const auto found = std::find_if(people.begin(), people.end(), [&](const DetectedPerson& p) {
            return p.id.toLower() == wanted;
        });
        // Someone already in the row through the calendar keeps that chip, with fromCalendar true.
        if (found == people.end() || ids.contains(found->id))
            continue;
        ids.insert(found->id);  // one address added twice shows one chip
        row.append({*found, false});
    }
    return row;
}

QStringList MeetingPeopleRowModel::currentAttendees() const {
    if (!recording_ || !recording_->liveCalendarContext())
        return {};
    return calendarAttendees(recording_->liveCalendarContext()->attendees,
                             recording_->liveRemovedAttendees());
}

const QList<DetectedPerson>& MeetingPeopleRowModel::knownPeople() const {
    // A reference is returned, so the empty list has to outlive the call.
    static const QList<DetectedPerson> none;
    return recording_ ? recording_->knownPeople() : none;
}

QList<MeetingPeopleRowModel::MeetingPerson> MeetingPeopleRowModel::meetingPeople() const {
    if (!recording_)
        return {};
    return meetingPeople(currentAttendees(), recording_->liveManualPersonEmails(), knownPeople());
}

QVariantList MeetingPeopleRowModel::peopleValue() const {
    QVariantList list;
    for (const MeetingPerson& m : meetingPeople())
        list.append(QVariantMap{{QStringLiteral("id"), m.person.id},
                                {QStringLiteral("displayName"), m.person.displayName},
                                {QStringLiteral("initials"), m.person.initials()},
                                {QStringLiteral("fromCalendar"), m.fromCalendar}});
    return list;
}

QStringList MeetingPeopleRowModel::excludedIds() const {
    QStringList ids;
    for (const MeetingPerson& m : meetingPeople())
        ids << m.person.id;
    return ids;
}

// The row goes away only when demo people are shown and none of them is in the meeting; without a
// recording it counts as present.
bool MeetingPeopleRowModel::isPresent() const {
    return !(recording_ && recording_->isShowingDemoPeople() && meetingPeople().isEmpty());
}

bool MeetingPeopleRowModel::showsPicker() const {
    return !(recording_ && recording_->isShowingDemoPeople());
}

// The matcher returns people, not the texts that led to them, so each text is matched alone
// against this one person.
QStringList MeetingPeopleRowModel::attendeeTextsOf(const DetectedPerson& person,
                                                   const QStringList& attendees) {
    QStringList texts;
    for (const QString& text : attendees) {
        const auto matched = PeopleMatcher::matchAttendees({text}, {person});
        if (std::any_of(matched.begin(), matched.end(),
                        [&](const auto& p) { return p.id == person.id; }))
            texts << text;
    }
    return texts;
}

void MeetingPeopleRowModel::remove(const QString& personId, bool fromCalendar) {
    if (!recording_)
        return;
    if (fromCalendar) {
        // Taken by value before the loop: each insert below changes the removed set this list is
        // filtered by.
        const QStringList attendees = currentAttendees();
        for (const MeetingPerson& m : meetingPeople())
            if (m.fromCalendar && m.person.id == personId)
                for (const QString& text : attendeeTextsOf(m.person, attendees))
                    recording_->insertLiveRemovedAttendee(text);
        return;
    }
    QStringList emails = recording_->liveManualPersonEmails();
    // The list is written back only if an address was really dropped, so an unknown id changes
    // nothing.
    if (emails.removeIf([&](const QString& e) { return e.toLower() == personId.toLower(); }) > 0)
        recording_->setLiveManualPersonEmails(emails);
}

void MeetingPeopleRowModel::add(const QString& personId) {
    if (!recording_)
        return;
    const auto key = PeopleMatcher::emailKey(personId);
    if (!key)
        return;
    const QStringList& emails = recording_->liveManualPersonEmails();
    if (std::any_of(emails.begin(), emails.end(),
                    [&](const QString& e) { return e.toLower() == *key; }))
        return;
    recording_->addLiveManualPersonEmail(*key);
}

}  // namespace tessarine

#include "moc_MeetingPeopleRowModel.cpp"
