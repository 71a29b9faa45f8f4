/*
 * Pins the exact text that goals, playbooks and timestamps are rendered to. Rows go in as JSON:
 * goal rows are decoded by ActiveGoal first and then rendered, while playbook rows reach the
 * renderer as raw objects. Goal decoding is strict and one bad row fails the list, whereas
 * playbook rendering is lenient and leaves out members of the wrong type. The day counts are
 * measured from the fixed time `now`, and the long surrounding wording comes from
 * UserContextTexts.h, so a change in wording or spacing shows up as a failed comparison.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "UserContextTexts.h"
#include "localai/LocalUserContextRendering.h"

namespace tessarine::testing {
namespace {

namespace R = LocalUserContextRendering;

// Fixed at noon UTC so that the day counts below don't depend on when or where the tests run.
// Moving it changes the expected days in GoalLines and the last check in Timestamps.
const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);

// Malformed JSON is reported as a failure with its text but doesn't stop the test; the caller then
// gets an empty object.
QJsonObject parse(const char* text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// A row as JSON text and what it renders as.
struct RenderCase {
    const char* name;
    const char* row;
    // For a goal this is the whole line; for a playbook only the part between the header and the
    // closing tag.
    const char* text;
};

// The day shown is the number of whole days since creation plus one, and at least 1: 28 February
// 10:00 to 10 March 12:00 is ten days and two hours, so day 11, and a creation date in the future
// stays at day 1. There is no upper limit, so 44 days give "day 45 of 30". A timeframe of zero or
// less, or a time without a full date, clock time and zone, drops the day count but keeps the
// line. Path names match by case: "job" gets its wording, "Job" is shown raw.
TEST(UserContextRendering, GoalLines) {
    const RenderCase cases[] = {
        {"day count, label and trimmed description",
         R"({"path":"job","title":"Land a staff role","description":"  Ship the portfolio \n",
             "timeframe_days":30,"created_at":"2025-02-28T10:00:00Z"})",
         "- \"Land a staff role\" — coaching path: land a new job (day 11 of 30) — Ship the "
         "portfolio"},
        {"fractional seconds, 36 hours old",
         R"({"path":"ahead","title":"T","timeframe_days":90,"created_at":"2025-03-09T00:00:00.123456+00:00"})",
         "- \"T\" — coaching path: get ahead in their current role (day 2 of 90)"},
        {"created a moment ago",
         R"({"path":"manager","title":"T","timeframe_days":7,"created_at":"2025-03-10T11:59:59Z"})",
         "- \"T\" — coaching path: become a stronger manager (day 1 of 7)"},
        {"created in the future",
         R"({"path":"skill","title":"T","timeframe_days":7,"created_at":"2025-04-01T00:00:00Z"})",
         "- \"T\" — coaching path: build a specific skill (day 1 of 7)"},
        {"past its timeframe, not capped",
         R"({"path":"confidence","title":"T","timeframe_days":30,"created_at":"2025-01-25T12:00:00Z"})",
         "- \"T\" — coaching path: grow their confidence (day 45 of 30)"},
        {"numeric offset",
         R"({"path":"job","title":"T","timeframe_days":30,"created_at":"2025-03-10T13:00:00+02:00"})",
         "- \"T\" — coaching path: land a new job (day 1 of 30)"},
        {"unknown path shown raw, no timeframe",
         R"({"path":"mentor","title":"T","timeframe_days":0,"created_at":"2025-03-01T00:00:00Z"})",
         "- \"T\" — coaching path: mentor"},
        {"unparseable date",
         R"({"path":"job","title":"T","timeframe_days":30,"created_at":"last week"})",
         "- \"T\" — coaching path: land a new job"},
        {"a date alone is no time stamp",
         R"({"path":"job","title":"T","timeframe_days":30,"created_at":"2025-03-01"})",
         "- \"T\" — coaching path: land a new job"},
        {"no zone",
         R"({"path":"job","title":"T","timeframe_days":30,"created_at":"2025-03-01T00:00:00"})",
         "- \"T\" — coaching path: land a new job"},
        {"blank description and quotes kept as stored",
         R"({"path":"Job","title":"Say \"no\"","description":" \n ","timeframe_days":-3,"created_at":"2025-03-01T00:00:00Z"})",
         "- \"Say \"no\"\" — coaching path: Job"},
    };
    for (const auto& c : cases) {
        const auto goal = ActiveGoal::fromJson(parse(c.row));
        // Must stop the test here, since the next line dereferences the goal.
        ASSERT_TRUE(goal) << c.name;
        // The expected text holds an em dash, so it has to be read as UTF-8.
        EXPECT_EQ(R::goalLine(*goal, now), QString::fromUtf8(c.text)) << c.name;
    }
}

// No goals give an empty text, not an empty pair of tags, so a prompt without goals carries no
// trace of the block.
TEST(UserContextRendering, GoalsBlockSaysGoalForOneAndGoalsForMore) {
    EXPECT_EQ(R::goalsBlock({}, now), QString());
    // A timeframe of 0 and an unreadable creation time keep the day count out, which leaves only
    // the wording and line breaks to compare.
    const ActiveGoal a{"job", "A", std::nullopt, 0, "x"};
    const ActiveGoal b{"ahead", "B", QStringLiteral("why"), 0, "x"};
    EXPECT_EQ(R::goalsBlock({a}, now),
              goalsOpening + "goal" + goalsIntroduction +
                  QStringLiteral("- \"A\" — coaching path: land a new job\n</active_goals>"));
    EXPECT_EQ(R::goalsBlock({a, b}, now),
              goalsOpening + "goals" + goalsIntroduction +
                  QStringLiteral("- \"A\" — coaching path: land a new job\n"
                                 "- \"B\" — coaching path: get ahead in their current role — why\n"
                                 "</active_goals>"));
}

// Path, title, timeframe and creation time are required with their exact types. Only the
// description may be absent or null. The creation time may be any text at this stage, here "c",
// because it is read as a date only when the line is rendered.
TEST(UserContextRendering, GoalRowsThatDoNotDecodeFailTheWholeList) {
    const QJsonObject good =
        parse(R"({"path":"job","title":"T","timeframe_days":30,"created_at":"c"})");
    ASSERT_TRUE(ActiveGoal::fromJson(good));
    EXPECT_FALSE(ActiveGoal::fromJson(good).value().description);
    QJsonObject nullDescription = good;
    nullDescription.insert("description", QJsonValue::Null);
    EXPECT_TRUE(ActiveGoal::fromJson(nullDescription));

    // The timeframe must be a JSON number that is whole and fits an integer: "30" is text, 1.5 has
    // a fraction and 1e300 is far out of range.
    const std::pair<const char*, QJsonValue> bad[] = {
        {"path", QJsonValue()},       {"title", QJsonValue::Null}, {"title", 5},
        {"timeframe_days", "30"},     {"timeframe_days", 1.5},     {"timeframe_days", 1e300},
        {"created_at", QJsonValue()}, {"description", 7},          {"description", QJsonArray{"x"}},
    };
    for (const auto& [key, value] : bad) {
        // Starts from the good row each time, so a rejection can only come from the one member
        // changed.
        QJsonObject row = good;
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        EXPECT_FALSE(ActiveGoal::fromJson(row)) << key;
        // The good row in front shows that a list is never cut down to the rows that decode.
        EXPECT_FALSE(ActiveGoal::listFromJson(QJsonArray{good, row})) << key;
    }
    EXPECT_FALSE(ActiveGoal::listFromJson(QJsonArray{good, 3}));
    EXPECT_FALSE(ActiveGoal::listFromJson(good));
    EXPECT_EQ(ActiveGoal::listFromJson(QJsonArray{good, good}).value().size(), 2);
    // An empty array is a successful, empty list, which callers can tell from a failed decode.
    EXPECT_EQ(ActiveGoal::listFromJson(QJsonArray{}).value().size(), 0);
}

// In the first case p1 is the primary phase and so is left out of the tracks; p2 reads "Scope", p9
// has no phase and p3 no title, so both show their ids, the blank and the number 5 are skipped,
// and the second p2 stays as a duplicate. Blank list entries are dropped, but kept ones are not
// trimmed, hence "Pause " with its space. Meeting context comes from the first of notes, focus and
// priorities that is present and not null, even if that one is empty.
TEST(UserContextRendering, PlaybookBlocks) {
    const RenderCase cases[] = {
        {"every member",
         R"({"id":"PB-1","title":"Staff promotion","kind":"promotion","program_version":3,
             "anchor_type":"review","anchor_at":"2025-06-01T00:00:00Z","target_end_at":"2025-07-01",
             "next_check_in_at":"2025-03-14T09:00:00.5Z",
             "program":{"phases":[{"id":"p1","title":"Visibility"},{"id":"p2","title":"Scope"},"junk",{"id":"p3"}]},
             "program_state":{"primary_phase_id":"p1","active_phase_ids":["p1","p2","p9"," ","p3",5,"p2"],
               "coaching_context":{"meeting":{"notes":null,"focus":["Speak first","  ","Name the decision"],
                                              "priorities":["not read"]}},
               "behavior_targets":["Ask one question"," ",3,"Pause "]}})",
         "Staff promotion (id: PB-1; kind: promotion; playbook v3)\n"
         "  Timeline: review: 2025-06-01T00:00:00Z; target end: 2025-07-01; next check-in: "
         "2025-03-14T09:00:00.5Z\n"
         "  Primary focus: Visibility\n"
         "  Parallel/ongoing tracks: Scope, p9, p3, Scope\n"
         "  Context for meeting: Speak first; Name the decision\n"
         "  Behavioral targets: Ask one question; Pause "},
        {"nothing optional", R"({})", " (id: ; kind: ; playbook v)"},
        {"members of other types are absent",
         R"({"id":7,"title":["x"],"kind":null,"program_version":true,"anchor_at":5,"program":[],
             "program_state":"oops"})",
         " (id: ; kind: ; playbook v)"},
        {"no primary: every titled active phase is a track",
         R"({"title":"P","id":"i","kind":"k","program_version":"2024.1",
             "program":{"phases":[{"id":"p1","title":"One"},{"id":"p2","title":""}]},
             "program_state":{"active_phase_ids":["p1","p2","zz"]}})",
         "P (id: i; kind: k; playbook v2024.1)\n  Parallel/ongoing tracks: One, zz"},
        {"a primary whose title is empty still has its line",
         R"({"program_version":2.5,"program":{"phases":[{"id":"p1","title":""},{"id":"p1","title":"later"}]},
             "program_state":{"primary_phase_id":"p1","active_phase_ids":"p1"}})",
         " (id: ; kind: ; playbook v2.5)\n  Primary focus: "},
        {"a phase whose title is no text reads as its id",
         R"({"program_version":2,"program":{"phases":[{"id":"p1","title":3}]},
             "program_state":{"primary_phase_id":"p1","active_phase_ids":["p1","p7"]}})",
         " (id: ; kind: ; playbook v2)\n  Primary focus: p1\n  Parallel/ongoing tracks: p7"},
        {"anchor time without its type; type without a time",
         R"({"anchor_at":"2025-06-01","target_end_at":""})",
         " (id: ; kind: ; playbook v)\n  Timeline: : 2025-06-01"},
        {"anchor type alone has no timeline", R"({"anchor_type":"review","next_check_in_at":null})",
         " (id: ; kind: ; playbook v)"},
        {"the first present member decides even when it holds nothing",
         R"({"program_state":{"coaching_context":{"meeting":{"notes":[],"focus":["not read"]}}}})",
         " (id: ; kind: ; playbook v)"},
        {"a chosen member that is no array gives nothing",
         R"({"program_state":{"coaching_context":{"meeting":{"focus":"text","priorities":["not read"]}}}})",
         " (id: ; kind: ; playbook v)"},
        {"priorities when notes and focus are missing or null",
         R"({"program_state":{"coaching_context":{"meeting":{"focus":null,"priorities":["Close the loop"]}}}})",
         " (id: ; kind: ; playbook v)\n  Context for meeting: Close the loop"},
        {"a meeting context of the wrong type",
         R"({"program_state":{"coaching_context":{"meeting":["x"]}}})",
         " (id: ; kind: ; playbook v)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::playbookBlock(parse(c.row)), playbookHeader + QString::fromUtf8(c.text) +
                                                      QStringLiteral("\n</active_playbook>"))
            << c.name;
    }
    // No playbook gives no text, whereas an empty playbook object still gives a block with blank
    // fields.
    EXPECT_EQ(R::playbookBlock(std::nullopt), QString());
}

// A timestamp needs a real date, a time with seconds, and a zone, either Z or a numeric offset;
// fractional seconds are optional. Surrounding space isn't trimmed, and 30 February is refused
// rather than moved into March.
TEST(UserContextRendering, Timestamps) {
    const std::pair<const char*, bool> cases[] = {
        {"2025-03-10T12:00:00Z", true},
        {"2025-03-10T12:00:00.123456Z", true},
        {"2025-03-10T12:00:00+05:30", true},
        {"2025-03-10T12:00:00.1-08:00", true},
        {"2025-03-10", false},
        {"2025-03-10T12:00Z", false},
        {"2025-03-10T12:00:00", false},
        {"2025-02-30T12:00:00Z", false},
        {" 2025-03-10T12:00:00Z", false},
        {"", false},
    };
    for (const auto& [text, parses] : cases)
        EXPECT_EQ(R::parseTimestamp(QString::fromUtf8(text)).has_value(), parses) << text;
    // The offset is applied, not just accepted: 14:00 at +02:00 is 12:00 UTC.
    EXPECT_EQ(R::parseTimestamp("2025-03-10T14:00:00+02:00"), now);
}

}  // namespace
}  // namespace tessarine::testing
