#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "jobs/Job.h"
#include "people/Person.h"

namespace tessarine {

struct Meeting;
struct MeetingAnalysis;

// Who took part in a meeting and how the user adds and removes people: matches by e-mail
// address, the hand-added addresses of `manualPersonEmails`, the attendees that match nobody and
// the person picker's search. Pure functions of their inputs.
namespace MeetingPeople {

// The lower-cased hand-added addresses: the people that may be removed here.
QSet<QString> removableIds(const Meeting& meeting);

// The matched people in a stable order (by lower-cased name, then id): the matcher gives none.
QList<DetectedPerson> matchedPeople(const Meeting& meeting, const QList<DetectedPerson>& people);

// The hand-added list with the person's address appended, or none when nothing is to be saved:
// the id is no e-mail address (`refused` is set) or the address is there already in any case.
std::optional<QStringList> addingPerson(const std::optional<QStringList>& manual, const QString& personId,
                                        bool* refused = nullptr);
// The list without every entry equal to the id ignoring case; an absent list gives an empty one.
QStringList removingPerson(const std::optional<QStringList>& manual, const QString& personId);

// The attendee texts that match nobody shown, by name where the text carries one: the meeting's
// attendees, else the analysis document's; without the matched people (ids and alias addresses),
// the user's own address, group mailboxes, empty entries and repeats.
QStringList otherAttendees(const Meeting& meeting, const QList<DetectedPerson>& matched,
                           const MeetingAnalysis& analysis, const std::optional<QString>& ownEmail);

// The jobs a meeting may be linked to: all but the archived ones, in store order.
QList<Job> linkableJobs(const QList<Job>& jobs);

// The person picker's offer for a query: people with an e-mail id not in `excluded` (compared
// exactly), filtered by name, id or alias, sorted by lower-cased name (stable), at most 8.
QList<DetectedPerson> assignResults(const QList<DetectedPerson>& people, const QSet<QString>& excluded,
                                    const QString& query);
// What Return picks: the result named exactly the query (ignoring case), else the first.
std::optional<DetectedPerson> assignSubmit(const QList<DetectedPerson>& results, const QString& query);
// The text of an empty result list.
QString assignEmptyText(const QString& query);

}  // namespace MeetingPeople

}  // namespace tessarine
