/*
 * Checks the fixed tables of meeting types, roles and insight blocks, and the functions that read
 * them. The tables are tested first for agreeing with each other, since the lookups depend on
 * that: a classifier's raw type and role are normalised, the pair then selects dynamic block
 * specs, and the type selects standard blocks. The last step merges decoded dynamic blocks with
 * the standard ones into a numbered list. Several tests feed in values outside the tables to fix
 * what each lookup falls back to. The helpers turn results into plain strings, so a failed
 * comparison shows the whole list.
 */
#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

#include <optional>

#include "localai/LocalInsightsTaxonomy.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;

namespace {

// Keeps an absent answer apart from an empty one: nullptr becomes nullopt, while "" becomes an
// optional holding an empty string. The case tables below use both.
std::optional<QString> text(const char* utf8) {
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(utf8);
}

// Keeps the list's order, so comparing the result also checks the order of the specs.
QStringList ids(const QList<DynamicBlockSpec>& specs) {
    QStringList out;
    for (const DynamicBlockSpec& s : specs)
        out.append(s.id);
    return out;
}

// Sets the id and title alone; the other fields keep their defaults.
MeetingDynamicInsightBlock dynamicBlock(const char* id, const char* title) {
    MeetingDynamicInsightBlock block;
    block.id = QString::fromUtf8(id);
    block.title = QString::fromUtf8(title);
    return block;
}

// "id/type/label/order" per descriptor.
QStringList described(const QList<InsightBlockDescriptor>& blocks) {
    QStringList out;
    // The three-string arg() fills %1 to %3 in one pass and leaves %4 for the number.
    for (const InsightBlockDescriptor& b : blocks)
        out.append(QStringLiteral("%1/%2/%3/%4").arg(b.id, b.type, b.label).arg(b.order));
    return out;
}

}  // namespace

TEST(InsightsTaxonomy, TypesRolesAndTheirTablesAgree) {
    EXPECT_EQ(meetingTypes().size(), 12);
    EXPECT_EQ(meetingTypes().first(), u"interview");
    EXPECT_EQ(meetingTypes().last(), u"general");
    // The presentation constant exists but is not among the twelve types, so a classifier may not
    // choose it; later tests show what each lookup does with it.
    EXPECT_FALSE(meetingTypes().contains(MeetingType::presentation));
    EXPECT_EQ(meetingRoles().size(), 15);
    // A set drops duplicates, so a size of 15 again means no role is listed twice. The two
    // iterators come from separate calls, which therefore have to return the same list object.
    EXPECT_EQ(QSet<QString>(meetingRoles().begin(), meetingRoles().end()).size(), 15);

    QSet<QString> rolesUsed;
    for (const QString& type : meetingTypes()) {
        // Asserted before value() is used: value() gives an empty list for a missing key, which
        // for general would look just like its real entry, and first() needs a list that is not
        // empty.
        ASSERT_TRUE(rolesByMeetingType().contains(type)) << qPrintable(type);
        ASSERT_TRUE(standardBlocksByMeetingType().contains(type)) << qPrintable(type);
        EXPECT_EQ(standardBlocksByMeetingType().value(type).first(), InsightBlockType::fillerWords);
        const QStringList roles = rolesByMeetingType().value(type);
        // Eleven types with two roles each make 22 places for 15 roles, so some roles serve
        // several types; customer, for one, belongs to both customer meetings and onboarding
        // calls.
        EXPECT_EQ(roles.size(), type == MeetingType::general ? 0 : 2) << qPrintable(type);
        for (const QString& role : roles) {
            EXPECT_TRUE(meetingRoles().contains(role)) << qPrintable(role);
            rolesUsed.insert(role);
        }
    }
    EXPECT_EQ(rolesUsed.size(), 15);  // every role belongs to some type
    EXPECT_EQ(rolesByMeetingType().value(MeetingType::customerMeeting),
              (QStringList{MeetingRole::accountOwner, MeetingRole::customer}));
    EXPECT_EQ(blockLabels().size(), 5);
    EXPECT_EQ(blockLabels().value(InsightBlockType::dynamicAnalysis), u"Coaching Focus");
}

