/*
 * Checks the text that the LocalInsightsSpec functions build for the model, without any provider
 * or network. Whole system prompts are compared with golden files, while smaller tests pin down
 * single phrases and the edge cases of the metadata, people and job sections. The section builders
 * share a pattern: absent and empty input are treated alike, and with nothing to say they return
 * an empty string, so callers can join the results without checks.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include "localai/LocalInsightsPrompts.h"

#include "InsightsGolden.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;
using namespace tessarine::LocalInsightsSpec::golden_texts;

namespace {

// An anchor of nullopt leaves the key out, while an empty string stores the key with empty text;
// the job section must treat both the same. Likelihood and theme are stored even when empty.
QJsonObject question(const QString& text, const QString& likelihood, const QString& theme,
                     const std::optional<QString>& anchor) {
    QJsonObject q{
        {"id", u"q-"_qs + text}, {"theme", theme}, {"likelihood", likelihood}, {"text", text}};
    if (anchor)
        q.insert("jd_anchor", *anchor);
    return q;
}

// Brief and questions are the parts that vary between tests; title and company stay fixed because
// the expected heading text names them.
JobInsightsContext job(const QString& brief, const QJsonArray& questions) {
    return QJsonObject{{"job_id", "4b1c"},
                       {"title", "Staff Engineer"},
                       {"company", "Acme"},
                       {"brief_markdown", brief},
                       {"questions", questions}};
}

// Sets the application's default locale for one test and puts the previous one back.
struct DefaultLocale {
    // A default-constructed QLocale is the current default. Members are initialised before the
    // constructor body runs, so this captures the old locale before setDefault replaces it.
    QLocale previous;
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous); }
};

}  // namespace

TEST(InsightsPrompts, SystemTextsAreTheGoldenOnes) {
    struct Case {
        const char* file;
        QString text;
    };
    // Between them the cases cover transcripts with and without speaker labels, present and absent
    // notes, text about the user, and an analysis with no blocks that still asks for the close.
    const Case cases[] = {
        {"classification-prompt-labels-notes.txt",
         classificationPrompt(true, u"Ask about budget\nFollow up Friday"_qs, 12.25)},
        {"classification-prompt-plain.txt", classificationPrompt(false, {}, 1.0)},
        {"analysis-prompt-interviewee.txt",
         analysisPrompt(true, u"Practised STAR"_qs, u"## Goals\n- Speak with more confidence"_qs,
                        u"interview"_qs, 37.96, u"interviewee"_qs,
                        specsOf("interview", "interviewee"), false, false)},
        {"analysis-prompt-sales-seller.txt",
         analysisPrompt(false, u"Pricing came up"_qs, {}, u"sales_call"_qs, 5.05, u"seller"_qs,
                        specsOf("sales_call", "seller"), true, true)},
        {"analysis-prompt-nothing-requested-close.txt",
         analysisPrompt(true, {}, {}, u"general"_qs, 1.0, std::nullopt, {}, false, true)},
    };
    // The comparison is exact, so any change of wording, spacing or line breaks in a prompt needs
    // its golden file changed too. The file name tells which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, golden(c.file)) << c.file;
}

TEST(InsightsPrompts, AnalysisTextReadsAsTheModelNeedsIt) {
    // The emptiest request possible: no notes, no role, no blocks and neither standard section. A
    // role of nullopt has to appear as "unclear", not as a blank.
    const QString none =
        analysisPrompt(true, {}, {}, u"general"_qs, 1.0, std::nullopt, {}, false, false);
    EXPECT_TRUE(none.contains(u"- meeting_role: unclear\n"_qs));
    EXPECT_TRUE(none.contains(u"Generate up to 0 dynamic analysis blocks"_qs));
    EXPECT_TRUE(
        none.contains(u"Requested blocks:\nNo role-specific dynamic blocks requested.\n\n"_qs));
    // The schema's limit stays at 1 even with no blocks requested, while the sentence above it
    // says 0.
    EXPECT_TRUE(none.contains(u"\"maxItems\":1,"_qs));
    EXPECT_TRUE(none.contains(u"\"enum\":[]"_qs));
    // The sections that were not requested leave only blank lines behind, and the exact number of
    // line breaks is part of the check.
    EXPECT_TRUE(none.contains(
        u"another participant said or did.\n\n\n\n## Dynamic Role-Specific Blocks\n"_qs));

    const QString candidate = analysisPrompt(true, {}, {}, u"interview"_qs, 30, u"interviewee"_qs,
                                             specsOf("interview", "interviewee"), false, false);
    EXPECT_TRUE(candidate.contains(
        u"Requested blocks:\n1. starAnswerQuality (STAR Answer Quality): Evaluate the user as an interview candidate. "_qs));
    EXPECT_TRUE(candidate.contains(u"\n2. roleFitStorytelling (Role Fit Storytelling): "_qs));
    EXPECT_TRUE(candidate.contains(u"\n3. candidateQuestionStrategy (Question Strategy): "_qs));

    // Notes are passed on purpose: the sentence that forbids using them as evidence must be absent
    // because the transcript has no labels, not because there were no notes.
    const QString unlabelled =
        analysisPrompt(false, u"n"_qs, {}, u"one_on_one"_qs, 30, u"manager"_qs,
                       specsOf("one_on_one", "manager"), true, true);
    for (const char16_t* missing :
         {u"<full_meeting_transcript>", u"Evidence Boundary", u"Focus on the USER's behavior",
          u"must be defensible from <user_speech_only>", u"Do not use the notes as evidence"})
        EXPECT_FALSE(unlabelled.contains(QStringView(missing)))
            << QString::fromUtf16(missing).toStdString();
    // The space before the first line break belongs to the expected text.
    EXPECT_TRUE(unlabelled.contains(
        u"- Be specific and reference the user's actual wording \n- Balance growth areas"_qs));
}

TEST(InsightsPrompts, MinutesUseAPointInEveryLocale) {
    // German writes a comma before decimals, so formatting by the default locale would show here.
    // It has to be a named object: a temporary would restore the old locale at the end of the
    // statement.
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(classificationPrompt(false, {}, 1234.56)
                    .contains(u"approximately 1234.6 minutes long.\n"_qs));
    // 0.25 is exact in binary and lies halfway between 0.2 and 0.3; the expected text takes the
    // even digit, 0.2. Above, 1234.56 rounds up to 1234.6 and gets no thousands separator.
    EXPECT_TRUE(analysisPrompt(false, {}, {}, u"general"_qs, 0.25, std::nullopt, {}, false, false)
                    .contains(u"approximately 0.2 minutes long.\n"_qs));
}

TEST(InsightsPrompts, MeetingMetadataSection) {
    struct Case {
        std::optional<QString> title;
        std::optional<QStringList> attendees;
        std::optional<qint64> minutes;
        QString expected;
    };
    // An empty title, an empty list and zero minutes each drop their line, just like nullopt. The
    // heading appears only if a line remains, so the fourth case gives an empty string.
    const Case cases[] = {
        {u"Weekly sync"_qs, QStringList{u"Ana"_qs, u"Ben"_qs}, 30,
         u"Meeting metadata:\nTitle: Weekly sync\nAttendees: Ana, Ben\nScheduled duration: 30 minutes\n\n"_qs},
        {std::nullopt, QStringList{u"Ana"_qs}, 0, u"Meeting metadata:\nAttendees: Ana\n\n"_qs},
        {u""_qs, QStringList{}, 45, u"Meeting metadata:\nScheduled duration: 45 minutes\n\n"_qs},
        {u""_qs, QStringList{}, 0, {}},
        {std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meetingMetadataSection(c.title, c.attendees, c.minutes), c.expected);
}

TEST(InsightsPrompts, PeopleContextSection) {
    EXPECT_EQ(peopleContextSection({}), QString());
    // Ben has an empty summary and no notes, so only his heading is written. The rule between
    // people is a separator: it follows Ana but not the last entry.
    const QList<KnownPersonContext> people{
        {u"Ana Ruiz"_qs, u"Direct and data-driven"_qs, u"- Pushes on numbers"_qs},
        {u"Ben"_qs, u""_qs, std::nullopt},
    };
    EXPECT_EQ(
        peopleContextSection(people),
        u"## People context (from prior analyzed meetings)\n\nYou have established profiles for "
        u"some of the attendees below. Treat them as authoritative context about how each person "
        u"typically shows up. Tailor your analysis and recommendations to who is actually in the "
        u"room — notice where this meeting matches or breaks from the established profiles.\n\n"
        u"### Ana Ruiz\n\n_Direct and data-driven_\n\n- Pushes on numbers\n\n---\n\n### Ben\n\n"_qs);
}

TEST(InsightsPrompts, JobContextSection) {
    EXPECT_EQ(jobContextSection(std::nullopt), QString());

    const QString head =
        u"## Job context\n\nThe user is preparing for this role:\n\nCompany: Acme\nRole: Staff Engineer\n\nUse this context to tailor coaching to the actual job-search goal. When a user answer maps to an anticipated interview question, say so directly. If the meeting reveals new prep signal, connect it back to role fit, watch-outs, or likely interview pressure.\n\n"_qs;
    // The heading stays even without a brief or questions, and the two empty parts still leave
    // their line breaks at the end.
    EXPECT_EQ(jobContextSection(job({}, {})), head + u"\n\n"_qs);

    // The context line joins only the values that are not empty, in the order likelihood, theme,
    // anchor. The second question has none and gets no line; the third has just a theme, so no " |
    // " appears.
    const QJsonArray questions{
        question(u"Tell me about a migration"_qs, u"high"_qs, u"Scale"_qs, u"Led migrations"_qs),
        question(u"Why us?"_qs, {}, {}, std::nullopt),
        question(u"Conflict?"_qs, {}, u"Collaboration"_qs, u""_qs),
    };
    EXPECT_EQ(
        jobContextSection(job(u"**Brief**"_qs, questions)),
        head +
            u"<job_brief>\n**Brief**\n</job_brief>\n\n\n<anticipated_questions>\n"
            u"- Tell me about a migration\n  Context: high | Scale | Led migrations\n"
            u"- Why us?\n- Conflict?\n  Context: Collaboration\n</anticipated_questions>\n\n\n"_qs);

    // Counted in user-perceived characters: "e" and a combining accent are one.
    QString brief;
    // Each round adds two UTF-16 units but one visible character, 18,000 units for 9,000
    // characters. The limit is 7,000 characters, so 14,000 units are kept; a limit counted in
    // units would keep half as much.
    for (int i = 0; i < 9000; ++i)
        brief += u"e\u0301"_qs;
    QJsonArray twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(question(u"Q"_qs + QString::number(i), {}, {}, std::nullopt));
    const QString long_ = jobContextSection(job(brief, twelve));
    EXPECT_TRUE(long_.contains(u"<job_brief>\n"_qs + brief.left(14000) + u"\n</job_brief>"_qs));
    // Ten of the twelve questions are kept. The closing tag is part of the match, which proves
    // that Q10 is the last one.
    EXPECT_TRUE(long_.contains(u"- Q10\n</anticipated_questions>"_qs));
    EXPECT_FALSE(long_.contains(u"- Q11"_qs));
    EXPECT_FALSE(long_.contains(u"Context:"_qs));
}
