/*
 * Builds two fixed, already analysed sample jobs and hands them out as one in-memory list. Control
 * runs from jobs() to installDate(), which settles a start date in the user defaults, and on to
 * buildJobs(), which gives that date to job1 and job2. Each of these fills a JobAnalysis first,
 * then writes a markdown brief that reuses its question texts and item ids, and last packs both
 * into a Job whose dates count back from the start date. The list, the date and the id set are
 * function-local statics, made at first use and then shared by every caller.
 */
#include "jobs/DemoJobs.h"

#include "foundation/UserDefaults.h"

namespace tessarine::DemoJobs {

namespace {

// Feeds the brief's heading, the company field and the text of q4 in job1, so the three cannot
// drift apart. employer2 does the same for the heading and company of job2.
const QString employer1 = QStringLiteral("Tollgate Payments");
const QString employer2 = QStringLiteral("Cinder AI");

// N days before `date` on the current calendar, at the same time of day.
QDateTime daysBefore(const QDateTime& date, int days) {
    return date.addDays(-days);
}

// The aggregate is filled by position, in the order in which JobStrength declares its fields. The
// first four arguments are all strings, so swapping two of them would still compile. The anchor
// always ends up as a present optional, even if an empty string is passed.
JobStrength strength(QString id, QString label, QString reasoning, QString anchor,
                     QStringList questions) {
    return JobStrength{std::move(id), std::move(label), std::move(reasoning), std::move(anchor),
                       std::move(questions)};
}

// Flattens the nested JobQuestionTests into two trailing lists: `strengths` and `watchouts` hold
// item ids such as "s1" and "w1", not labels. As in strength(), the order of the fields must
// follow the struct.
JobQuestion question(QString id, QString theme, QString interviewer, QString likelihood,
                     QString text, QString anchor, QStringList strengths, QStringList watchouts) {
    return JobQuestion{std::move(id),
                       std::move(theme),
                       std::move(interviewer),
                       std::move(likelihood),
                       std::move(text),
                       std::move(anchor),
                       JobQuestionTests{std::move(strengths), std::move(watchouts)}};
}

QString questionItem(const QString& id, const QString& text) {
    // "q1" and "Why?" give "- **{#q1} Why?**". Both values go into one arg() call, which
    // substitutes them in a single pass, so a "%1" or "%2" inside the question text stays as it
    // is; two chained calls would replace it.
    return QStringLiteral("- **{#%1} %2**").arg(id, text);
}

Job job1(const QDateTime& install) {
    // Each anchor text is used twice, for the strength and for the question that tests it (s1 with
    // q1, s2 with q2), and is held in a variable so that both carry identical text.
    const QString s1Anchor = QStringLiteral(
        "Align engineering, design, and business partners around platform priorities.");
    const QString s2Anchor =
        QStringLiteral("Own strategy for platform investments that unlock product teams.");
    JobAnalysis a;
    // The trailing lists name questions that are only added further down, so an id changed there
    // must be changed here too. Ids are unique within one job only: job2 uses the same "s1", "w1"
    // and "q1" again.
    a.strengths = {
        strength("s1", "Cross-functional driver",
                 "The role will reward stories where the user created alignment across PM, design, "
                 "and engineering without flattening tradeoffs.",
                 s1Anchor, {"q1", "q3"}),
        strength("s2", "Systems thinker",
                 "Platform roles need a candidate who can connect technical architecture to user "
                 "and business outcomes.",
                 s2Anchor, {"q2", "q4"}),
    };
    a.watchouts = {
        JobWatchout{"w1",
                    "Payments domain depth",
                    "If the user's background is not payments-heavy, the interview may test ramp "
                    "speed and judgment under domain constraints.",
                    QStringLiteral("Experience with payments infrastructure preferred."),
                    {"q4"},
                    QStringLiteral("Show your ramp process: map the system, identify irreversible "
                                   "constraints, and partner tightly with domain experts.")}};
    // Kept in a variable because it is assembled from the employer's name and is needed both in
    // the analysis and in the brief.
    const QString q4 =
        QStringLiteral(
            "What would you ask in your first 30 days to understand platform leverage at ") +
        employer1 + u'?';
    // The order counts: the brief below picks texts by index while it writes the ids as literals,
    // so index 0 must stay q1, 1 must stay q2 and 2 must stay q3. Inserting a question in front
    // would put the wrong text beside an id.
    a.questions = {
        question("q1", "leadership", "hiring_manager", "high",
                 "Tell me about a time you aligned multiple function leads on a platform roadmap.",
                 s1Anchor, {"s1"}, {}),
        question("q2", "product_judgment", "panel", "high",
                 "How do you decide whether to invest in internal platform quality versus external "
                 "customer-facing features?",
                 s2Anchor, {"s2"}, {}),
        question(
            "q3", "metrics", "hiring_manager", "medium",
            "Describe a time you made a technical platform investment measurable to executives.",
            "Define and communicate business impact.", {"s1", "s2"}, {}),
        question("q4", "ramp", "recruiter", "medium", q4,
                 "Ramp quickly into payments and platform systems.", {"s2"}, {"w1"}),
    };
    const QString title = QStringLiteral("Senior PM, Platform");
    // Each entry becomes one markdown block, and the join below puts a blank line between blocks.
    // Items of one list share an entry and are parted by a single newline, which keeps them
    // together as one list. The "{#...}" marks repeat the ids of the analysis items, so they have
    // to change together.
    const QStringList blocks{
        QStringLiteral("# ") + title + QStringLiteral(" - ") + employer1,
        QStringLiteral("## Role Brief {#role-brief}"),
        QStringLiteral(
            "This role is asking for a product leader who can turn platform complexity into clear "
            "priorities for engineering, design, and business stakeholders. The strongest signal "
            "in the JD is not generic product execution; it is the ability to make infrastructure "
            "work legible, sequenced, and tied to business outcomes."),
        QStringLiteral("## Fit Map {#fit-map}"),
        QStringLiteral("### Strengths"),
        QStringLiteral(
            "- **Cross-functional driver {#s1}** - lean into examples where you aligned "
            "engineering, design, and go-to-market partners around a contested roadmap.\n"
            "- **Systems thinker {#s2}** - use stories that show you can reason across "
            "reliability, developer experience, and customer impact."),
        QStringLiteral("### Watch-outs"),
        QStringLiteral(
            "- **Payments domain depth {#w1}** - be ready to explain how you ramp on regulated or "
            "domain-heavy systems without pretending to know details you have not owned."),
        QStringLiteral("## Interview Model {#interview-model}"),
        QStringLiteral("### Leadership"),
        questionItem("q1", a.questions[0].text) + u'\n' + questionItem("q2", a.questions[1].text),
        QStringLiteral("### Product Judgment"),
        questionItem("q3", a.questions[2].text) + u'\n' + questionItem("q4", q4),
        QStringLiteral("## Sources"),
        QStringLiteral(
            "Demo source layer only. A real analysis will cite current URLs from web research."),
    };
    // Filled by position in the field order of Job, so a field added in the middle of that struct
    // shifts everything after it. Notes and analysed meetings stay empty, and the version is 1.
    // The last three dates are analysed, created and updated: with an install date of 10 March
    // they are 9, 8 and 9 March, so creation comes before analysis. The id must also be listed in
    // ids().
    return Job{QUuid(QStringLiteral("10000000-0000-0000-0000-000000000001")),
               demoUserId(),
               title,
               employer1,
               QStringLiteral("Demo job description for a senior platform product role."),
               JobStatus::Ready,
               blocks.join(QStringLiteral("\n\n")),
               a,
               QString(),
               {},
               1,
               daysBefore(install, 1),
               daysBefore(install, 2),
               daysBefore(install, 1)};
}

// Follows the same steps as job1, with its own texts and with dates one day earlier.
Job job2(const QDateTime& install) {
    const QString s1Anchor =
        QStringLiteral("Lead teams through ambiguous product and technical work.");
    // This anchor belongs to s2 and q1, and the one above to s1 and q2, so the pairing is crossed
    // compared with job1.
    const QString s2Anchor = QStringLiteral("Coach and grow senior engineers.");
    JobAnalysis a;
    a.strengths = {
        strength("s1", "Calm operating cadence",
                 "The user should show they can create reliability and focus in ambiguous work.",
                 s1Anchor, {"q2", "q4"}),
        strength("s2", "Coaching senior talent",
                 "The role will likely probe whether the user can manage strong, independent "
                 "engineers without micromanaging.",
                 s2Anchor, {"q1", "q3"}),
    };
    a.watchouts = {
        JobWatchout{"w1",
                    "AI safety domain specificity",
                    "The user may need to prove they can operate in a domain where research "
                    "constraints and product tradeoffs are tightly coupled.",
                    QStringLiteral("Work with research and safety-oriented teams."),
                    {"q3", "q4"},
                    QStringLiteral("Emphasize how you learn domain constraints by identifying "
                                   "expert partners, reading primary artifacts, and translating "
                                   "uncertainty into explicit operating assumptions.")}};
    // The cross references run both ways and must be kept in step: s1 lists q2 and q4, and those
    // two name s1 in their tests; s2 pairs with q1 and q3 in the same way, and w1 with q3 and q4.
    a.questions = {
        question("q1", "management", "hiring_manager", "high",
                 "Tell me about a senior engineer who was underperforming in a subtle way.",
                 s2Anchor, {"s2"}, {}),
        question("q2", "execution", "panel", "high",
                 "How do you maintain urgency without creating thrash?", s1Anchor, {"s1"}, {}),
        question(
            "q3", "technical_leadership", "technical_panel", "medium",
            "How do you partner with a staff engineer when you disagree on technical direction?",
            "Partner with technical leaders.", {"s2"}, {"w1"}),
        question("q4", "team_design", "cross_functional_panel", "medium",
                 "What conditions let a high-performing engineering team do its best work?",
                 "Build an environment for focused, high-quality work.", {"s1"}, {"w1"}),
    };
    const QString title = QStringLiteral("Engineering Manager");
    // Question texts are read from the analysis by index, here for all four, so the list above
    // needs at least four entries in the order q1 to q4.
    const QStringList blocks{
        QStringLiteral("# ") + title + QStringLiteral(" - ") + employer2,
        QStringLiteral("## Role Brief {#role-brief}"),
        QStringLiteral(
            "This role appears to value manager judgment in ambiguous, high-talent environments: "
            "hiring, coaching senior engineers, setting technical direction with staff-level "
            "partners, and protecting execution quality as the team scales."),
        QStringLiteral("## Fit Map {#fit-map}"),
        QStringLiteral("### Strengths"),
        QStringLiteral("- **Calm operating cadence {#s1}** - lead with examples where you made "
                       "ambiguous execution predictable without adding heavy process.\n"
                       "- **Coaching senior talent {#s2}** - prepare stories about helping "
                       "experienced engineers sharpen ownership, communication, or scope."),
        QStringLiteral("### Watch-outs"),
        QStringLiteral("- **AI safety domain specificity {#w1}** - acknowledge the learning curve "
                       "and show how you partner with research-heavy or domain-expert teams."),
        QStringLiteral("## Interview Model {#interview-model}"),
        QStringLiteral("### Management"),
        questionItem("q1", a.questions[0].text) + u'\n' + questionItem("q2", a.questions[1].text),
        QStringLiteral("### Technical Leadership"),
        questionItem("q3", a.questions[2].text) + u'\n' + questionItem("q4", a.questions[3].text),
    };
    // With an install date of 10 March this job is created on 7 March and analysed and updated on
    // 8 March. Each date lies one day before that of job1, so sorting by any of them gives a
    // definite order.
    return Job{QUuid(QStringLiteral("10000000-0000-0000-0000-000000000002")),
               demoUserId(),
               title,
               employer2,
               QStringLiteral("Demo job description for an engineering manager role."),
               JobStatus::Ready,
               blocks.join(QStringLiteral("\n\n")),
               a,
               QString(),
               {},
               1,
               daysBefore(install, 2),
               daysBefore(install, 3),
               daysBefore(install, 2)};
}

}  // namespace

// Both jobs carry this one fixed id as their owner, so it does not depend on who is signed in.
QUuid demoUserId() {
    return QUuid(QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

QDateTime installDate() {
    // The lambda runs once, under the lock that C++ puts around the initialisation of a local
    // static, so threads racing on the first call all get one date. A later change to the stored
    // value is not seen until the next launch.
    static const QDateTime date = [] {
        UserDefaults& defaults = UserDefaults::standard();
        if (const auto stored = defaults.date(installDateKey))
            return *stored;
        const QDateTime now = QDateTime::currentDateTime();
        // Stored before it is returned, so that the next launch takes the branch above and the
        // jobs keep their dates. The clock is read just once, which makes the stored and the
        // returned date the same moment.
        defaults.set(installDateKey, now);
        return now;
    }();
    return date;
}

// Depends on its argument alone and neither reads nor writes the defaults, so equal dates give
// equal jobs. The more recently dated job comes first.
QList<Job> buildJobs(const QDateTime& install) {
    return {job1(install), job2(install)};
}

const QList<Job>& jobs() {
    // The first call may write to the user defaults, through installDate(). The reference stays
    // valid for the rest of the run, and callers share the one list.
    static const QList<Job> all = buildJobs(installDate());
    return all;
}

const QSet<QUuid>& ids() {
    // Repeats the id literals of job1 and job2 instead of collecting them from jobs(), so a
    // membership test neither builds the jobs nor touches the defaults. A job added or renumbered
    // above must be entered here as well.
    static const QSet<QUuid> set{QUuid(QStringLiteral("10000000-0000-0000-0000-000000000001")),
                                 QUuid(QStringLiteral("10000000-0000-0000-0000-000000000002"))};
    return set;
}

}  // namespace tessarine::DemoJobs