// The totals follow from the list sizes. Eleven types have two role lists of three specs and a
// default list of one, and general has a single list of two: 11 * 3 + 1 = 34 lists and 11 * 7 + 2
// = 79 specs. Adding a type, role or spec means changing these numbers as well.
TEST(InsightsTaxonomy, TheCatalogueHoldsSeventyNineSpecsInThirtyFourLists) {
    qsizetype lists = 0;
    qsizetype specs = 0;
    QSet<QString> seen;
    for (const QString& type : meetingTypes()) {
        ASSERT_TRUE(dynamicBlockCatalogue().contains(type)) << qPrintable(type);
        const RoleBlocks roles = dynamicBlockCatalogue().value(type);
        // The expected keys are the type's roles plus "default". Equal sizes together with the
        // contains() check below rule out both a missing key and a stray one.
        QStringList keys = rolesByMeetingType().value(type);
        keys.append(u"default"_qs);
        EXPECT_EQ(roles.size(), keys.size()) << qPrintable(type);
        for (const QString& key : keys) {
            ASSERT_TRUE(roles.contains(key)) << qPrintable(type + u'/' + key);
            const QList<DynamicBlockSpec> list = roles.value(key);
            // General is tested first because its one key is also "default", which would otherwise
            // expect 1 instead of 2.
            const qsizetype expected = type == MeetingType::general ? 2 : key == u"default" ? 1 : 3;
            EXPECT_EQ(list.size(), expected) << qPrintable(type + u'/' + key);
            ++lists;
            for (const DynamicBlockSpec& s : list) {
                ++specs;
                // The set spans the whole catalogue, so an id may not recur even under another
                // type or role.
                EXPECT_FALSE(seen.contains(s.id)) << "repeated id " << qPrintable(s.id);
                seen.insert(s.id);
                EXPECT_TRUE(s.id.at(0).isLower()) << qPrintable(s.id);
                EXPECT_FALSE(s.label.isEmpty()) << qPrintable(s.id);
                EXPECT_TRUE(s.prompt.contains(u"the user")) << qPrintable(s.id);
                EXPECT_TRUE(s.prompt.endsWith(u'.')) << qPrintable(s.id);
            }
        }
    }
    EXPECT_EQ(dynamicBlockCatalogue().size(), 12);
    EXPECT_EQ(lists, 34);
    EXPECT_EQ(specs, 79);

    const DynamicBlockSpec star =
        dynamicBlockCatalogue()[MeetingType::interview][MeetingRole::interviewee].first();
    EXPECT_EQ(star.id, u"starAnswerQuality");
    EXPECT_EQ(star.label, u"STAR Answer Quality");
    EXPECT_EQ(
        star.prompt,
        u"Evaluate the user as an interview candidate. Grade whether their answers use Situation, "
        u"Task, Action, and Result clearly. Notice missing stakes, vague actions, weak results, or "
        u"strong quantified outcomes.");
    // Labels are not unique.
    qsizetype questionQuality = 0;
    for (const RoleBlocks& roles : dynamicBlockCatalogue()) {
        for (const QList<DynamicBlockSpec>& list : roles) {
            // Each comparison adds 0 or 1, so the sum is the number of specs with this label.
            // Three share it, which is why a spec has to be looked up by id.
            for (const DynamicBlockSpec& s : list)
                questionQuality += s.label == u"Question Quality";
        }
    }
    EXPECT_EQ(questionQuality, 3);
}

// Matching is exact, with no trimming and no case folding: "Interview" and "interview " both
// become general, as do an empty and an absent answer.
TEST(InsightsTaxonomy, ClassifierAnswersAreNormalisedExactly) {
    struct Case {
        const char* raw;
        const char* type;
    };
    const Case types[] = {
        {"interview", "interview"},
        {"Interview", "general"},
        {" interview", "general"},
        {"interview ", "general"},
        {"presentation", "general"},
        {"one_on_one", "one_on_one"},
        {"", "general"},
        {nullptr, "general"},
        {"brainstorm", "brainstorm"},
    };
    for (const Case& c : types)
        EXPECT_EQ(normalizedMeetingType(text(c.raw)), QString::fromUtf8(c.type))
            << (c.raw ? c.raw : "none");

    struct RoleCase {
        const char* type;
        const char* role;
        const char* expected;
    };
    // A role survives only if it belongs to the given type: "manager" is dropped for an interview,
    // and general, having no roles, drops "participant".
    const RoleCase roles[] = {
        {"general", "participant", nullptr},
        {"interview", "manager", nullptr},
        {"interview", nullptr, nullptr},
        {"interview", "interviewee", "interviewee"},
        {"interview", "Interviewee", nullptr},
        {"sales_call", "prospect", "prospect"},
        {"onboarding_call", "customer", "customer"},
        {"presentation", "presenter", nullptr},
        {"unknown", "seller", nullptr},
        {"standup", "", nullptr},
    };
    // The expected value goes through text() too, so a dropped role must be nullopt; an optional
    // holding an empty string would fail the standup case.
    for (const RoleCase& c : roles)
        EXPECT_EQ(normalizedMeetingRole(QString::fromUtf8(c.type), text(c.role)), text(c.expected))
            << c.type << " " << (c.role ? c.role : "none");
}

