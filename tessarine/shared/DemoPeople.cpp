/*
 * Builds three demo people and offers them singly, as a list and as a set of ids. Each accessor
 * fills a Shape that make() turns into a DetectedPerson, with notes() writing the markdown and
 * daysBefore() the dates. The results are function-local statics: they are built on first use, and
 * the returned references stay valid until the program ends. all() is built from the three
 * accessors and ids() from all(), so a new person has to be added to all() to appear in both.
 */
#include "shared/DemoPeople.h"

#include <QStringList>

#include "shared/DemoMeetingIds.h"

namespace tessarine::DemoPeople {

namespace {

// N days back from now on the calendar (so across a daylight-saving change it stays the same
// wall-clock time).
QDateTime daysBefore(int days) {
    // Counted from the current local time and not stored, so the demo people look equally recent
    // in each run.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime then = now.addDays(-days);
    // Falls back to the present when the calendar arithmetic gives no valid date.
    return then.isValid() ? then : now;
}

// Produces three markdown sections with a blank line between them and no newline at the end. An
// empty list leaves its heading without bullets.
QString notes(const QString& about, const QStringList& howTo, const QStringList& watchOuts) {
    QStringList lines{QStringLiteral("## About"), QStringLiteral("- ") + about, QString(),
                      QStringLiteral("## How to work with them")};
    for (const QString& line : howTo)
        lines.append(QStringLiteral("- ") + line);
    lines.append(QString());
    lines.append(QStringLiteral("## Watch-outs"));
    for (const QString& line : watchOuts)
        lines.append(QStringLiteral("- ") + line);
    return lines.join(u'\n');
}

// The raw data of one person, filled by position. Neighbouring fields share types, so swapped
// values still compile: first name before last name, the larger day count before the smaller, the
// summary before the markdown, and the number of analysed meetings before the version.
struct Shape {
    QString first, last;
    QUuid meeting;
    int firstSeenDays, lastSeenDays;
    QString summary, markdown;
    qint64 analyzedMeetings, version;
};

DetectedPerson make(const Shape& s) {
    DetectedPerson p;
    p.displayName = s.first + u' ' + s.last;
    p.id = (s.first + u'.' + s.last + QStringLiteral("@example.com")).toLower();
    p.meetingIds = {s.meeting};
    p.firstSeen = daysBefore(s.firstSeenDays);
    p.lastSeen = daysBefore(s.lastSeenDays);
    // Both the full name and the first name alone count as aliases, for example "Maya Chen" and
    // "Maya".
    p.aliases = {p.displayName, s.first};
    p.enrichedInsights =
        EnrichedPersonInsights{s.summary, s.markdown, s.analyzedMeetings, analyzedAt(), s.version};
    p.isDemo = true;
    return p;
}

}  // namespace

// Evaluated once, so the demo people share exactly one analysis time; separate daysBefore(2) calls
// would differ by the time passing between them.
const QDateTime& analyzedAt() {
    static const QDateTime at = daysBefore(2);
    return at;
}

QUuid oneOnOneMeetingID() {
    return DemoMeetingIds::oneOnOne();
}

QUuid allHandsMeetingID() {
    return DemoMeetingIds::allHands();
}

// The numbers after the meeting id place the first sighting 45 days back and the last one 1 day
// back; the closing 1 and 3 are analyzedMeetings and version.
const DetectedPerson& engineeringManager() {
    static const DetectedPerson p = make(
        {QStringLiteral("Maya"), QStringLiteral("Chen"), oneOnOneMeetingID(), 45, 1,
         QStringLiteral("Decisive eng manager. Operates on timelines, data, and crisp decisions."),
         notes(QStringLiteral(
                   "Direct eng manager. Pushes hardest when she sees under-scoped quality risk."),
               {QStringLiteral("Open with the decision you need"),
                QStringLiteral("Bring ranges with confidence, not guesses"),
                QStringLiteral("Pre-surface the two risks you're worried about"),
                QStringLiteral("Don't take the bluntness personally")},
               {QStringLiteral("Reads long context-setting as stalling"),
                QStringLiteral("Can run over quieter voices in a room"),
                QStringLiteral("Low tolerance for re-litigating settled decisions")}),
         1, 3});
    return p;
}

// Shares the all-hands meeting with staffEngineer(), while the manager is tied to the one-on-one.
const DetectedPerson& productManager() {
    static const DetectedPerson p = make(
        {QStringLiteral("Daniel"), QStringLiteral("Okafor"), allHandsMeetingID(), 30, 3,
         QStringLiteral("Big-picture PM. Leads with vision; can skim execution detail."),
         notes(QStringLiteral("Story-driven product partner. Aligns rooms fast but ducks group "
                              "disagreement."),
               {QStringLiteral("Lead with the user problem before the plan"),
                QStringLiteral("Translate his analogies back into concrete asks"),
                QStringLiteral("Catch him 1:1 for honest pushback"),
                QStringLiteral("Anchor recommendations with a real customer quote")},
               {QStringLiteral("Public agreement doesn't always mean private conviction"),
                QStringLiteral("Meetings drift without a tight agenda"),
                QStringLiteral("Execution gaps go unflagged until late")}),
         2, 2});
    return p;
}

const DetectedPerson& staffEngineer() {
    static const DetectedPerson p = make(
        {QStringLiteral("Priya"), QStringLiteral("Raman"), allHandsMeetingID(), 60, 5,
         QStringLiteral("Analytical staff eng. Needs evidence first; her buy-in carries the room."),
         notes(QStringLiteral("Slows gut-call decisions and holds the line on technical risk."),
               {QStringLiteral("Open with the data, let her draw the conclusion"),
                QStringLiteral("Name the reversibility of the decision up front"),
                QStringLiteral("Invite her into failure analysis before she asks"),
                QStringLiteral("Don't chase an explicit yes \u2014 silence is endorsement")},
               {QStringLiteral("Slows meetings that lack ready evidence"),
                QStringLiteral("Reads over-confidence as a red flag"),
                QStringLiteral("Can look blocking when she's just thorough")}),
         2, 2});
    return p;
}

// Holds copies of the three people in this fixed order.
const QList<DetectedPerson>& all() {
    static const QList<DetectedPerson> people{engineeringManager(), productManager(),
                                              staffEngineer()};
    return people;
}

// Collected from all() instead of being written out, so the set cannot drift from the ids that
// make() derives.
const QSet<QString>& ids() {
    static const QSet<QString> set = [] {
        QSet<QString> out;
        for (const DetectedPerson& p : all())
            out.insert(p.id);
        return out;
    }();
    return set;
}

}  // namespace tessarine::DemoPeople
