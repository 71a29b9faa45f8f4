/*
 * Checks how job rows and their analysis documents are decoded, defaulted, compared and encoded,
 * then the text functions for the role brief and the demo jobs. Most row tests start from one
 * minimal valid row and change a single key, so a failure points to that key. The decoding rule
 * they pin down is that an absent or null optional value takes a default, while a value of the
 * wrong type rejects the row with a DecodingError. The brief tests compare exact strings, white
 * space included, because a saved brief is spliced back into stored text.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/Error.h"
#include "foundation/UserDefaults.h"
#include "jobs/DemoJobs.h"
#include "jobs/Job.h"
#include "jobs/RoleBrief.h"

using namespace tessarine;

namespace {

// Text that is not valid JSON, or whose top level is not an object, comes back as an empty object,
// so a typing mistake in a test literal does not show up as a parse error here.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Holds just the identity and time keys, so every other field read from it shows its default. The
// id is in lower case on purpose: the encoding tests expect it back in upper case.
QJsonObject minimalRow() {
    return QJsonObject{{"id", "3fa85f64-5717-4562-b3fc-2c963f66afa6"},
                       {"user_id", "00000000-0000-0000-0000-0000000000aa"},
                       {"created_at", "2026-01-02T03:04:05Z"},
                       {"updated_at", "2026-01-02T03:04:05.123456Z"}};
}

// The row is taken by value, so the caller's object stays as it was. An existing key is replaced,
// which lets a test spoil a required key such as "id".
QJsonObject with(QJsonObject row, const QString& key, const QJsonValue& value) {
    row.insert(key, value);
    return row;
}

// Counts a DecodingError as failure and nothing else; an exception of another type escapes and
// fails the test that called it.
bool fails(const QJsonObject& row) {
    try {
        Job::fromJson(row);
        return false;
    } catch (const DecodingError&) {
        return true;
    }
}

}  // namespace

TEST(JobRecord, MinimalRowTakesEveryDefault) {
    const Job job = Job::fromJson(minimalRow());
    EXPECT_EQ(job.title, "Untitled role");
    EXPECT_EQ(job.company, "Unknown company");
    EXPECT_TRUE(job.jdText.isEmpty());
    EXPECT_EQ(job.status, JobStatus::Ready);
    EXPECT_TRUE(job.briefMarkdown.isEmpty());
    EXPECT_EQ(job.analysis, JobAnalysis{});
    EXPECT_TRUE(job.analyzedMeetingIds.isEmpty());
    EXPECT_EQ(job.version, 0);
    EXPECT_FALSE(job.lastAnalyzedAt);
    // The row has six fractional digits, .123456, and QTime holds milliseconds, so 123 is what
    // remains.
    EXPECT_EQ(job.updatedAt.time().msec(), 123);
    // Encoding leaves the absent analysis time out, and the empty analysis has its four lists.
    const QJsonObject encoded = job.toJson();
    EXPECT_FALSE(encoded.contains("last_analyzed_at"));
    EXPECT_EQ(encoded["analysis"].toObject(),
              parse(R"({"strengths":[],"watchouts":[],"questions":[],"sources":[]})"));
    EXPECT_EQ(encoded["id"].toString(), "3FA85F64-5717-4562-B3FC-2C963F66AFA6");
}

TEST(JobRecord, StatusReadsOnlyExactRawValues) {
    // Matching is case-sensitive: "Analyzing" is unknown text and falls back to Ready, as
    // "pending" and null do. A number is a type error instead and rejects the row, as the check
    // after the loop shows.
    const std::vector<std::pair<QJsonValue, JobStatus>> cases{
        {QJsonValue::Null, JobStatus::Ready}, {"Analyzing", JobStatus::Ready},
        {"pending", JobStatus::Ready},        {"analyzing", JobStatus::Analyzing},
        {"ready", JobStatus::Ready},          {"failed", JobStatus::Failed},
        {"archived", JobStatus::Archived},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Job::fromJson(with(minimalRow(), "status", value)).status, expected)
            << value.toString().toStdString();
    EXPECT_TRUE(fails(with(minimalRow(), "status", 3)));
}

TEST(JobRecord, WrongTypesFailTheRowNullsDoNot) {
    EXPECT_TRUE(fails(with(minimalRow(), "version", "3")));
    EXPECT_TRUE(fails(with(minimalRow(), "title", 7)));
    EXPECT_TRUE(fails(with(minimalRow(), "analysis", "text")));
    EXPECT_TRUE(fails(with(minimalRow(), "analysis", QJsonArray{})));
    // One bad element rejects the whole row rather than being skipped, and a null inside the list
    // is a bad element, although null in place of the list itself reads as an empty list.
    EXPECT_TRUE(fails(with(minimalRow(), "analyzed_meeting_ids", QJsonArray{"not-a-uuid"})));
    EXPECT_TRUE(fails(with(minimalRow(), "analyzed_meeting_ids", QJsonArray{QJsonValue::Null})));
    EXPECT_TRUE(fails(with(minimalRow(), "created_at", "yesterday")));
    QJsonObject noUpdate = minimalRow();
    noUpdate.remove("updated_at");
    EXPECT_TRUE(fails(noUpdate));
    EXPECT_TRUE(fails(with(minimalRow(), "id", "3fa85f64")));
    EXPECT_EQ(Job::fromJson(with(minimalRow(), "version", QJsonValue::Null)).version, 0);
    EXPECT_TRUE(Job::fromJson(with(minimalRow(), "analyzed_meeting_ids", QJsonValue::Null))
                    .analyzedMeetingIds.isEmpty());
    EXPECT_EQ(Job::fromJson(with(minimalRow(), "analysis", QJsonValue::Null)).analysis,
              JobAnalysis{});
}

TEST(JobRecord, DisplayValuesKeepVisibleTextAsIs) {
    // An empty stored title is kept as it is; the fallback text appears in displayTitle, not in
    // the field. Only an absent title gets the default while decoding.
    Job job = Job::fromJson(with(minimalRow(), "title", ""));
    EXPECT_TRUE(job.title.isEmpty());
    EXPECT_EQ(job.displayTitle(), "Untitled role");
    // The line separator U+2028 and the no-break space U+00A0 count as blank too, so this title
    // has nothing visible and the fallback is shown.
    job.title = QStringLiteral(" \n\u2028\u00a0");
    EXPECT_EQ(job.displayTitle(), "Untitled role");
    job.title = QStringLiteral("  Staff PM ");
    // The blank test does not trim what it passes: a title with visible text keeps its outer
    // spaces.
    EXPECT_EQ(job.displayTitle(), "  Staff PM ");
    job.briefMarkdown = QStringLiteral("\n\n\t\n");
    EXPECT_FALSE(job.hasBrief());
    job.briefMarkdown += u'x';
    EXPECT_TRUE(job.hasBrief());
}

TEST(JobAnalysisDocument, LenientDefaultsAndStrictTypes) {
    const JobAnalysis a = JobAnalysis::fromJson(parse(R"({
        "strengths": [{"label": ""}, {}],
        "watchouts": [{}],
        "questions": [{}, {"id": "q1", "likelihood": "High", "tests": {}}],
        "sources": [{"url": "https://x"}]})"));
    // A label that is present but empty stays empty; the default "Strength" is for the item
    // without the key.
    EXPECT_EQ(a.strengths[0].label, "");
    EXPECT_EQ(a.strengths[1].label, "Strength");
    EXPECT_EQ(a.watchouts[0].label, "Watch-out");
    const JobQuestion& empty = a.questions[0];
    // A question stored without an id gets a generated one: 36 characters is a UUID with its four
    // hyphens and no braces.
    EXPECT_EQ(empty.id.size(), 36);
    EXPECT_EQ(empty.theme, "general");
    EXPECT_EQ(empty.likelihood, "medium");
    EXPECT_FALSE(empty.likelyInterviewer);
    EXPECT_TRUE(empty.tests.strengths.isEmpty() && empty.tests.watchouts.isEmpty());
    // The likelihood is stored as written, capital letter included; decoding does not normalise
    // it.
    EXPECT_EQ(a.questions[1].likelihood, "High");
    // A fresh id per read: the same stored item without id reads unequal twice.
    EXPECT_NE(JobAnalysis::fromJson(parse(R"({"questions":[{}]})")),
              JobAnalysis::fromJson(parse(R"({"questions":[{}]})")));

    // Each literal has one wrong type at a different depth: a string for a list, a list for an
    // object, a number for a label, a null list element, and an object in place of the question
    // list. Any of them must reject the whole document.
    for (const char* bad : {R"({"strengths":[{"question_ids":"q1"}]})",
                            R"({"questions":[{"tests":[]}]})", R"({"strengths":[{"label":3}]})",
                            R"({"sources":[{"used_for":[null]}]})", R"({"questions":{}})"}) {
        EXPECT_THROW(JobAnalysis::fromJson(parse(bad)), DecodingError) << bad;
    }
    EXPECT_TRUE(JobAnalysis::fromJson(parse(R"({"strengths":[{"question_ids":null}]})"))
                    .strengths[0]
                    .questionIds.isEmpty());

    const QJsonObject encoded = a.toJson();
    // Optional values that were absent are left out of the encoding instead of being written as
    // null.
    EXPECT_FALSE(encoded["sources"].toArray()[0].toObject().contains("title"));
    EXPECT_FALSE(encoded["questions"].toArray()[0].toObject().contains("likely_interviewer"));
    EXPECT_FALSE(encoded.contains("web_research_status"));
    // The generated id is part of the encoding, so this second read finds it and compares equal,
    // unlike two separate reads of an item that has no id.
    EXPECT_EQ(JobAnalysis::fromJson(encoded), a);
}

TEST(JobRecord, EqualityLooksThroughCanonicalForms) {
    Job a = Job::fromJson(minimalRow());
    Job b = a;
    // The two titles look the same but differ in code units: one has a single accented letter, the
    // other an "e" followed by a combining accent. Equality must treat them as one text, so that
    // only the version below tells the jobs apart.
    a.title = QStringLiteral("Caf\u00e9");
    b.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(a, b);
    b.version = 2;
    EXPECT_NE(a, b);
}

TEST(JobInsightsContextJson, CutsBriefAndQuestionsAndUpperCasesTheId) {
    Job job = Job::fromJson(with(minimalRow(), "title", "   "));
    // 9,000 user-perceived characters, each two code units.
    job.briefMarkdown = QString(9000 * 2, QChar());
    for (int i = 0; i < 9000; ++i) {
        job.briefMarkdown[2 * i] = u'e';
        job.briefMarkdown[2 * i + 1] = QChar(0x0301);
    }
    // Fourteen questions go in and ten come out, in list order, so the last one kept is q9.
    // Question 1 alone gets an anchor that is set but holds a null string.
    for (int i = 0; i < 14; ++i) {
        JobQuestion q;
        q.id = QStringLiteral("q%1").arg(i);
        if (i == 1)
            q.jdAnchor = QString();
        job.analysis.questions.append(q);
    }
    const QJsonObject context = jobInsightsContext(job);
    EXPECT_EQ(context["job_id"].toString(), "3FA85F64-5717-4562-B3FC-2C963F66AFA6");
    EXPECT_EQ(context["title"].toString(), "Untitled role");
    // The limit counts user-perceived characters: 7,000 of them at two code units each make
    // 14,000. A cut by code units would give a different size for this text.
    EXPECT_EQ(context["brief_markdown"].toString().size(), 14000);
    const QJsonArray questions = context["questions"].toArray();
    ASSERT_EQ(questions.size(), 10);
    EXPECT_EQ(questions[9].toObject()["id"].toString(), "q9");
    // An unset anchor leaves the key out, while one set to an empty string is written as "".
    EXPECT_FALSE(questions[0].toObject().contains("jd_anchor"));
    EXPECT_EQ(questions[1].toObject()["jd_anchor"].toString(), "");
    // keys() returns the names sorted, so the expected list is alphabetical and says nothing about
    // the order of writing.
    EXPECT_EQ(questions[0].toObject().keys(), (QStringList{"id", "likelihood", "text", "theme"}));

    job.briefMarkdown.clear();
    job.analysis.questions.clear();
    EXPECT_EQ(jobInsightsContext(job)["questions"].toArray().size(), 0);
}

TEST(RoleBrief, SectionBodyFindsOnlyAPlainHeading) {
    const QString brief = QStringLiteral(
        "# Title\n\n## Role Brief\n\nThe paragraph.\n#### Deeper\nstill in\n\n## Fit Map\nrest");
    // The level 4 heading does not end the section; the level 2 "Fit Map" does. The blank lines
    // around the body are trimmed.
    EXPECT_EQ(JobDetailView::roleBriefSection(brief), "The paragraph.\n#### Deeper\nstill in");
    // The flag says whether the heading is recognised. When it is not, the function returns the
    // whole text, which differs from "body", so one comparison covers both outcomes.
    const std::vector<std::pair<QString, bool>> headings{
        {"### role brief  \nbody", true},
        {"#### Role Brief\nbody", false},
        {"##Role Brief\nbody", false},
        {"## Role Brief:\nbody", false},
        {"## Role Brief {#role-brief}\nbody", false},
        {"   ## Role Brief\nbody", true},
    };
    for (const auto& [text, found] : headings)
        EXPECT_EQ(JobDetailView::roleBriefSection(text) == "body", found) << text.toStdString();
    // A section that exists but is empty gives "", not the whole brief, so an empty result here
    // means the heading was found.
    EXPECT_EQ(JobDetailView::roleBriefSection("## Role Brief\n## Next\nx"), "");
    EXPECT_EQ(JobDetailView::roleBriefSection(""), "");
}

TEST(RoleBrief, CleaningRemovesCitationsMarkersAndAnchors) {
    EXPECT_EQ(JobDetailView::stripCitations(R"(A <cite index="1-2">quoted
passage</cite> and <CITE>up</CITE>.)"),
              "A quoted\npassage and up.");
    // Without a closing </cite> nothing is unwrapped, and "<cited>" is a different element, so the
    // text passes through unchanged.
    EXPECT_EQ(JobDetailView::stripCitations("<cite>open and <cited>x</cited>"),
              "<cite>open and <cited>x</cited>");
    // An id with a space is not a footnote marker and stays. For a footnote definition only the
    // marker goes, which leaves ": note" behind.
    EXPECT_EQ(JobDetailView::stripCitations("Word[^a-1]. Keep [^a b]. [^n]: note"),
              "Word. Keep [^a b]. : note");
    // White space is removed before an anchor but not after it: "Label {#s1}" becomes "Label",
    // "{#q1} Ask" keeps its blank, and the line break before the last anchor goes with it.
    EXPECT_EQ(
        JobDetailView::cleanBriefMarkdown("- **Label {#s1}** - x\n- **{#q1} Ask**\npara\n{#x}"),
        "- **Label** - x\n- ** Ask**\npara");
    // The "#" of "C#" is deleted like those of a heading, while underscores, hyphens and square
    // brackets are left alone.
    EXPECT_EQ(JobDetailView::cleanRoleBrief("  ## Head {#h}\n**C#** `code` a_b-[c]  "),
              "Head\nC code a_b-[c]");
    EXPECT_EQ(JobDetailView::cleanRoleBrief(""), "");
}

TEST(RoleBrief, SavedDraftIsSplicedBackIntoTheWholeBrief) {
    const QString brief = QStringLiteral("# T\n\n## Role Brief\n\nOld text.\n\n## Fit Map\nmap");
    const QString saved = JobDetailView::spliceRoleBriefSection(brief, "New text.");
    EXPECT_EQ(saved, "# T\n\n## Role Brief\n\nNew text.\n\n## Fit Map\nmap");
    // Reading the section back after the splice must return the saved draft; this ties the reading
    // and the writing side together.
    EXPECT_EQ(JobDetailView::roleBriefSection(saved), "New text.");
    // The section is the last one here, so nothing is appended after the draft, and the single
    // line break after the heading becomes a blank line.
    EXPECT_EQ(JobDetailView::spliceRoleBriefSection("## Role Brief\nold", "new"),
              "## Role Brief\n\nnew");
    // Without the heading the draft was the whole brief, and is saved as such.
    EXPECT_EQ(JobDetailView::spliceRoleBriefSection("## Role Brief {#role-brief}\nold", "all new"),
              "all new");
}

TEST(DemoJobsTest, DatesHangOffTheStoredInstallDate) {
    const QDateTime install(QDate(2026, 1, 10), QTime(9, 0));
    const QList<Job> jobs = DemoJobs::buildJobs(install);
    ASSERT_EQ(jobs.size(), 2);
    // The first job was created two days before the install date and updated one day before it;
    // the second was created three days before and analysed two days before.
    EXPECT_EQ(jobs[0].createdAt, QDateTime(QDate(2026, 1, 8), QTime(9, 0)));
    EXPECT_EQ(jobs[0].updatedAt, QDateTime(QDate(2026, 1, 9), QTime(9, 0)));
    EXPECT_EQ(jobs[1].createdAt, QDateTime(QDate(2026, 1, 7), QTime(9, 0)));
    EXPECT_EQ(*jobs[1].lastAnalyzedAt, QDateTime(QDate(2026, 1, 8), QTime(9, 0)));
    for (const Job& job : jobs) {
        EXPECT_EQ(job.status, JobStatus::Ready);
        EXPECT_EQ(job.version, 1);
        EXPECT_TRUE(DemoJobs::ids().contains(job.id));
        EXPECT_EQ(job.analysis.questions.size(), 4);
        // The anchored heading keeps the whole brief as its own section.
        EXPECT_EQ(JobDetailView::roleBriefSection(job.briefMarkdown), job.briefMarkdown);
        EXPECT_FALSE(JobDetailView::cleanBriefMarkdown(job.briefMarkdown).contains("{#"));
    }
    // Ties the company name written into the demo question's text to the job's own company field,
    // so changing one without the other fails here.
    EXPECT_TRUE(jobs[0].analysis.questions[3].text.endsWith(jobs[0].company + "?"));
}

TEST(DemoJobsTest, InstallDateIsSettledOnceAndStored) {
    tessarine::testing::TempDataRoot root;
    const QDateTime first = DemoJobs::installDate();
    EXPECT_EQ(DemoJobs::installDate(), first);
    // The ready-made list must use the same stored date as installDate: its first job is created
    // two days before it.
    EXPECT_EQ(DemoJobs::jobs()[0].createdAt, first.addDays(-2));
}
