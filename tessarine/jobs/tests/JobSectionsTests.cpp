/*
 * Checks the functions that turn a job into what its page shows: which blocks appear and in what
 * order, how interview questions are grouped, sorted and filtered, which source links open, and
 * what a linked meeting's row says. The functions are called with values built in the test,
 * without a store or a backend. Several tests pair deliberately awkward inputs, such as equal
 * ranks, shared ids or mixed letter case, with the exact order expected, because ties are where a
 * sorting change would first show.
 */
#include <gtest/gtest.h>

#include "foundation/DateText.h"
#include "jobs/JobSections.h"

namespace tessarine::testing {
namespace {

using namespace jobsections;

// The defaults make a neutral question, so a test spells out just the parts that matter for its
// order. A missing interviewer (nullopt) and an empty one are separate inputs, and both occur
// below.
JobQuestion question(QString id, std::optional<QString> interviewer, QString likelihood = "medium",
                     QString theme = "general", QString text = "Q") {
    JobQuestion q;
    q.id = std::move(id);
    q.likelyInterviewer = std::move(interviewer);
    q.likelihood = std::move(likelihood);
    q.theme = std::move(theme);
    q.text = std::move(text);
    return q;
}

QStringList ids(const QList<BlockDescriptor>& blocks) {
    QStringList out;
    for (const auto& b : blocks)
        out.append(b.id);
    return out;
}

TEST(JobSections, BlocksFollowWhatTheJobHolds) {
    Job bare;
    // The role brief and the notes appear even for a job that holds nothing; the other blocks need
    // content.
    EXPECT_EQ(ids(blockDescriptors(bare, 0, 0)), (QStringList{"roleBrief", "notes"}));
    bare.jdText = " \n\t\n ";
    EXPECT_EQ(ids(blockDescriptors(bare, 0, 0)), (QStringList{"roleBrief", "notes"}))
        << "a description of blanks";

    Job strengths;
    // A strength or a watch-out alone is enough for the fit map; the next case shows the same with
    // a watch-out.
    strengths.analysis.strengths.append(JobStrength{.id = "s1"});
    EXPECT_EQ(ids(blockDescriptors(strengths, 0, 0)),
              (QStringList{"roleBrief", "fitMap", "notes"}));
    Job watchouts;
    watchouts.analysis.watchouts.append(JobWatchout{.id = "w1"});
    // The web research status alone brings up the sources block, though the list of sources is
    // still empty.
    watchouts.analysis.webResearchStatus = "done";
    EXPECT_EQ(ids(blockDescriptors(watchouts, 0, 0)),
              (QStringList{"roleBrief", "fitMap", "notes", "sources"}));

    Job full = strengths;
    full.analysis.questions.append(question("q1", "hm"));
    full.analysis.sources.append(JobSource{.id = "src", .url = "https://example.com"});
    full.jdText = "Build things";
    // Both counts were zero in the cases above; together with the questions, the source and the
    // description they now bring up all eight blocks.
    const auto blocks = blockDescriptors(full, 2, 1);
    EXPECT_EQ(ids(blocks), (QStringList{"roleBrief", "interviewQuestions", "roleplay", "fitMap",
                                        "notes", "sources", "jobDescription", "meetings"}));
    // The order numbers must run from 0 without gaps and match the position in the list, so a
    // block that is left out may not leave its number behind.
    for (int i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].order, i);
        EXPECT_EQ(blocks[i].type, blocks[i].id);
    }
    // Labels are separate from ids: the "roleplay" block is shown as "Practice" and "meetings" as
    // "Linked Meetings".
    EXPECT_EQ(blocks[2].label, "Practice");
    EXPECT_EQ(blocks[7].label, "Linked Meetings");
}

TEST(JobSections, RoleTitlesAndRanks) {
    // Short codes such as "hm" and "exec" map to full titles in any letter case. Other values are
    // split at underscores and capitalised, with a double underscore giving one blank, so
    // "vp_sales" becomes "Vp Sales". A missing or blank value falls back to "Interview Panel".
    const QList<std::tuple<std::optional<QString>, QString, int>> cases{
        {std::nullopt, "Interview Panel", 4},
        {"", "Interview Panel", 4},
        {"  \n", "Interview Panel", 4},
        {"HM", "Hiring Manager", 1},
        {"hM", "Hiring Manager", 1},
        {"ExEc", "Executive", 5},
        {"hiring_manager", "Hiring Manager", 1},
        {"recruiter", "Recruiter", 0},
        {"technical_panel", "Technical Panel", 3},
        {"cross_functional_panel", "Cross Functional Panel", 4},
        {"vp_sales", "Vp Sales", 5},
        {"data__science", "Data Science", 2},
        {"hr", "Hr", 9},
        {"  peer  ", "Peer", 4},
    };
    for (const auto& [raw, title, rank] : cases) {
        EXPECT_EQ(roleTitle(raw), title) << raw.value_or("(none)").toStdString();
        // The rank is taken from the finished title, not from the raw value, so both spellings of
        // the hiring manager reach rank 1. "Hr" shows where an unrecognised title lands: 9, behind
        // the others.
        EXPECT_EQ(roleRank(roleTitle(raw)), rank) << title.toStdString();
    }
}

