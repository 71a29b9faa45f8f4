/*
 * Builds the ask bar's three suggestions from a meeting, its insights and its linked job.
 * forMeeting() settles the type and role first, passes them to two lookups that share pick() over
 * fixed tables, and puts the result of followUp() between the two answers. followUp() walks down a
 * ladder of sources and returns at the first that yields a question. Apart from the tables, which
 * are built on first use and then only read, nothing is kept between calls.
 */
#include "meetingpage/sections/ChatSuggestions.h"

#include "foundation/Text.h"
#include "jobs/Job.h"
#include "shared/Meeting.h"
#include "shared/MeetingInsights.h"
#include "shared/MeetingValues.h"

namespace tessarine::ChatSuggestions {
namespace {

// One row of a question table: the types it covers, the role that changes it (empty: none),
// the question for that role and the question otherwise.
struct Row {
    QStringList types;
    QString role;
    QString forRole;
    QString otherwise;
};

// The first row that lists the type decides, so a type placed in two rows would only get the
// earlier one. For an interview, the role interviewer gives the row's forRole, while another role
// or none gives otherwise. The fallback serves a missing type and a type that no row lists.
QString pick(const QList<Row>& table, const QString& fallback, const std::optional<QString>& type,
             const std::optional<QString>& role) {
    if (!type)
        return fallback;
    for (const Row& row : table) {
        if (!row.types.contains(*type))
            continue;
        // A row without a role leaves forRole empty, so the row's role is tested first: even a
        // meeting role that is an empty string then gets otherwise and not an empty question.
        if (!row.role.isEmpty() && role && *role == row.role)
            return row.forRole;
        return row.otherwise;
    }
    return fallback;
}

const QString kTakeaway = QStringLiteral("What should I take away from this meeting?");

// In a row that names a role, otherwise serves the other participants and also an unknown role. It
// must therefore be filled in each row; where the row has no role it is the only text used.
const QList<Row>& reflectionTable() {
    static const QList<Row> rows{
        {{MeetingType::interview},
         MeetingRole::interviewer,
         u"Did I assess what this role actually needs?"_qs,
         u"What was my weakest answer, and how do I make it stronger?"_qs},
        {{MeetingType::oneOnOne},
         MeetingRole::manager,
         u"Did I coach here, or just hand out answers?"_qs,
         u"Did I advocate for myself enough?"_qs},
        {{MeetingType::standup}, {}, {}, u"Was my update clear and brief enough?"_qs},
        {{MeetingType::weeklyTeamMeeting},
         MeetingRole::facilitator,
         u"Did I keep this meeting focused and on track?"_qs,
         u"Did I contribute enough in this meeting?"_qs},
        {{MeetingType::allHands, MeetingType::presentation},
         MeetingRole::attendee,
         kTakeaway,
         u"Did my main message land clearly?"_qs},
        {{MeetingType::salesCall},
         MeetingRole::prospect,
         u"Did I ask the right questions before committing?"_qs,
         u"What objections did I leave unaddressed?"_qs},
        {{MeetingType::customerMeeting},
         MeetingRole::accountOwner,
         u"What risks to this account did I miss?"_qs,
         kTakeaway},
        {{MeetingType::pipelineReview},
         MeetingRole::reviewer,
         u"Did I pressure-test these deals enough?"_qs,
         u"How credible were my deal assessments?"_qs},
        {{MeetingType::onboardingCall},
         MeetingRole::onboarder,
         u"Did I set this customer up to succeed?"_qs,
         kTakeaway},
        {{MeetingType::research},
         MeetingRole::researcher,
         u"Did I lead the participant, or stay neutral?"_qs,
         kTakeaway},
        {{MeetingType::brainstorm},
         MeetingRole::facilitator,
         u"Did I make space for everyone's ideas?"_qs,
         u"How could I have pitched my ideas better?"_qs},
    };
    return rows;
}

// The types covered are the same as in reflectionTable(), so a new type needs a row in both or it
// gets the fallback question in one of them. Only the interview row and the all-hands and
// presentation row differ by role.
const QList<Row>& patternTable() {
    static const QList<Row> rows{
        {{MeetingType::interview},
         MeetingRole::interviewer,
         u"How does this candidate compare to others I've interviewed?"_qs,
         u"How does this compare to my other interviews?"_qs},
        {{MeetingType::salesCall}, {}, {}, u"How does this compare to my other sales calls?"_qs},
        {{MeetingType::oneOnOne}, {}, {}, u"How have my one on ones been trending?"_qs},
        {{MeetingType::standup}, {}, {}, u"How have my standup updates been trending?"_qs},
        {{MeetingType::weeklyTeamMeeting},
         {},
         {},
         u"Do the same topics keep coming up in our team meetings?"_qs},
        {{MeetingType::allHands, MeetingType::presentation},
         MeetingRole::attendee,
         u"What themes keep coming up in these updates?"_qs,
         u"How well did I engage with the audience?"_qs},
        {{MeetingType::customerMeeting},
         {},
         {},
         u"How has this account been trending across our meetings?"_qs},
        {{MeetingType::pipelineReview},
         {},
         {},
         u"Which deals keep slipping review after review?"_qs},
        {{MeetingType::onboardingCall},
         {},
         {},
         u"Do my onboarding calls keep hitting the same snags?"_qs},
        {{MeetingType::research}, {}, {}, u"What themes are emerging across my research calls?"_qs},
        {{MeetingType::brainstorm}, {}, {}, u"Do our brainstorms actually turn into action?"_qs},
    };
    return rows;
}

// needsWork before mixed; then a lower score, a block with a score before one without.
bool weaker(const MeetingDynamicInsightBlock& a, const MeetingDynamicInsightBlock& b) {
    const bool aNeeds = a.assessment == DynamicInsightAssessment::NeedsWork;
    const bool bNeeds = b.assessment == DynamicInsightAssessment::NeedsWork;
    if (aNeeds != bNeeds)
        return aNeeds;
    if (a.score.has_value() != b.score.has_value())
        return a.score.has_value();
    // Here both blocks have a score or both lack one. Equal scores and two missing ones give
    // false, so followUp() keeps the block it met first.
    return a.score && *a.score < *b.score;
}

}  // namespace

QString reflectionQuestion(const std::optional<QString>& type, const std::optional<QString>& role) {
    return pick(reflectionTable(), kTakeaway, type, role);
}

QString patternQuestion(const std::optional<QString>& type, const std::optional<QString>& role) {
    return pick(patternTable(), u"How was my balance of speaking and listening?"_qs, type, role);
}

MeetingChatSuggestion followUp(const std::optional<MeetingInsightsResponse>& insights,
                               const std::optional<Job>& job) {
    // Insights with neither a fitting block nor a usable recommendation don't end the search:
    // control falls through to the job and then to the generic question.
    if (insights) {
        const MeetingDynamicInsightBlock* chosen = nullptr;
        for (const auto& block : insights->dynamicBlocks) {
            if (block.assessment != DynamicInsightAssessment::NeedsWork &&
                block.assessment != DynamicInsightAssessment::Mixed)
                continue;
            // One pass keeps the weakest block so far. Of mixed with 1, needs-work with 4 and
            // needs-work without a score, the needs-work block with 4 is chosen.
            if (!chosen || weaker(block, *chosen))
                chosen = &block;
        }
        if (chosen) {
            return {u"My "_qs + chosen->title.toLower() + u" was rated \""_qs +
                        label(chosen->assessment).toLower() +
                        u"\". What should I do differently?"_qs,
                    u"chart.bar"_qs};
        }
        const Recommendation* pushBack = nullptr;
        for (const auto& r : insights->recommendations) {
            if (r.style != RecommendationStyle::Growth && r.style != RecommendationStyle::Warning)
                continue;
            // The smallest priority number wins, and the strict comparison keeps the earlier one
            // on a tie: priorities 2, 1, 1 choose the second.
            if (!pushBack || r.priority < pushBack->priority)
                pushBack = &r;
        }
        // Only the chosen recommendation is tried; if its title is empty, the job comes next, not
        // another recommendation.
        if (pushBack && !pushBack->title.isEmpty()) {
            QString title = pushBack->title;
            // A title of up to 60 graphemes stays whole. A longer one is cut to 57, so that with
            // the three dots it comes to 60.
            if (firstGraphemes(title, 60) != title)
                title = firstGraphemes(title, 57) + u"..."_qs;
            return {u"I want to push back on \""_qs + title + u"\""_qs, u"hand.raised"_qs};
        }
    }
    if (job) {
        return {u"How does this meeting affect my fit for the "_qs + job->displayTitle() +
                    u" role at "_qs + job->displayCompany() + u"?"_qs,
                u"briefcase"_qs};
    }
    return {u"I want to push back on one of the recommendations"_qs, u"hand.raised"_qs};
}

std::optional<QList<MeetingChatSuggestion>> forMeeting(
    const Meeting& meeting, const std::optional<MeetingInsightsResponse>& insights,
    const std::optional<Job>& job) {
    if (meeting.source == demoMeetingSource)
        return std::nullopt;
    // The meeting's own value wins over the one in the insights. Type and role are settled
    // separately, so one may come from the meeting and the other from the insights.
    const auto type = meeting.meetingType ? meeting.meetingType
                                          : (insights ? insights->meetingType : std::nullopt);
    const auto role = meeting.meetingRole ? meeting.meetingRole
                                          : (insights ? insights->meetingRole : std::nullopt);
    return QList<MeetingChatSuggestion>{{reflectionQuestion(type, role), u"lightbulb"_qs},
                                        followUp(insights, job),
                                        {patternQuestion(type, role), u"rectangle.stack"_qs}};
}

}  // namespace tessarine::ChatSuggestions
