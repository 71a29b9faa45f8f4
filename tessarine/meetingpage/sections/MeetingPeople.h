#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "jobs/Job.h"
#include "shared/Person.h"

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
std::optional<QStringList> addingPerson(const std::optional<QStringList>& manual,
                                        const QString& personId, bool* refused = nullptr);
// The list without every entry equal to the id ignoring case; an absent list gives an empty one.
QStringList removingPerson(const std::optional<QStringList>& manual, const QString& personId);

// The attendee texts that match nobody shown, by name where the text carries one: the meeting's
// attendees, else the analysis document's; without the matched people (ids and alias addresses),
// the user's own address, group mailboxes, empty entries and repeats.
QStringList otherAttendees(const Meeting& meeting, const QList<DetectedPerson>& matched,
                           const MeetingAnalysis& analysis, const std::optional<QString>& ownEmail);

// The jobs a meeting may be linked to: all but the archived ones, in store order.
QList<Job> linkableJobs(const QList<Job>& jobs);

// How a person search runs: the people row's picker offers up to 8 sorted by name, with the
// present ids compared exactly; the details popover's up to 6, a person named exactly the query
// first, the present ids compared ignoring case.
struct SearchRules {
    qsizetype limit = 8;
    bool exactNameFirst = false;
    bool excludedIgnoringCase = false;
};
inline constexpr SearchRules detailsSearch{6, true, true};

// The person picker's offer for a query: people with an e-mail id not in `excluded`, filtered by
// name, id or alias (the trimmed query, ignoring case), sorted by lower-cased name (stable).
QList<DetectedPerson> assignResults(const QList<DetectedPerson>& people,
                                    const QSet<QString>& excluded, const QString& query,
                                    SearchRules rules = {});
// What Return picks: the result named exactly the query (ignoring case), else the first.
std::optional<DetectedPerson> assignSubmit(const QList<DetectedPerson>& results,
                                           const QString& query);
// The text of an empty result list.
QString assignEmptyText(const QString& query);
// The details popover's: the query trimmed of blanks as typed, or that everyone is in already.
QString detailsEmptyText(const QString& query);

// The letters of an attendee's badge: the first character of each of the first two pieces
// between spaces, full stops and at signs, upper-cased.
QString attendeeInitials(const QString& attendee);
// How the chaptered page names a job: its trimmed company, else its display title.
QString jobLabel(const Job& job);

}  // namespace MeetingPeople

}  // namespace tessarine
