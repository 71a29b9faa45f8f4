/*
 * Decodes playbook rows from JSON and checks what is filled in by default, what makes decoding
 * fail, and when two playbooks are equal. The tests start from one well-formed row and overwrite
 * single keys, so a result can be traced to the part that changed. Optional parts may be absent,
 * but a part that is present with the wrong type fails the whole row instead of being skipped.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "PlaybookRows.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "playbooks/Playbook.h"
#include "playbooks/PlaybookCardSnapshot.h"

namespace tessarine::testing {
namespace {

// Malformed text gives an empty object and no error, so a slip in a literal shows up as an empty
// programme or state.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

TEST(PlaybookRecord, AWellFormedRowReadsWithItsDefaults) {
    QJsonObject row = playbookRow();
    // The first phase has nothing but its id, to bring out the defaults; the second fills in the
    // optional fields.
    row.insert("program", parse(R"({"phases": [{"id": "p1"},
        {"id": "p2", "title": "Pitch", "mode": "parallel", "summary": "Tell it", "starts_at": "2025-01-01",
         "deliverables": [{"id": "d1", "title": "Deck", "completion_mode": "manual", "due_at": "2025-02-01"}]}]})"));
    row.insert("program_state", parse(R"({"phase_states": {"p1": {}, "p2": {"status": null}},
        "deliverables": {"d1": {}}, "metrics": {"calls": {}}, "next_milestone": null})"));
    const Playbook playbook = Playbook::fromJson(row);
    EXPECT_EQ(json::uuidString(playbook.id), row.value("id").toString());
    EXPECT_FALSE(playbook.goalId);
    EXPECT_EQ(playbook.programVersion, 3);
    ASSERT_EQ(playbook.program.phases.size(), 2);
    // A phase without a title takes its id as one, and its mode defaults to "sequential".
    const PlaybookPhase& bare = playbook.program.phases[0];
    EXPECT_EQ(bare.title, u"p1");
    EXPECT_EQ(bare.mode, u"sequential");
    EXPECT_FALSE(bare.summary || bare.startsAt || bare.dueAt);
    EXPECT_TRUE(bare.deliverables.isEmpty());
    EXPECT_EQ(playbook.program.phases[1].deliverables.first().completionMode, u"manual");

    const PlaybookProgramState& state = playbook.programState;
    EXPECT_EQ(state.phaseStates.value("p1").status, u"upcoming");
    EXPECT_EQ(state.phaseStates.value("p2").status, u"upcoming") << "a null status reads as none";
    EXPECT_EQ(state.deliverables.value("d1").status, u"not_started");
    // An empty metric object is still an entry, with each field at its default.
    EXPECT_EQ(state.metrics.value("calls"), PlaybookMetricProgress{});
    EXPECT_FALSE(state.primaryPhaseId || state.nextMilestone);
    EXPECT_TRUE(state.activePhaseIds.isEmpty() && state.currentCommitments.isEmpty());

    // An empty programme and state are fine too.
    row.insert("program", QJsonObject{});
    row.insert("program_state", QJsonObject{});
    const Playbook empty = Playbook::fromJson(row);
    EXPECT_TRUE(empty.program.phases.isEmpty());
    EXPECT_EQ(empty.programState, PlaybookProgramState{});
}

TEST(PlaybookRecord, OneBadPartFailsTheWholePlaybook) {
    // Each value replaces one key of a good row. A null programme fails where an empty one is
    // accepted; a title of 4 is not replaced by the id, the text "3" is not read as a number, and
    // one wrong element spoils a whole list.
    const struct {
        const char* key;
        QJsonValue value;
    } cases[] = {
        {"program", QJsonValue::Null},
        {"program", parse(R"({"phases": {"p1": {}}})")},
        {"program", parse(R"({"phases": [{"title": "no id"}]})")},
        {"program", parse(R"({"phases": [{"id": "p1", "deliverables": [{"id": "d1"}]}]})")},
        {"program", parse(R"({"phases": [{"id": "p1", "title": 4}]})")},
        {"program_state", parse(R"({"metrics": {"calls": {"actual": "3"}}})")},
        {"program_state", parse(R"({"active_phase_ids": ["p1", 2]})")},
        {"program_state", parse(R"({"phase_states": {"p1": "active"}})")},
        {"program_state", parse(R"({"next_milestone": {"due_at": "2025-03-04"}})")},
        {"goal_id", "not-a-uuid"},
        {"canonical_conversation_id", 12},
        {"created_at", "yesterday"},
        {"program_version", 1.5},
        {"kind", QJsonValue::Null},
    };
    for (const auto& c : cases) {
        QJsonObject row = playbookRow();
        row.insert(c.key, c.value);
        // A JSON document can only hold an object or an array, so the value is wrapped in an
        // object to print it in the failure message.
        EXPECT_THROW(Playbook::fromJson(row), DecodingError)
            << c.key << " " << QJsonDocument(QJsonObject{{"v", c.value}}).toJson().toStdString();
    }
}

TEST(PlaybookRecord, MapsCompareByKeyAndListsByOrder) {
    QJsonObject a = playbookRow();
    QJsonObject b = playbookRow();
    // Each row was made with its own id, which alone would make the two differ.
    b.insert("id", a.value("id"));
    b.insert("created_at", a.value("created_at"));
    b.insert("updated_at", a.value("updated_at"));
    a.insert("program_state", parse(R"({"phase_states": {"p1": {"status": "active"}, "p2": {}}})"));
    b.insert("program_state", parse(R"({"phase_states": {"p2": {}, "p1": {"status": "active"}}})"));
    EXPECT_EQ(Playbook::fromJson(a), Playbook::fromJson(b));
    // The states stay equal from the step before, so the difference found below comes from the
    // order of the phases alone.
    a.insert("program", parse(R"({"phases": [{"id": "p1"}, {"id": "p2"}]})"));
    b.insert("program", parse(R"({"phases": [{"id": "p2"}, {"id": "p1"}]})"));
    EXPECT_NE(Playbook::fromJson(a), Playbook::fromJson(b));

    // The nested records write what they read.
    const PlaybookProgramState state = PlaybookProgramState::fromJson(parse(
        R"({"primary_phase_id": "p1", "metrics": {"calls": {"actual": 2, "unit": "calls"}},
            "next_milestone": {"title": "Send", "due_at": "2025-03-04"}, "current_commitments": ["x"]})"));
    // Reading back what was written must give an equal state, which covers the nested metric,
    // milestone and list in one go.
    EXPECT_EQ(PlaybookProgramState::fromJson(state.toJson()), state);
    // The metric was read without a target, and writing leaves the key out instead of adding a
    // null.
    EXPECT_FALSE(
        state.toJson().value("metrics").toObject().value("calls").toObject().contains("target"));
}

}  // namespace
}  // namespace tessarine::testing