// Two fallbacks are covered. A role that is absent or foreign to the type selects the type's
// default list, so interview with "manager" gives interviewSignal; a type outside the table
// selects general's list whatever the role.
TEST(InsightsTaxonomy, DynamicBlocksFollowTheTypeAndRole) {
    struct Case {
        const char* type;
        const char* role;
        QStringList ids;
    };
    const QStringList general{u"clarityConcision"_qs, u"questionQualityGeneral"_qs};
    const Case cases[] = {
        {"interview",
         "interviewee",
         {u"starAnswerQuality"_qs, u"roleFitStorytelling"_qs, u"candidateQuestionStrategy"_qs}},
        {"interview", nullptr, {u"interviewSignal"_qs}},
        {"interview", "manager", {u"interviewSignal"_qs}},  // a role of another type
        {"general", "participant", general},
        {"general", nullptr, general},
        {"presentation", nullptr, general},
        {"unknown", "seller", general},
        {"research",
         "participant",
         {u"feedbackSpecificityResearch"_qs, u"storyExampleQuality"_qs,
          u"needsFrictionClarity"_qs}},
        {"all_hands",
         "attendee",
         {u"allHandsQuestionQuality"_qs, u"strategicListening"_qs,
          u"followUpOwnershipAllHands"_qs}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(dynamicBlockSpecs(QString::fromUtf8(c.type), text(c.role))), c.ids)
            << c.type << " " << (c.role ? c.role : "none");
}

TEST(InsightsTaxonomy, StandardBlocksPerType) {
    using namespace InsightBlockType;
    EXPECT_EQ(standardBlocks(MeetingType::salesCall),
              (QStringList{fillerWords, agendaSetting, meetingClose}));
    EXPECT_EQ(standardBlocks(MeetingType::oneOnOne), (QStringList{fillerWords, meetingClose}));
    EXPECT_EQ(standardBlocks(MeetingType::research), QStringList{fillerWords});
    EXPECT_EQ(standardBlocks(u"unknown"_qs), QStringList{fillerWords});
    // Unlike a wholly unknown type, presentation has standard blocks of its own here, although its
    // dynamic blocks are general's.
    EXPECT_EQ(standardBlocks(MeetingType::presentation), (QStringList{fillerWords, meetingClose}));
}

TEST(InsightsTaxonomy, BlockListOrdersRecommendationsDynamicThenStandard) {
    using namespace InsightBlockType;
    // The third argument names the standard blocks to hide. Numbers are given after hiding, so
    // with agendaSetting gone meetingClose moves up to 2 and leaves no gap.
    EXPECT_EQ(described(insightBlocks(MeetingType::weeklyTeamMeeting, {}, {agendaSetting})),
              (QStringList{u"recommendations/recommendations/Recommendations/0"_qs,
                           u"fillerWords/fillerWords/Filler Words/1"_qs,
                           u"meetingClose/meetingClose/Meeting Close/2"_qs}));

    // Repeated ids give one entry; "recommendations" is taken; a dynamic block named after a
    // standard type keeps it and the standard block goes; an empty title is "Coaching Focus".
    const QList<MeetingDynamicInsightBlock> decoded{
        dynamicBlock("decisionFraming", "Decision Framing"),
        dynamicBlock("decisionFraming", "Again"),
        dynamicBlock("recommendations", "Sneaky"),
        dynamicBlock("fillerWords", "Fillers, dynamically"),
        dynamicBlock("actionAlignment", ""),
    };
    // Of the five decoded blocks three remain, numbered 1 to 3 in the order they came, and the
    // first title wins for a repeated id. Agenda Setting and Meeting Close follow as 4 and 5. The
    // second field shows that fillerWords is the dynamic block here, which the id alone would not
    // tell.
    EXPECT_EQ(described(insightBlocks(MeetingType::weeklyTeamMeeting, decoded, {})),
              (QStringList{u"recommendations/recommendations/Recommendations/0"_qs,
                           u"decisionFraming/dynamicAnalysis/Decision Framing/1"_qs,
                           u"fillerWords/dynamicAnalysis/Fillers, dynamically/2"_qs,
                           u"actionAlignment/dynamicAnalysis/Coaching Focus/3"_qs,
                           u"agendaSetting/agendaSetting/Agenda Setting/4"_qs,
                           u"meetingClose/meetingClose/Meeting Close/5"_qs}));

    // Every standard block hidden, and a type outside the table: general's blocks.
    EXPECT_EQ(described(insightBlocks(MeetingType::general, {}, {fillerWords})),
              QStringList{u"recommendations/recommendations/Recommendations/0"_qs});
    // The recommendations entry is there at 0 even for an unknown type with no decoded blocks.
    EXPECT_EQ(described(insightBlocks(u"unknown"_qs, {}, {})),
              (QStringList{u"recommendations/recommendations/Recommendations/0"_qs,
                           u"fillerWords/fillerWords/Filler Words/1"_qs}));
}

TEST(InsightsTaxonomy, FixedPromptTextsAreExact) {
    struct Case {
        const char* type;
        const char* role;
        const char* id;
        const char* prompt;
    };
    // Adjacent literals join into one string, so where a prompt is split has no meaning, but the
    // space ending each piece is part of the text.
    const Case cases[] = {
        {"interview", "interviewee", "roleFitStorytelling",
         "Assess whether the user connects their stories to the target role, company, and likely "
         "hiring "
         "criteria. Reward concise evidence of scope, ownership, collaboration, and impact."},
        {"interview", "interviewee", "candidateQuestionStrategy",
         "Analyze the questions the user asked as the candidate. Assess whether they showed "
         "curiosity, "
         "evaluated mutual fit, and uncovered role/company signal. If they asked no questions, "
         "explain what "
         "signal that may send."},
        {"interview", "default", "interviewSignal",
         "Assess the strongest interview signal from the user, including evidence quality, "
         "follow-up "
         "quality, role fit, and next-step clarity."},
        {"one_on_one", "default", "oneOnOneEffectiveness",
         "Assess how effectively the user used the 1:1 for candor, priorities, support, feedback, "
         "and "
         "follow-through."},
        {"all_hands", "attendee", "allHandsQuestionQuality",
         "Analyze whether the user asked thoughtful questions that clarified strategy, decisions, "
         "tradeoffs, "
         "or impact. If they asked no questions, identify likely missed opportunities and suggest "
         "one "
         "question they could have asked."},
        {"all_hands", "attendee", "strategicListening",
         "Infer from the user speech whether they connected the update to their work, priorities, "
         "risks, or "
         "team context."},
        {"general", "default", "clarityConcision",
         "Assess whether the user communicated clearly, directly, and at the right level of "
         "detail."},
        {"general", "default", "questionQualityGeneral",
         "Evaluate whether the user asked questions that moved the conversation forward."},
    };
    for (const Case& c : cases) {
        // Held in a local because begin(), end() and the found iterator must all belong to one
        // list.
        const QList<DynamicBlockSpec> list =
            dynamicBlockCatalogue()[QString::fromUtf8(c.type)][QString::fromUtf8(c.role)];
        // Searching by id leaves the position in the list free; the order is checked in
        // DynamicBlocksFollowTheTypeAndRole.
        const auto found = std::find_if(list.begin(), list.end(), [&](const DynamicBlockSpec& s) {
            return s.id == QString::fromUtf8(c.id);
        });
        // Has to stop the test, since the next line dereferences the iterator.
        ASSERT_NE(found, list.end()) << c.id;
        EXPECT_EQ(found->prompt, QString::fromUtf8(c.prompt)) << c.id;
    }
}
