/*
 * Pins down how a card snapshot is worked out from a playbook and a clock, and how it survives a
 * trip through JSON. Small builders make a playbook with next to nothing in it; each test then
 * fills in the state it is about and compares the derived focus, statuses, commitments, metrics,
 * milestone or timing. The clock, time zone and locale are fixed, so the expected texts do not
 * depend on the machine or the day of the run.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "playbooks/Playbook.h"
#include "playbooks/PlaybookCardSnapshot.h"

namespace tessarine::testing {
namespace {

// The expected month names, such as "Mar 4", are English, so the locale is named here rather than
// taken from the system.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// A deliverable's title is "Do " plus its id, so an expected commitment such as "Do b2" tells
// which deliverable it came from.
PlaybookPhase phase(const QString& id, const QString& title, QStringList deliverableIds = {}) {
    PlaybookPhase p;
    p.id = id;
    p.title = title;
    for (const QString& d : deliverableIds)
        p.deliverables.append({d, QStringLiteral("Do ") + d, {}, {}});
    return p;
}

// Leaves every date and the whole programme state empty, which is why tests can expect nothing for
// timing or milestone until they set them.
Playbook playbook(QList<PlaybookPhase> phases = {}) {
    Playbook p;
    p.id = QUuid::createUuid();
    p.kind = QStringLiteral("promotion");
    p.title = QStringLiteral("Get promoted");
    p.anchorType = QStringLiteral("none");
    p.program.phases = std::move(phases);
    return p;
}

// Monday 10 March 2025 at 15:00 UTC unless a test passes another time; the dates in the tests are
// chosen around it.
PlaybookClock utcClock(const QDateTime& now = QDateTime(QDate(2025, 3, 10), QTime(15, 0),
                                                        Qt::UTC)) {
    return {now, QTimeZone::utc(), english};
}

// Flattens the phases to one string each, in snapshot order, so that a whole row can be compared
// at once.
QStringList labels(const QList<PlaybookPhaseSnapshot>& phases, bool statuses = false) {
    QStringList out;
    for (const auto& p : phases)
        out.append(statuses ? p.status : p.label);
    return out;
}

TEST(PlaybookCardSnapshot, AnEmptyPlaybookFallsBackEverywhere) {
    const PlaybookCardSnapshot s = PlaybookCardSnapshot::build(playbook(), utcClock());
    EXPECT_EQ(s.primaryFocus, u"Getting started");
    EXPECT_TRUE(s.parallelFocuses.isEmpty() && s.phases.isEmpty() && s.metrics.isEmpty() &&
                s.commitments.isEmpty());
    EXPECT_FALSE(s.upNext || s.nextMilestone || s.timing);
    EXPECT_EQ(s.title, u"Get promoted");
    EXPECT_EQ(s.kind, u"promotion");
    // 36 characters is a UUID with its four hyphens and no braces; the next line requires its
    // letters to be upper case.
    EXPECT_EQ(s.playbookId->size(), 36);
    EXPECT_EQ(*s.playbookId, s.playbookId->toUpper());
}

// The blocks go through the ways a primary phase is chosen, from the weakest to the strongest: the
// first phase, the first "active" entry, the first known active id, and last an explicit primary
// id.
TEST(PlaybookCardSnapshot, ThePrimaryPhaseDrivesFocusStatusesCommitmentsAndUpNext) {
    const QList<PlaybookPhase> phases{phase("a", "Audit", {"a1", "a2", "a3", "a4"}),
                                      phase("b", "Build", {"b1", "b2", "b3", "b4", "b5"}),
                                      phase("c", "Campaign"), phase("d", "Decide")};
    {
        // No progress at all: the first phase leads.
        const auto s = PlaybookCardSnapshot::build(playbook(phases), utcClock());
        EXPECT_EQ(s.primaryFocus, u"Audit");
        EXPECT_EQ(labels(s.phases, true),
                  QStringList({"active", "upcoming", "upcoming", "upcoming"}));
        // The first phase has four deliverables, so this also shows that commitments taken from
        // deliverables stop at three.
        EXPECT_EQ(s.commitments, QStringList({"Do a1", "Do a2", "Do a3"}));
        EXPECT_EQ(s.upNext, u"Build");
    }
    {
        // A primary id that names no phase is not corrected.
        Playbook p = playbook(phases);
        p.programState.primaryPhaseId = QStringLiteral("zzz");
        p.programState.currentCommitments = {"one"};
        const auto s = PlaybookCardSnapshot::build(p, utcClock());
        EXPECT_EQ(s.primaryFocus, u"Getting started");
        EXPECT_EQ(labels(s.phases, true), QStringList(4, "upcoming"));
        // Without a primary phase there is nothing to be next after, although every phase is
        // upcoming.
        EXPECT_FALSE(s.upNext);
        // Stored commitments are used even when the primary id matches no phase.
        EXPECT_EQ(s.commitments, QStringList({"one"}));
    }
    {
        // With entries but nothing active, the first phase leads even when it is complete.
        Playbook p = playbook(phases);
        p.programState.phaseStates = {{"a", {"complete", {}, {}}}, {"b", {"skipped", {}, {}}}};
        const auto s = PlaybookCardSnapshot::build(p, utcClock());
        EXPECT_EQ(s.primaryFocus, u"Audit");
        // Leading does not overwrite a stored status: "Audit" stays "complete", whereas without an
        // entry it was shown as "active".
        EXPECT_EQ(labels(s.phases, true),
                  QStringList({"complete", "skipped", "upcoming", "upcoming"}));
        EXPECT_EQ(s.upNext, u"Campaign") << "skipped phases are passed over";
    }
    {
        // The first "active" entry in programme order leads; the active list adds parallels.
        Playbook p = playbook(phases);
        p.programState.phaseStates = {{"a", {"complete", {}, {}}},
                                      {"b", {"active", {}, {}}},
                                      {"c", {"in_review", {}, {}}},
                                      {"d", {"not_started", {}, {}}}};
        // b1 and b3 drop out as complete and skipped. b2 has no entry and counts as open, as do b4
        // in progress and b5 blocked, which leaves exactly three.
        p.programState.deliverables = {{"b1", {"complete", {}}},
                                       {"b3", {"skipped", {}}},
                                       {"b4", {"in_progress", {}}},
                                       {"b5", {"blocked", {}}}};
        auto s = PlaybookCardSnapshot::build(p, utcClock());
        EXPECT_EQ(s.primaryFocus, u"Build");
        EXPECT_EQ(s.commitments, QStringList({"Do b2", "Do b4", "Do b5"}));
        // "Campaign" is "in_review" and so not a candidate, while "not_started" is accepted like a
        // phase without an entry.
        EXPECT_EQ(s.upNext, u"Decide") << "any other status is passed over";

        // The list holds an unknown id and names the primary phase twice: "nope" and both "c"
        // entries must be missing from the parallels, leaving "Build".
        p.programState.activePhaseIds = {"c", "b", "nope", "c"};
        s = PlaybookCardSnapshot::build(p, utcClock());
        EXPECT_EQ(s.primaryFocus, u"Campaign") << "the first active id wins over phase states";
        EXPECT_EQ(s.parallelFocuses, QStringList({"Build"}));
        // The statuses still come from the stored entries, so the new primary phase stays
        // "in_review" and "Build" stays "active".
        EXPECT_EQ(labels(s.phases, true),
                  QStringList({"complete", "active", "in_review", "not_started"}));

        p.programState.primaryPhaseId = QStringLiteral("a");
        p.programState.currentCommitments = {"1", "2", "3", "4", "5", "6"};
        s = PlaybookCardSnapshot::build(p, utcClock());
        // With "a" as primary, nothing in the active list is the primary phase any more. The
        // unknown id is still dropped, but the repeated "c" is kept, so "Campaign" appears twice.
        EXPECT_EQ(s.parallelFocuses, QStringList({"Campaign", "Build", "Campaign"}));
        // Stored commitments are cut at four, one more than those taken from deliverables.
        EXPECT_EQ(s.commitments, QStringList({"1", "2", "3", "4"}));
    }
}

TEST(PlaybookCardSnapshot, MetricsAreTheFirstFourKeysWithLabelsMadeFromKeys) {
    Playbook p = playbook();
    // Inserted in reverse, so the expected order can only come from sorting by key, not from the
    // order of insertion.
    for (const char* key : {"e", "d", "c", "b", "a"})
        p.programState.metrics.insert(key, {});
    p.programState.metrics["a"] = {QStringLiteral("Applications"), 3, 5, QStringLiteral("sent")};
    p.programState.metrics.insert("b_weekly_CALLS", {});
    const auto s = PlaybookCardSnapshot::build(p, utcClock());
    QStringList keys, names;
    for (const auto& m : s.metrics) {
        keys.append(m.id);
        names.append(m.label);
    }
    // Six keys exist by now; "b_weekly_CALLS" sorts between "b" and "c", which pushes "d" and "e"
    // beyond the limit of four.
    EXPECT_EQ(keys, QStringList({"a", "b", "b_weekly_CALLS", "c"}));
    // A stored label wins. Otherwise underscores become spaces and each word gets one capital, so
    // "CALLS" turns into "Calls".
    EXPECT_EQ(names, QStringList({"Applications", "B", "B Weekly Calls", "C"}));
    EXPECT_EQ(s.metrics[0].actual, 3);
    EXPECT_EQ(s.metrics[0].unit, u"sent");
}

TEST(PlaybookCardSnapshot, TheMilestoneLineJoinsTitleAndDueDate) {
    // A full timestamp and a bare date give the same form, text that is no date is shown as it
    // stands, and an empty due date counts as none. An empty title still keeps the separator; only
    // a missing milestone gives no line.
    const struct {
        std::optional<QString> title;
        std::optional<QString> due;
        std::optional<QString> line;
    } cases[] = {
        {"Send the plan", "2025-03-04T09:00:00Z", QStringLiteral("Send the plan · due Mar 4")},
        {"Send the plan", "2025-11-20", QStringLiteral("Send the plan · due Nov 20")},
        {"Send the plan", "soon", QStringLiteral("Send the plan · soon")},
        {"Send the plan", "", QStringLiteral("Send the plan")},
        {"Send the plan", std::nullopt, QStringLiteral("Send the plan")},
        {"", "2025-03-04", QStringLiteral(" · due Mar 4")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Playbook p = playbook();
        // A case without a title stands for a playbook without any milestone, not for one with an
        // empty title.
        if (c.title)
            p.programState.nextMilestone = PlaybookMilestone{*c.title, c.due};
        EXPECT_EQ(PlaybookCardSnapshot::build(p, utcClock()).nextMilestone, c.line)
            << c.due.value_or("none").toStdString();
    }
}

TEST(PlaybookCardSnapshot, TheTimingLineCountsWholeCalendarDays) {
    const QDateTime now(QDate(2025, 3, 10), QTime(15, 0), Qt::UTC);
    // Days are counted from the date of now, at noon unless an hour is given, so a case can lie
    // before or after 15:00 on its day.
    const auto at = [&](int days, int hour = 12) {
        return QDateTime(now.date().addDays(days), QTime(hour, 0), Qt::UTC);
    };
    // The day of activation is Day 1, so two days ago gives Day 3. Weeks are begun weeks of seven
    // days: a target 27 days after activation spans 28 days, hence 4 weeks, and one day more makes
    // 5. On day 29 of such a plan the week reads 5 of 4. A target on or before the activation day
    // drops the week part, and an activation still to come counts as Day 1. Anchor types are
    // matched with their exact case.
    const struct {
        const char* anchorType;
        std::optional<QDateTime> anchor, activated, target;
        std::optional<QString> timing;
    } cases[] = {
        {"deadline", at(1), {}, {}, QStringLiteral("1 day to deadline")},
        {"deadline", at(5, 1), {}, {}, QStringLiteral("5 days to deadline")},
        {"deadline", at(0, 23), {}, {}, QStringLiteral("Due today")},
        {"deadline", at(-1), at(-3), {}, QStringLiteral("Due today")},
        {"start_date", at(3), {}, {}, QStringLiteral("Starts in 3 days")},
        {"start_date", at(0, 20), {}, {}, QStringLiteral("Starts in 1 day")},
        {"start_date", at(1), {}, {}, QStringLiteral("Starts in 1 day")},
        {"start_date", at(-2), at(-2), {}, QStringLiteral("Day 3")},
        {"start_date", at(-2), {}, {}, std::nullopt},
        {"none", {}, at(0, 9), at(27), QStringLiteral("Week 1 of 4 · Day 1")},
        {"none", {}, at(-27), at(0), QStringLiteral("Week 4 of 4 · Day 28")},
        {"none", {}, at(-28), at(-1), QStringLiteral("Week 5 of 4 · 1 day past target")},
        {"none", {}, at(-30), at(-3), QStringLiteral("Week 5 of 4 · 3 days past target")},
        {"none", {}, at(0, 9), at(28), QStringLiteral("Week 1 of 5 · Day 1")},
        {"none", {}, at(-11), at(-11), QStringLiteral("Day 12")},
        {"none", {}, at(-11), at(-20), QStringLiteral("Day 12")},
        {"none", {}, at(4), {}, QStringLiteral("Day 1")},
        {"deadline", {}, {}, {}, std::nullopt},
        {"Deadline", at(3), {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Playbook p = playbook();
        p.anchorType = QString::fromLatin1(c.anchorType);
        p.anchorAt = c.anchor;
        p.activatedAt = c.activated;
        p.targetEndAt = c.target;
        EXPECT_EQ(PlaybookCardSnapshot::timingText(p, utcClock(now)), c.timing)
            << c.anchorType << " " << c.timing.value_or("none").toStdString();
    }

    // Days are the user's calendar days: late evening in New York is already tomorrow in UTC.
    Playbook p = playbook();
    p.anchorType = QStringLiteral("deadline");
    p.anchorAt = QDateTime(QDate(2025, 3, 11), QTime(3, 0), Qt::UTC);  // 23:00 on the 10th there
    const PlaybookClock newYork{now, QTimeZone("America/New_York"), english};
    // 15:00 UTC is 11:00 on the 10th in New York, the same local day as the anchor; in UTC the
    // anchor falls on the 11th.
    EXPECT_EQ(PlaybookCardSnapshot::timingText(p, newYork), u"Due today");
    EXPECT_EQ(PlaybookCardSnapshot::timingText(p, utcClock(now)), u"1 day to deadline");
    // A daylight-saving change inside the span does not shift the day count.
    p.anchorType = QStringLiteral("none");
    p.activatedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0), QTimeZone("America/New_York"));
    // From noon on 1 March to 11:00 on the 10th only 8 days and 22 hours pass, the clocks having
    // gone forward on the 9th. Whole 24-hour periods would give Day 9; the nine calendar days
    // between the dates give Day 10.
    EXPECT_EQ(PlaybookCardSnapshot::timingText(p, newYork), u"Day 10");
}

TEST(PlaybookCardSnapshot, ItsJsonFormIsStrictForTheRequiredKeys) {
    const QJsonObject minimal{{"title", "Plan"},          {"phases", QJsonArray{}},
                              {"metrics", QJsonArray{}},  {"commitments", QJsonArray{}},
                              {"primary_focus", "Focus"}, {"parallel_focuses", QJsonArray{}}};
    const PlaybookCardSnapshot s = PlaybookCardSnapshot::fromJson(minimal);
    EXPECT_EQ(s.title, u"Plan");
    EXPECT_FALSE(s.playbookId || s.kind || s.timing || s.nextMilestone || s.upNext);
    EXPECT_EQ(s.toJson(), minimal) << "absent optional fields are left out";

    // Filled so that the optional fields are all present: the second phase gives the up-next text
    // and the activation date gives the timing. The round trip then covers what the minimal object
    // leaves out.
    Playbook p = playbook({phase("a", "Audit", {"a1"}), phase("b", "Build")});
    p.programState.metrics.insert("calls", {{}, 2, 5, QStringLiteral("calls")});
    p.programState.nextMilestone = PlaybookMilestone{"Send", "2025-03-04"};
    p.activatedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    const PlaybookCardSnapshot built = PlaybookCardSnapshot::build(p, utcClock());
    EXPECT_EQ(PlaybookCardSnapshot::fromJson(built.toJson()), built);

    // Both helpers change a copy of the minimal object, so each broken case differs from a valid
    // one in a single key.
    const auto without = [&](const char* key) {
        QJsonObject o = minimal;
        o.remove(key);
        return o;
    };
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = minimal;
        o.insert(key, value);
        return o;
    };
    // Covers a missing key, null or the wrong type for a required key, a phase without its status,
    // a number given as text, and list entries of the wrong type. The last case shows that an
    // optional key may be absent but not of another type.
    const QJsonObject broken[] = {
        without("primary_focus"),
        without("parallel_focuses"),
        with("title", QJsonValue::Null),
        with("phases", QJsonObject{}),
        with("phases", QJsonArray{QJsonObject{{"id", "a"}, {"label", "A"}}}),
        with("metrics", QJsonArray{QJsonObject{{"id", "m"}, {"label", "M"}, {"actual", "3"}}}),
        with("metrics", QJsonArray{"m"}),
        with("commitments", QJsonArray{1}),
        with("up_next", 4),
    };
    for (const QJsonObject& o : broken)
        EXPECT_THROW(PlaybookCardSnapshot::fromJson(o), DecodingError)
            << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(PlaybookCardSnapshot::fromJson(with("timing", QJsonValue::Null)).timing,
              std::nullopt);
    // Unknown keys are ignored, so the result equals the snapshot read from the minimal object.
    EXPECT_EQ(PlaybookCardSnapshot::fromJson(with("unknown", 1)), s);
}

}  // namespace
}  // namespace tessarine::testing
