#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/Palette.h"
#include "jobs/Job.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/sections/ChatSuggestions.h"
#include "meetingpage/sections/CoachingTexts.h"
#include "meetingpage/sections/InsightBlocks.h"
#include "meetingpage/sections/InsightCards.h"
#include "meetingpage/sections/MeetingPeople.h"
#include "practice/RoleplayScenario.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {
namespace {

using design::Palette;
using DA = DynamicInsightAssessment;

std::optional<QString> opt(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

MeetingDynamicInsightBlock block(QString id, DA a, std::optional<qint64> score = std::nullopt,
                                 QString title = {}) {
    MeetingDynamicInsightBlock b;
    b.id = id;
    b.title = title.isEmpty() ? id : title;
    b.assessment = a;
    b.score = score;
    return b;
}

Recommendation rec(QString id, qint64 priority, RecommendationStyle style,
                   QString title = u"T"_qs) {
    Recommendation r;
    r.id = id;
    r.priority = priority;
    r.style = style;
    r.title = title;
    return r;
}

Job job(QString title, QString company, JobStatus status = JobStatus::Ready) {
    Job j;
    j.id = QUuid::createUuid();
    j.title = title;
    j.company = company;
    j.status = status;
    return j;
}

DetectedPerson person(QString id, QString name, QStringList aliases = {}) {
    DetectedPerson p;
    p.id = id;
    p.displayName = name;
    p.aliases = aliases;
    return p;
}

// --- Suggested questions ---------------------------------------------------------------

TEST(ChatSuggestions, QuestionsFollowTypeAndRoleExactly) {
    struct Case {
        const char* type;
        const char* role;
        const char* reflection;
        const char* pattern;
    } cases[] = {
        {nullptr, nullptr, "What should I take away from this meeting?",
         "How was my balance of speaking and listening?"},
        {"general", "manager", "What should I take away from this meeting?",
         "How was my balance of speaking and listening?"},
        {"interview", "interviewer", "Did I assess what this role actually needs?",
         "How does this candidate compare to others I've interviewed?"},
        {"interview", "Interviewer", "What was my weakest answer, and how do I make it stronger?",
         "How does this compare to my other interviews?"},
        {"all_hands", "attendee", "What should I take away from this meeting?",
         "What themes keep coming up in these updates?"},
        {"presentation", "presenter", "Did my main message land clearly?",
         "How well did I engage with the audience?"},
        {"all_hands", nullptr, "Did my main message land clearly?",
         "How well did I engage with the audience?"},
        {"customer_meeting", "seller", "What should I take away from this meeting?",
         "How has this account been trending across our meetings?"},
        {"onboarding_call", nullptr, "What should I take away from this meeting?",
         "Do my onboarding calls keep hitting the same snags?"},
        {"research", "researcher", "Did I lead the participant, or stay neutral?",
         "What themes are emerging across my research calls?"},
        {"standup", "facilitator", "Was my update clear and brief enough?",
         "How have my standup updates been trending?"},
        {"brainstorm", "facilitator", "Did I make space for everyone's ideas?",
         "Do our brainstorms actually turn into action?"},
        {"Standup", nullptr, "What should I take away from this meeting?",
         "How was my balance of speaking and listening?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "none");
        EXPECT_EQ(ChatSuggestions::reflectionQuestion(opt(c.type), opt(c.role)),
                  QString::fromUtf8(c.reflection));
        EXPECT_EQ(ChatSuggestions::patternQuestion(opt(c.type), opt(c.role)),
                  QString::fromUtf8(c.pattern));
    }
}

TEST(ChatSuggestions, FollowUpPicksTheWeakestThenPushBackThenJob) {
    MeetingInsightsResponse mixedAndNeeds;
    mixedAndNeeds.dynamicBlocks = {
        block(u"a"_qs, DA::Mixed, 4), block(u"b"_qs, DA::Mixed, 2),
        block(u"c"_qs, DA::NeedsWork, std::nullopt, u"Question Quality"_qs)};
    EXPECT_EQ(ChatSuggestions::followUp(mixedAndNeeds, std::nullopt),
              (MeetingChatSuggestion{
                  u"My question quality was rated \"needs work\". What should I do differently?"_qs,
                  u"chart.bar"_qs}));

    MeetingInsightsResponse scoredWins;
    scoredWins.dynamicBlocks = {block(u"none"_qs, DA::NeedsWork),
                                block(u"Pace"_qs, DA::NeedsWork, 3),
                                block(u"strong"_qs, DA::Strong, 1)};
    EXPECT_TRUE(ChatSuggestions::followUp(scoredWins, std::nullopt)
                    .prompt.startsWith(u"My pace was rated"_qs));

    const QString sixty(60, u'x');
    const QString sixtyOne = QString(57, u'y') + u"zzzz"_qs;
    MeetingInsightsResponse recs;
    recs.recommendations = {rec(u"p"_qs, 1, RecommendationStyle::Positive, u"Nice"_qs),
                            rec(u"g2"_qs, 2, RecommendationStyle::Growth, sixtyOne),
                            rec(u"w1"_qs, 1, RecommendationStyle::Warning, sixty)};
    EXPECT_EQ(ChatSuggestions::followUp(recs, std::nullopt).prompt,
              u"I want to push back on \""_qs + sixty + u"\""_qs);
    recs.recommendations.removeLast();
    EXPECT_EQ(ChatSuggestions::followUp(recs, std::nullopt).prompt,
              u"I want to push back on \""_qs + QString(57, u'y') + u"...\""_qs);
    // A cut never splits a user-perceived character.
    recs.recommendations = {rec(u"e"_qs, 1, RecommendationStyle::Growth,
                                QString(56, u'a') + u"e\u0301"_qs + QString(10, u'b'))};
    EXPECT_EQ(ChatSuggestions::followUp(recs, std::nullopt).prompt,
              u"I want to push back on \""_qs + QString(56, u'a') + u"e\u0301...\""_qs);

    MeetingInsightsResponse emptyTitle;
    emptyTitle.recommendations = {rec(u"g"_qs, 1, RecommendationStyle::Growth, {}),
                                  rec(u"h"_qs, 2, RecommendationStyle::Growth, u"Has a title"_qs)};
    EXPECT_EQ(ChatSuggestions::followUp(emptyTitle, job(u"  "_qs, u"Acme"_qs)),
              (MeetingChatSuggestion{
                  u"How does this meeting affect my fit for the Untitled role role at Acme?"_qs,
                  u"briefcase"_qs}));
    MeetingInsightsResponse onlyPositive;
    onlyPositive.recommendations = {rec(u"p"_qs, 1, RecommendationStyle::Neutral)};
    EXPECT_EQ(ChatSuggestions::followUp(onlyPositive, std::nullopt),
              (MeetingChatSuggestion{u"I want to push back on one of the recommendations"_qs,
                                     u"hand.raised"_qs}));
}

TEST(ChatSuggestions, MeetingTypeWinsOverTheDocumentAndDemoHasNoBar) {
    Meeting m;
    MeetingInsightsResponse doc;
    doc.meetingType = u"interview"_qs;
    doc.meetingRole = u"interviewer"_qs;
    auto three = ChatSuggestions::forMeeting(m, doc, std::nullopt);
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3);
    EXPECT_EQ((*three)[0], (MeetingChatSuggestion{u"Did I assess what this role actually needs?"_qs,
                                                  u"lightbulb"_qs}));
    EXPECT_EQ((*three)[2].icon, u"rectangle.stack"_qs);
    m.meetingType = u"standup"_qs;
    EXPECT_EQ(ChatSuggestions::forMeeting(m, doc, std::nullopt)->first().prompt,
              u"Was my update clear and brief enough?"_qs);
    m.source = u"demo"_qs;
    EXPECT_FALSE(ChatSuggestions::forMeeting(m, doc, std::nullopt));
}

// --- People --------------------------------------------------------------------------------

TEST(MeetingPeople, AddingAndRemovingHandAddedAddresses) {
    bool refused = false;
    EXPECT_FALSE(MeetingPeople::addingPerson(QStringList{u"Ann@Example.com"_qs},
                                             u"ann@example.com"_qs, &refused));
    EXPECT_FALSE(refused);
    EXPECT_FALSE(MeetingPeople::addingPerson(std::nullopt, u"Ann Smith"_qs, &refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(MeetingPeople::addingPerson(QStringList{u"b@x.io"_qs}, u"Ann <ANN@x.io>"_qs),
              (QStringList{u"b@x.io"_qs, u"ann@x.io"_qs}));

    EXPECT_EQ(MeetingPeople::removingPerson(QStringList{u"A@x.io"_qs, u"b@x.io"_qs, u"a@X.io"_qs},
                                            u"a@x.io"_qs),
              QStringList{u"b@x.io"_qs});
    EXPECT_EQ(MeetingPeople::removingPerson(std::nullopt, u"a@x.io"_qs), QStringList());

    Meeting m;
    m.attendees = QStringList{u"Ann <ann@x.io>"_qs};
    m.manualPersonEmails = QStringList{u"ANN@x.io"_qs};
    const QList<DetectedPerson> people{person(u"ann@x.io"_qs, u"Ann"_qs)};
    const auto shown = MeetingPeople::matchedPeople(m, people);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(MeetingPeople::removableIds(m).contains(shown[0].id.toLower()));
    m.manualPersonEmails = MeetingPeople::removingPerson(m.manualPersonEmails, u"ann@x.io"_qs);
    EXPECT_EQ(MeetingPeople::matchedPeople(m, people).size(), 1);  // still an attendee
    EXPECT_TRUE(MeetingPeople::removableIds(m).isEmpty());
}

TEST(MeetingPeople, OtherAttendeesByNameWithoutKnownOwnAndGroupAddresses) {
    Meeting m;
    m.attendees = QStringList{u"\"Dana Reyes\" <dana@x.io>"_qs,
                              u"  Bob@X.io\r\n"_qs,
                              u"me@x.io"_qs,
                              u"Ann <ann@x.io>"_qs,
                              u"Alias Person <alias@x.io>"_qs,
                              u"team@x.io"_qs,
                              u"noreply@x.io"_qs,
                              u"Other Name <DANA@x.io>"_qs,
                              u"   "_qs,
                              u"Carol"_qs,
                              u"carol"_qs,
                              u"<eve@x.io>"_qs,
                              u"<>"_qs,
                              u"'Quoted' <q@x.io>"_qs};
    const QList<DetectedPerson> matched{person(u"ann@x.io"_qs, u"Ann"_qs, {u"Al <ALIAS@x.io>"_qs})};
    EXPECT_EQ(MeetingPeople::otherAttendees(m, matched, MeetingAnalysis{}, u"Me@X.io"_qs),
              (QStringList{u"Dana Reyes"_qs, u"bob@x.io"_qs, u"Carol"_qs, u"eve@x.io"_qs, u"<>"_qs,
                           u"Quoted"_qs}));

    Meeting none;
    MeetingAnalysis analysis;
    analysis.attendees = QList<CanonicalText>{CanonicalText(u"Zed <zed@x.io>"_qs)};
    EXPECT_EQ(MeetingPeople::otherAttendees(none, {}, analysis, std::nullopt),
              QStringList{u"Zed"_qs});
    none.attendees = QStringList();
    EXPECT_EQ(MeetingPeople::otherAttendees(none, {}, analysis, std::nullopt),
              QStringList{u"Zed"_qs});
}

TEST(MeetingPeople, PickerSearchSortAndReturn) {
    QList<DetectedPerson> people;
    for (int i = 0; i < 10; ++i)
        people << person(u"p%1@x.io"_qs.arg(i), u"Person %1"_qs.arg(9 - i));
    people << person(u"Plain Name"_qs, u"Aaron"_qs)
           << person(u"zoe@x.io"_qs, u"zoe"_qs, {u"Zed"_qs}) << person(u"ann@x.io"_qs, u"Ann"_qs)
           << person(u"anna@x.io"_qs, u"Anna"_qs);

    auto all = MeetingPeople::assignResults(people, {}, {});
    ASSERT_EQ(all.size(), 8);
    EXPECT_EQ(all[0].displayName, u"Ann"_qs);
    EXPECT_EQ(all[2].displayName, u"Person 0"_qs);
    EXPECT_EQ(MeetingPeople::assignResults(people, {}, u"  "_qs).size(), 8);
    EXPECT_EQ(MeetingPeople::assignResults(people, {}, u"aaron"_qs).size(), 0);  // no e-mail id
    EXPECT_EQ(MeetingPeople::assignResults(people, {}, u" zED "_qs).size(), 1);  // alias only
    EXPECT_EQ(MeetingPeople::assignResults(people, {u"ANN@x.io"_qs}, u"ann"_qs).size(),
              2);  // exact exclusion
    EXPECT_EQ(MeetingPeople::assignResults(people, {u"ann@x.io"_qs}, u"ann"_qs).size(), 1);

    const auto anns = MeetingPeople::assignResults(people, {}, u"ann"_qs);
    EXPECT_EQ(MeetingPeople::assignSubmit(anns, u"ANNA"_qs)->id, u"anna@x.io"_qs);
    EXPECT_EQ(MeetingPeople::assignSubmit(anns, u"an"_qs)->id, u"ann@x.io"_qs);
    EXPECT_FALSE(MeetingPeople::assignSubmit({}, u"x"_qs));
    EXPECT_EQ(MeetingPeople::assignEmptyText({}), u"No more people to add"_qs);
    EXPECT_EQ(MeetingPeople::assignEmptyText(u" "_qs), u"No matches"_qs);

    EXPECT_EQ(MeetingPeople::linkableJobs({job(u"A"_qs, {}), job(u"B"_qs, {}, JobStatus::Archived)})
                  .size(),
              1);
}

TEST(MeetingPeople, DetailsPopoverPickerInitialsAndJobLabels) {
    QList<DetectedPerson> people;
    for (int i = 0; i < 8; ++i)
        people << person(u"p%1@x.io"_qs.arg(i), u"Bo %1"_qs.arg(i));
    people << person(u"zed@x.io"_qs, u"bo"_qs) << person(u"ann@x.io"_qs, u"Ann"_qs)
           << person(u"Plain"_qs, u"Bo"_qs);
    const auto bo =
        MeetingPeople::assignResults(people, {}, u" BO "_qs, MeetingPeople::detailsSearch);
    ASSERT_EQ(bo.size(), 6) << "the popover offers six";
    EXPECT_EQ(bo[0].id, u"zed@x.io") << "the exact name first, though it sorts last";
    EXPECT_EQ(bo[1].id, u"p0@x.io");
    // The present ids come lower-cased and match any case of a candidate's id.
    people << person(u"Mixed@X.io"_qs, u"Mia"_qs);
    EXPECT_TRUE(MeetingPeople::assignResults(people, {u"mixed@x.io"_qs}, u"mia"_qs,
                                             MeetingPeople::detailsSearch)
                    .isEmpty());
    EXPECT_EQ(MeetingPeople::assignResults(people, {u"mixed@x.io"_qs}, u"mia"_qs).size(), 1)
        << "the row's rule is exact";

    EXPECT_EQ(MeetingPeople::detailsEmptyText(u"\t Jo Q \t"_qs),
              u"No one in People matches \u201CJo Q\u201D.");
    EXPECT_EQ(MeetingPeople::detailsEmptyText(u"  "_qs),
              u"Everyone in People is already in this meeting.");

    const struct {
        const char16_t* attendee;
        const char16_t* initials;
    } initials[] = {{u"ann lee", u"AL"},
                    {u"ann", u"A"},
                    {u"ann.lee@x.io", u"AL"},
                    {u"bob@corp.io", u"BC"},
                    {u" .@ ", u""},
                    {u"", u""},
                    {u"e\u0301mile zola", u"E\u0301Z"},
                    {u"ann  b c", u"AB"}};
    for (const auto& c : initials)
        EXPECT_EQ(MeetingPeople::attendeeInitials(QString::fromUtf16(c.attendee)),
                  QString::fromUtf16(c.initials))
            << QString::fromUtf16(c.attendee).toStdString();

    Job j = job(u"Designer"_qs, u"  Acme  "_qs);
    EXPECT_EQ(MeetingPeople::jobLabel(j), u"Acme");
    j.company = u" "_qs;
    EXPECT_EQ(MeetingPeople::jobLabel(j), u"Designer");
    j.title = u" "_qs;
    EXPECT_EQ(MeetingPeople::jobLabel(j), u"Untitled role");
}

TEST(MeetingPeople, DetailsHeaderDateTimeAndMinutes) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QTimeZone utc = QTimeZone::utc();
    Meeting m;
    m.createdAt = QDateTime(QDate(2025, 3, 4), QTime(15, 5), utc);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const struct {
        double duration;
        const char16_t* text;
    } cases[] = {{0, u"Tue, Mar 4 · 3:05 PM"},
                 {-60, u"Tue, Mar 4 · 3:05 PM"},
                 {29, u"Tue, Mar 4 · 3:05 PM"},
                 {30, u"Tue, Mar 4 · 3:05 PM · 1 min"},
                 {89, u"Tue, Mar 4 · 3:05 PM · 1 min"},
                 {90, u"Tue, Mar 4 · 3:05 PM · 2 min"},
                 {3600, u"Tue, Mar 4 · 3:05 PM · 60 min"},
                 {qQNaN(), u"Tue, Mar 4 · 3:05 PM"},
                 {1e300, u"Tue, Mar 4 · 3:05 PM"}};
    for (const auto& c : cases)
        EXPECT_EQ(MeetingPageChaptered::detailsHeader(m, c.duration, us, utc),
                  QString::fromUtf16(c.text))
            << c.duration;
    m.scheduledStart = QDateTime(QDate(2025, 3, 7), QTime(9, 0), utc);
    EXPECT_EQ(MeetingPageChaptered::detailsHeader(m, 0, us, utc), u"Fri, Mar 7 · 9:00 AM")
        << "the planned start wins";
    QLocale::setDefault(QLocale::c());
}

// --- Insights ------------------------------------------------------------------------------

MeetingInsightsResponse fullDocument() {
    MeetingInsightsResponse d;
    d.recommendations = {rec(u"r1"_qs, 2, RecommendationStyle::Growth),
                         rec(u"r2"_qs, 1, RecommendationStyle::Growth),
                         rec(u"r3"_qs, 2, RecommendationStyle::Growth)};
    d.dynamicBlocks = {block(u"d1"_qs, DA::Mixed, 3), block(u"d2"_qs, DA::NotApplicable)};
    d.fillerWords = FillerWordsAnalysis{};
    d.fillerWords->assessment = FillerWordAssessment::Moderate;
    d.meetingClose = MeetingCloseAnalysis{};
    return d;
}

TEST(InsightBlocks, CardsInResolvedOrderWithPillsAndScores) {
    const auto cards = InsightBlocks::cards(fullDocument());
    QStringList labels;
    for (const auto& c : cards)
        labels << c.label;
    EXPECT_EQ(labels, (QStringList{u"Recommendations"_qs, u"d1"_qs, u"d2"_qs, u"Filler Words"_qs,
                                   u"Meeting Close"_qs}));
    EXPECT_EQ(cards[1].scoreText, u"3/5"_qs);
    EXPECT_TRUE(cards[2].scoreText.isEmpty());
    EXPECT_EQ(*cards[2].pill,
              (InsightBlocks::Pill{u"N/A"_qs, Palette::neutral(), Palette::sand()}));
    EXPECT_EQ(*cards[3].pill,
              (InsightBlocks::Pill{u"Moderate"_qs, Palette::caution(), Palette::amberTint()}));
    EXPECT_FALSE(cards[0].pill);

    QStringList order;
    for (const auto& r : InsightBlocks::sortedRecommendations(fullDocument()))
        order << r.id;
    EXPECT_EQ(order, (QStringList{u"r2"_qs, u"r1"_qs, u"r3"_qs}));

    // Descriptors of the document itself: missing content and unknown types give nothing.
    MeetingInsightsResponse own;
    own.blocks = QList<InsightBlockDescriptor>{{u"recs"_qs, u"recommendations"_qs, u"Recs"_qs, 0},
                                               {u"nope"_qs, u"dynamicAnalysis"_qs, u"Gone"_qs, 1},
                                               {u"f"_qs, u"fillerWords"_qs, u"F"_qs, 2},
                                               {u"x"_qs, u"somethingNew"_qs, u"X"_qs, 3}};
    EXPECT_TRUE(InsightBlocks::cards(own).isEmpty());
    own.recommendations = {rec(u"r"_qs, 1, RecommendationStyle::Neutral)};
    ASSERT_EQ(InsightBlocks::cards(own).size(), 1);
    EXPECT_EQ(InsightBlocks::cards(own)[0].id, u"recs"_qs);  // so it starts closed

    // A NUL written into a label does not cut it short on the card or in the strip.
    MeetingInsightsResponse nul;
    const QString written = u"Question"_qs + QChar(0) + u" quality"_qs;
    nul.blocks = QList<InsightBlockDescriptor>{{u"q"_qs, u"dynamicAnalysis"_qs, written, 0},
                                               {u"f"_qs, u"fillerWords"_qs, u"F"_qs, 1}};
    nul.dynamicBlocks = {block(u"q"_qs, DA::Strong)};
    nul.fillerWords = FillerWordsAnalysis{};
    EXPECT_EQ(InsightBlocks::cards(nul)[0].label, u"Question quality"_qs);
    EXPECT_EQ((*InsightBlocks::strip(nul))[0].title, u"Question quality"_qs);
}

TEST(InsightBlocks, StripSelectionAndLimits) {
    auto ids = [](const std::optional<QList<InsightBlocks::Cell>>& cells) {
        QStringList out;
        if (cells)
            for (const auto& c : *cells)
                out << c.title;
        return out;
    };
    MeetingInsightsResponse five;
    for (int i = 1; i <= 5; ++i)
        five.dynamicBlocks << block(u"b%1"_qs.arg(i), DA::Strong);
    five.fillerWords = FillerWordsAnalysis{};
    five.agendaSetting = AgendaSettingAnalysis{};
    five.meetingClose = MeetingCloseAnalysis{};
    EXPECT_EQ(ids(InsightBlocks::strip(five)),
              (QStringList{u"b1"_qs, u"b2"_qs, u"b3"_qs, u"Filler Words"_qs}));

    MeetingInsightsResponse one;
    one.dynamicBlocks = {block(u"b"_qs, DA::Strong)};
    one.recommendations = {rec(u"r"_qs, 1, RecommendationStyle::Neutral)};
    EXPECT_FALSE(InsightBlocks::strip(one));
    MeetingInsightsResponse two;
    two.fillerWords = FillerWordsAnalysis{};
    two.agendaSetting = AgendaSettingAnalysis{};
    const auto cells = InsightBlocks::strip(two);
    EXPECT_EQ(ids(cells), (QStringList{u"Filler Words"_qs, u"Agenda"_qs}));
    EXPECT_EQ((*cells)[1].symbol, u"list.clipboard"_qs);
    // Counted on descriptors: one of two names an absent section, so one cell shows.
    MeetingInsightsResponse own;
    own.blocks = QList<InsightBlockDescriptor>{{u"f"_qs, u"fillerWords"_qs, u"F"_qs, 0},
                                               {u"a"_qs, u"agendaSetting"_qs, u"A"_qs, 1}};
    own.fillerWords = FillerWordsAnalysis{};
    EXPECT_EQ(ids(InsightBlocks::strip(own)), QStringList{u"Filler Words"_qs});
}

TEST(InsightBlocks, BodyAndHeaderActionByStatus) {
    using B = InsightBlocks::Body;
    using H = InsightBlocks::HeaderAction;
    struct Case {
        InsightsStatus status;
        bool transcript, document, streaming;
        B body;
        H action;
    } cases[] = {
        {InsightsStatus::Pending, true, false, true, B::WaitingForSummary, H::None},
        {InsightsStatus::Pending, true, false, false, B::Empty, H::Generate},
        {InsightsStatus::Pending, false, false, true, B::Empty, H::None},
        {InsightsStatus::Analyzing, true, false, false, B::Analyzing, H::None},
        {InsightsStatus::Ready, true, true, false, B::Ready, H::None},
        {InsightsStatus::Ready, true, false, false, B::Empty, H::Generate},
        {InsightsStatus::Failed, true, false, false, B::Failed, H::Retry},
        {InsightsStatus::Failed, false, false, false, B::Failed, H::None},
    };
    for (const Case& c : cases) {
        Meeting m;
        m.insightsStatus = c.status;
        if (c.transcript)
            m.transcript = u"hello"_qs;
        SCOPED_TRACE(toString(c.status).toStdString());
        EXPECT_EQ(InsightBlocks::body(m, c.document, c.streaming), c.body);
        EXPECT_EQ(InsightBlocks::headerAction(m, c.document, c.streaming), c.action);
    }
}

TEST(InsightBlocks, ColoursAndTimes) {
    EXPECT_EQ(InsightBlocks::tint(Palette::critical()), Palette::dangerTint());
    EXPECT_EQ(InsightBlocks::tint(QColor(Qt::red)), Palette::sand());
    EXPECT_EQ(InsightBlocks::nextStepColors(DA::Strong).background, Palette::positiveTint());
    EXPECT_EQ(InsightBlocks::nextStepColors(DA::NotApplicable).arrow, Palette::neutral());
    EXPECT_EQ(InsightBlocks::pill(CloseAssessment::Abrupt).foreground, Palette::critical());
}

TEST(InsightCards, FillerWordsFiguresAreTheDocumentsAndEveryRowKeepsItsOrder) {
    FillerWordsAnalysis f;
    f.totalCount = 7;
    f.comparisonNote = u"<img src=http://127.0.0.1/x.png> above average"_qs;
    for (double t : {95.2, 3.0, std::nan("")})
        f.instances << FillerWordInstance{u"same"_qs, u"um"_qs, t, u"so um yes"_qs};
    const std::pair<double, const char*> rates[] = {
        {3.46, "3.5"}, {0, "0.0"}, {12, "12.0"}, {std::nan(""), "0.0"}, {INFINITY, "0.0"}};
    for (const auto& [rate, text] : rates) {
        f.countPerMinute = rate;
        const QVariantMap card = InsightCards::fillerWords(f);
        EXPECT_EQ(card[u"perMinute"_qs].toString(), QString::fromLatin1(text)) << rate;
        EXPECT_EQ(card[u"total"_qs].toString(), u"7"_qs) << "not the list's length";
        EXPECT_EQ(card[u"note"_qs].toString(), f.comparisonNote);
        const QVariantList rows = card[u"instances"_qs].toList();
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(card[u"times"_qs].toList().size(), 3);
        EXPECT_EQ(rows[0].toMap()[u"timeLabel"_qs].toString(), u"1:35"_qs);
        EXPECT_EQ(rows[1].toMap()[u"timeLabel"_qs].toString(), u"0:03"_qs);
        EXPECT_EQ(rows[2].toMap()[u"timeLabel"_qs].toString(), u"0:00"_qs);
    }
}

TEST(InsightCards, RecommendationAgendaAndCloseValues) {
    const struct {
        RecommendationStyle style;
        QColor accent;
        std::optional<double> timestamp;
        std::optional<RecommendationActionType> action;
        bool hasMoment;
    } recs[] = {
        {RecommendationStyle::Positive, Palette::success(), 65, RecommendationActionType::Play,
         true},
        {RecommendationStyle::Growth, Palette::link(), 65, RecommendationActionType::None, false},
        {RecommendationStyle::Neutral, Palette::neutral(), 65, std::nullopt, false},
        {RecommendationStyle::Warning, Palette::warning(), std::nullopt,
         RecommendationActionType::Play, false},
    };
    for (const auto& c : recs) {
        Recommendation r;
        r.style = c.style;
        r.timestamp = c.timestamp;
        r.actionType = c.action;
        const QVariantMap card = InsightCards::recommendation(r);
        EXPECT_EQ(card[u"accent"_qs].value<QColor>(), c.accent) << toString(c.style).toStdString();
        EXPECT_EQ(card[u"hasMoment"_qs].toBool(), c.hasMoment) << toString(c.style).toStdString();
        EXPECT_EQ(card[u"actionLabel"_qs].toString(), QString());
    }

    AgendaSettingAnalysis agenda;
    EXPECT_FALSE(InsightCards::agendaSetting(agenda)[u"moment"_qs].isValid());
    for (const auto& [clarity, text] : {std::pair{AgendaClarity::Clear, "Clear"},
                                        {AgendaClarity::Implicit, "Implicit"},
                                        {AgendaClarity::None, "None"}}) {
        agenda.agendaMoment = AgendaMoment{95.2, u"Let's cover <b>three</b> things."_qs, clarity};
        const QVariantMap m = InsightCards::agendaSetting(agenda)[u"moment"_qs].toMap();
        EXPECT_EQ(m[u"clarity"_qs].toString(), QString::fromLatin1(text));
        EXPECT_EQ(m[u"timeLabel"_qs].toString(), u"1:35"_qs);
        EXPECT_EQ(m[u"quote"_qs].toString(), u"\u201CLet's cover <b>three</b> things.\u201D"_qs);
    }

    MeetingCloseAnalysis close;
    close.hadActionItems = true;  // the flag and the list are shown independently
    QVariantMap card = InsightCards::meetingClose(close);
    const QVariantList flags = card[u"flags"_qs].toList();
    ASSERT_EQ(flags.size(), 3);
    EXPECT_EQ(flags[0].toMap()[u"label"_qs].toString(), u"Summary"_qs);
    EXPECT_FALSE(flags[0].toMap()[u"done"_qs].toBool());
    EXPECT_TRUE(flags[1].toMap()[u"done"_qs].toBool());
    EXPECT_TRUE(card[u"actionItems"_qs].toList().isEmpty());
    EXPECT_FALSE(card[u"closeMoment"_qs].isValid());
    close.closeMoment = CloseMoment{4500, u"Thanks all"_qs};
    close.actionItems = {{u"a"_qs, u"Send the deck"_qs, 89.9}, {u"a"_qs, u"Book a room"_qs, 1e308}};
    card = InsightCards::meetingClose(close);
    EXPECT_EQ(card[u"closeMoment"_qs].toMap()[u"timeLabel"_qs].toString(), u"75:00"_qs);
    const QVariantList items = card[u"actionItems"_qs].toList();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toMap()[u"text"_qs].toString(), u"\u2022 Send the deck"_qs);
    EXPECT_EQ(items[0].toMap()[u"timeLabel"_qs].toString(), u"1:29"_qs);
    EXPECT_EQ(items[1].toMap()[u"timeLabel"_qs].toString(), u"0:00"_qs);
}

TEST(InsightCards, TranscriptRowsKeepOrderAndNameTheSpeaker) {
    using S = TranscriptSegment::Speaker;
    const QList<TranscriptSegment> segments = {
        TranscriptSegment::make(S::Them, u"<img src=http://127.0.0.1/x.png>"_qs, 61.7, 65),
        TranscriptSegment::make(S::Me, u"Hi"_qs, 0, 4.2),
        TranscriptSegment::make(S::Me, u"Later"_qs, 3725, 3700),
        TranscriptSegment::make(S::Them, u"Odd"_qs, std::nan(""), 1e308),
    };
    const QVariantList plain = transcriptRows(segments);
    ASSERT_EQ(plain.size(), 4);
    const char* labels[] = {"1:01", "0:00", "62:05", "0:00"};
    const char* sides[] = {"Them", "Me", "Me", "Them"};
    for (int i = 0; i < 4; ++i) {
        const QVariantMap row = plain[i].toMap();
        EXPECT_EQ(row[u"timeLabel"_qs].toString(), QString::fromLatin1(labels[i])) << i;
        EXPECT_EQ(row[u"speaker"_qs].toString(), QString::fromLatin1(sides[i])) << i;
        EXPECT_EQ(row[u"isMe"_qs].toBool(), segments[i].speaker == S::Me) << i;
        EXPECT_EQ(row[u"text"_qs].toString(), segments[i].text) << "verbatim";
        EXPECT_EQ(row[u"id"_qs].toString(), segments[i].id.toString(QUuid::WithoutBraces));
    }
    // A name function's answer is shown even when empty; the side stays the segment's.
    const QVariantList named = transcriptRows(segments, [](const TranscriptSegment& s) {
        return s.speaker == S::Me ? QString() : u"Dana"_qs;
    });
    EXPECT_EQ(named[0].toMap()[u"speaker"_qs].toString(), u"Dana"_qs);
    EXPECT_EQ(named[1].toMap()[u"speaker"_qs].toString(), QString());
    EXPECT_TRUE(named[1].toMap()[u"isMe"_qs].toBool());
}

// --- Voice, practice, banner, notices and the ask hand-off -----------------------------------

TEST(CoachingTexts, VoiceVerdictsScopeAndStates) {
    const std::pair<qint64, const char*> scores[] = {{80, "Strong"}, {79, "Solid"},
                                                     {65, "Solid"},  {64, "Mixed"},
                                                     {50, "Mixed"},  {49, "Needs work"}};
    for (const auto& [s, word] : scores)
        EXPECT_EQ(VoiceDelivery::verdict(s)->word, QString::fromUtf8(word)) << s;
    EXPECT_EQ(VoiceDelivery::verdict(50)->background, Palette::sand());
    EXPECT_FALSE(VoiceDelivery::verdict(std::nullopt));
    EXPECT_EQ(
        VoiceDelivery::scopeLine(1),
        u"Coaching on the 1 moment where your delivery mattered most — not the whole call"_qs);
    EXPECT_EQ(
        VoiceDelivery::scopeLine(4),
        u"Coaching on the 4 moments where your delivery mattered most — not the whole call"_qs);
    EXPECT_EQ(VoiceDelivery::scopeLine(0),
              u"Coaching on the moments where your delivery mattered most — not the whole call"_qs);

    using VB = VoiceDelivery::Body;
    Meeting m;
    m.voiceAnalysisStatus = InsightsStatus::Analyzing;
    EXPECT_EQ(VoiceDelivery::body(false, true, m, false), VB::Unavailable);
    EXPECT_EQ(VoiceDelivery::action(false, true, false), VoiceDelivery::Action::Running);
    EXPECT_EQ(VoiceDelivery::action(false, false, true), VoiceDelivery::Action::None);
    m.voiceAnalysisStatus = InsightsStatus::Pending;
    EXPECT_EQ(VoiceDelivery::body(true, false, m, true),
              VB::Invitation);  // a document not ready is not shown
    m.voiceAnalysisStatus = InsightsStatus::Failed;
    EXPECT_EQ(VoiceDelivery::body(true, false, m, true), VB::Failed);
    EXPECT_EQ(VoiceDelivery::action(true, false, true), VoiceDelivery::Action::Reanalyze);
    m.voiceAnalysisStatus = InsightsStatus::Ready;
    EXPECT_EQ(VoiceDelivery::body(true, false, m, true), VB::Results);
}

TEST(CoachingTexts, RetryKindScenariosNoticeAndAskTexts) {
    Meeting m;
    EXPECT_EQ(MeetingPageDeleteRetry::retryKindFor(m),
              MeetingPageDeleteRetry::RetryKind::Transcription);
    m.timestampedTranscript = QList<TranscriptSegment>{TranscriptSegment{}};
    EXPECT_EQ(MeetingPageDeleteRetry::retryKindFor(m), MeetingPageDeleteRetry::RetryKind::Summary);
    m.sourceAudioFileNames = QStringList();
    EXPECT_EQ(MeetingPageDeleteRetry::retryKindFor(m), MeetingPageDeleteRetry::RetryKind::Summary);
    m.sourceAudioFileNames = QStringList{u"mic.wav"_qs};
    EXPECT_EQ(MeetingPageDeleteRetry::retryKindFor(m),
              MeetingPageDeleteRetry::RetryKind::Transcription);

    const QUuid meetingId = QUuid::createUuid();
    RoleplayScenario s;
    EXPECT_FALSE(PracticeScenarios::isFrom(s, meetingId));
    s.sourceContext = ScenarioSourceContext{};
    EXPECT_FALSE(PracticeScenarios::isFrom(s, meetingId));
    s.sourceContext->meetingId = meetingId;
    EXPECT_TRUE(PracticeScenarios::isFrom(s, meetingId));
    EXPECT_EQ(PracticeScenarios::sessionCountText(1), u"1 session"_qs);
    EXPECT_EQ(PracticeScenarios::sessionCountText(3), u"3 sessions"_qs);
    EXPECT_EQ(PracticeScenarios::sessionCountText(0), QString());

    EXPECT_EQ(privateModeNoticeMessage(u"Practice scenarios"_qs),
              u"Practice scenarios runs in the cloud and cannot see meetings stored on this "
              u"computer. Turn off Private Mode in Settings to use it on future meetings."_qs);
    EXPECT_TRUE(privateModeNoticeMessage(u"Voice delivery analysis"_qs)
                    .startsWith(u"Voice delivery analysis runs in"_qs));

    const QString hostile = u"Q3 \"plan\" & ?#/=+% $(rm -rf ~)\nnext"_qs;
    EXPECT_EQ(AskAboutMeeting::chatMessage(hostile, u"Jan 5, 2026"_qs, u"Why?"_qs),
              u"About my meeting \""_qs + hostile + u"\" from Jan 5, 2026: Why?"_qs);
    EXPECT_EQ(AskAboutMeeting::chatMessage({}, u"D"_qs, u"Q"_qs),
              u"About my meeting \"\" from D: Q"_qs);
    EXPECT_EQ(AskAboutMeeting::localPromptText(u"T"_qs, u"D"_qs, u"Q"_qs),
              u"Using my Tessarine meeting archive, answer about the meeting \"T\" from D: Q"_qs);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Meeting dated;
    dated.createdAt = QDateTime(QDate(2026, 1, 5), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(AskAboutMeeting::dateText(dated), u"Jan 5, 2026"_qs);
    dated.scheduledStart = QDateTime(QDate(2026, 2, 7), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(AskAboutMeeting::dateText(dated), u"Feb 7, 2026"_qs);
}

}  // namespace
}  // namespace tessarine