TEST(JobSections, GroupsAndQuestionsSortAsPlainStrings) {
    // Questions b, d and e all belong to "Interview Panel": one names it, one has no interviewer
    // and one has an empty one. They must end up in a single group.
    const QList<JobQuestion> questions{
        question("a", "panel", "low", "x"),
        question("b", "interview_panel"),
        question("c", "cross_functional_panel"),
        question("d", std::nullopt, "HIGH", "Leadership", "b"),
        question("e", "", "High", "Leadership skills", "a"),
        question("f", "recruiter", "", "z"),
        question("g", "recruiter", "medium", "Zeta"),
        question("h", "recruiter", "medium", "alpha"),
        question("i", "ceo"),
        question("j", "janitor"),
        question("k", "hm"),
    };
    const auto groups = questionGroups(questions);
    QStringList titles;
    for (const auto& g : groups)
        titles.append(g.title);
    // Groups go by rank first, then by title. "Cross Functional Panel" and "Interview Panel" both
    // have rank 4, so the alphabet decides between them.
    EXPECT_EQ(titles, (QStringList{"Recruiter", "Hiring Manager", "Cross Functional Panel",
                                   "Interview Panel", "Panel", "Ceo", "Janitor"}));
    auto order = [](const QuestionRoleGroup& g) {
        QStringList out;
        for (const auto& q : g.questions)
            out.append(q.id);
        return out;
    };
    EXPECT_EQ(order(groups[0]), (QStringList{"g", "h", "f"}))
        << "upper case before lower, then likelihood 2";
    // "Leadership skills" continues "Leadership" with a blank, which sorts before "-".
    EXPECT_EQ(order(groups[3]), (QStringList{"e", "d", "b"}));
    // The sort key is the likelihood as a digit, the theme and the text, joined by hyphens. "LOW"
    // gives 2 whatever its letter case, so a less likely question sorts later, and the rest
    // compares as plain text.
    EXPECT_EQ(questionSortKey(question("x", {}, "LOW", "t", "Why?")), "2-t-Why?");
}

TEST(JobSections, FilterLabelsAndSourceLinks) {
    JobAnalysis a;
    // A strength and a watch-out share one id on purpose, to settle which label wins and whether
    // both items stay listed.
    a.strengths.append(JobStrength{.id = "shared", .label = "Systems design"});
    a.watchouts.append(JobWatchout{.id = "shared", .label = "Never led a team"});
    a.watchouts.append(JobWatchout{.id = "w2", .label = "Short tenure"});
    JobQuestion q1 = question("q1", "hm");
    q1.tests.strengths = {"shared"};
    JobQuestion q2 = question("q2", "hm");
    q2.tests.watchouts = {"w2"};
    JobQuestion q3 = question("q3", "hm");
    a.questions = {q1, q2, q3};

    EXPECT_EQ(filteredQuestions(a, std::nullopt).size(), 3);
    // The filter looks for the id in both lists of a question's tests: "shared" is found among the
    // strengths of q1, and "w2" among the watch-outs of q2. Question q3 tests nothing, so it
    // appears only without a filter.
    EXPECT_EQ(filteredQuestions(a, QString("shared")).size(), 1);
    EXPECT_EQ(filteredQuestions(a, QString("w2")).first().id, "q2");
    EXPECT_TRUE(filteredQuestions(a, QString("nothing")).isEmpty());
    EXPECT_EQ(fitItemLabel(a, "shared"), "Systems design") << "strengths first";
    EXPECT_EQ(fitItemLabel(a, "w2"), "Short tenure");
    // An id that matches no item is returned as its own label.
    EXPECT_EQ(fitItemLabel(a, "gone"), "gone");
    const auto items = fitItems(a);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].id, items[1].id) << "one id, one selection";

    // Just the http and https schemes give a link, in any letter case. Text without a scheme is
    // not completed to a web address, and other schemes give no URL at all.
    const QList<std::pair<QString, bool>> links{
        {"https://example.com/jobs/1", true},
        {"HTTPS://EXAMPLE.COM/a", true},
        {"http://example.com", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"example.com/no-scheme", false},
        {"", false},
        {"ftp://example.com", false},
    };
    for (const auto& [text, opens] : links)
        EXPECT_EQ(sourceURL(text).has_value(), opens) << text.toStdString();
}

// The second line of a linked meeting's row: the words of its summary, not the heading the
// summaries open with.
TEST(JobSections, MeetingRowDetailShowsTheSummarysText) {
    const QDateTime made = QDateTime::fromString("2025-03-01T10:00:00Z", Qt::ISODate);
    // Headings are dropped when body text follows them, including one in the middle. A summary
    // that is nothing but a heading keeps its words, with the blank after the "#" signs still in
    // front. Loose "#" signs inside text go too, and an empty summary falls back to the date.
    const QList<std::pair<QString, QString>> cases{
        {"## Summary\n\nFriday demos were agreed.", "Friday demos were agreed."},
        {"## Summary\n- Friday demos\n- Hiring deferred", "- Friday demos\n- Hiring deferred"},
        {"# Summary\n\nOne.\n\n## Next steps\n\nTwo.", "One.\n\nTwo."},
        {"## Launch recap", " Launch recap"},
        {"## word", " word"},
        {"Plain text with #hashtag", "Plain text with hashtag"},
        {"", DateText::mediumDate(made)},
    };
    for (const auto& [summary, shown] : cases)
        EXPECT_EQ(meetingRowDetail(summary, made), shown) << summary.toStdString();
}

}  // namespace
}  // namespace tessarine::testing
