#pragma once

// The insights document of a meeting: the coaching analysis kept under the meeting record's key
// "insights" (camelCase keys inside the snake_case record). Three optional fixed sections
// (filler words, agenda setting, meeting close), recommendations, the meeting type and the
// user's role, dynamic blocks, and the optional list of block descriptors that orders the cards
// of the meeting page. Immutable values; a new analysis replaces the whole document.
//
// Decoding is strict: a wrong type, a missing required key or an enumeration string outside
// its table fails the whole document (the one allowance: a dynamic block's assessment outside
// its table reads as "mixed"). Keys that are not listed are ignored at every level.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tessarine {

struct Meeting;

enum class FillerWordAssessment { Low, Moderate, High, Excessive };
enum class AgendaClarity { Clear, Implicit, None };
enum class AgendaAssessment { Strong, Present, Weak, Missing };
enum class CloseAssessment { Strong, Adequate, Weak, Abrupt };
enum class RecommendationType { Tip, Pattern, Progress, Affirmation, GoalCheck, Insight };
enum class RecommendationStyle { Positive, Growth, Neutral, Warning };
enum class RecommendationActionType { Play, None };
enum class DynamicInsightAssessment { Strong, Solid, Mixed, NeedsWork, NotApplicable };

// Raw values (the JSON form) and display labels. fromString matches exactly, case-sensitively,
// and gives nothing for any other text: fromString<AgendaClarity>(u"clear").
QString toString(FillerWordAssessment value);
QString toString(AgendaClarity value);
QString toString(AgendaAssessment value);
QString toString(CloseAssessment value);
QString toString(RecommendationType value);
QString toString(RecommendationStyle value);
QString toString(RecommendationActionType value);
QString toString(DynamicInsightAssessment value);
template <typename E>
std::optional<E> fromString(QStringView raw);
QString label(FillerWordAssessment value);      // "Low" ... "Excessive"
QString label(AgendaAssessment value);          // "Strong" ... "Missing"
QString label(CloseAssessment value);           // "Strong" ... "Abrupt"
QString label(DynamicInsightAssessment value);  // ... "Needs Work", "N/A"

struct FillerWordInstance {
    QString id;
    QString word;
    double timestamp = 0;  // seconds from the start of the recording
    QString surroundingText;
    bool operator==(const FillerWordInstance&) const = default;
};

struct FillerWordsAnalysis {
    qint64 totalCount = 0;
    double countPerMinute = 0;
    QList<FillerWordInstance> instances;
    FillerWordAssessment assessment = FillerWordAssessment::Low;
    QString comparisonNote;
    bool operator==(const FillerWordsAnalysis&) const = default;
};

struct AgendaMoment {
    double timestamp = 0;
    QString text;
    AgendaClarity clarity = AgendaClarity::None;
    bool operator==(const AgendaMoment&) const = default;
};

struct AgendaSettingAnalysis {
    bool hadAgenda = false;
    std::optional<AgendaMoment> agendaMoment;
    AgendaAssessment assessment = AgendaAssessment::Missing;
    QString suggestion;
    bool operator==(const AgendaSettingAnalysis&) const = default;
};

struct CloseMoment {
    double timestamp = 0;
    QString text;
    bool operator==(const CloseMoment&) const = default;
};

struct ActionItem {
    QString id;
    QString text;
    double timestamp = 0;
    bool operator==(const ActionItem&) const = default;
};

struct MeetingCloseAnalysis {
    bool hadSummary = false;
    bool hadActionItems = false;
    bool hadNextSteps = false;
    std::optional<CloseMoment> closeMoment;
    QList<ActionItem> actionItems;
    CloseAssessment assessment = CloseAssessment::Abrupt;
    QString suggestion;
    bool operator==(const MeetingCloseAnalysis&) const = default;
};

struct Recommendation {
    QString id;
    RecommendationType type = RecommendationType::Tip;
    qint64 priority = 1;  // 1 ranks highest; any integer
    QString title;
    QString body;
    std::optional<QString> icon;  // a symbol name such as "lightbulb"
    RecommendationStyle style = RecommendationStyle::Neutral;
    std::optional<double> timestamp;
    std::optional<QString> actionLabel;
    std::optional<RecommendationActionType> actionType;  // absent and None both offer nothing
    bool operator==(const Recommendation&) const = default;
};

struct DynamicInsightEvidence {
    double timestamp = 0;
    QString quote;
    QString takeaway;
    // Whole seconds (toward zero), "-", the quote, "-", the takeaway.
    QString id() const;
    bool operator==(const DynamicInsightEvidence&) const = default;
};

struct MeetingDynamicInsightBlock {
    QString id;
    QString title;
    DynamicInsightAssessment assessment = DynamicInsightAssessment::Mixed;
    std::optional<qint64> score;  // out of 5, shown as "n/5"; not range-checked
    QString summary;
    QList<DynamicInsightEvidence> evidence;
    QString nextStep;
    bool operator==(const MeetingDynamicInsightBlock&) const = default;
};

// One card of the meeting page's insight section and its place.
struct InsightBlockDescriptor {
    QString id;    // for a dynamic-analysis card, the dynamic block's id
    QString type;  // one of InsightBlockType
    QString label;
    qint64 order = 0;  // smallest first
    bool operator==(const InsightBlockDescriptor&) const = default;
};

namespace InsightBlockType {
inline const QString fillerWords = QStringLiteral("fillerWords");
inline const QString agendaSetting = QStringLiteral("agendaSetting");
inline const QString meetingClose = QStringLiteral("meetingClose");
inline const QString recommendations = QStringLiteral("recommendations");
inline const QString dynamicAnalysis = QStringLiteral("dynamicAnalysis");
}  // namespace InsightBlockType

namespace MeetingType {
inline const QString general = QStringLiteral("general");
inline const QString interview = QStringLiteral("interview");
inline const QString standup = QStringLiteral("standup");
inline const QString oneOnOne = QStringLiteral("one_on_one");
inline const QString weeklyTeamMeeting = QStringLiteral("weekly_team_meeting");
inline const QString allHands = QStringLiteral("all_hands");
inline const QString salesCall = QStringLiteral("sales_call");
inline const QString customerMeeting = QStringLiteral("customer_meeting");
inline const QString pipelineReview = QStringLiteral("pipeline_review");
inline const QString onboardingCall = QStringLiteral("onboarding_call");
inline const QString research = QStringLiteral("research");
inline const QString presentation = QStringLiteral("presentation");
inline const QString brainstorm = QStringLiteral("brainstorm");
}  // namespace MeetingType

namespace MeetingRole {
inline const QString interviewer = QStringLiteral("interviewer");
inline const QString interviewee = QStringLiteral("interviewee");
inline const QString manager = QStringLiteral("manager");
inline const QString report = QStringLiteral("report");
inline const QString facilitator = QStringLiteral("facilitator");
inline const QString participant = QStringLiteral("participant");
inline const QString presenter = QStringLiteral("presenter");
inline const QString attendee = QStringLiteral("attendee");
inline const QString seller = QStringLiteral("seller");
inline const QString prospect = QStringLiteral("prospect");
inline const QString accountOwner = QStringLiteral("account_owner");
inline const QString customer = QStringLiteral("customer");
inline const QString reviewer = QStringLiteral("reviewer");
inline const QString onboarder = QStringLiteral("onboarder");
inline const QString researcher = QStringLiteral("researcher");
}  // namespace MeetingRole

struct MeetingInsightsResponse {
    std::optional<FillerWordsAnalysis> fillerWords;
    std::optional<AgendaSettingAnalysis> agendaSetting;
    std::optional<MeetingCloseAnalysis> meetingClose;
    QList<Recommendation> recommendations;
    std::optional<QString> meetingType;  // as a rule a MeetingType value; others pass through
    std::optional<QString> meetingRole;
    // An absent list and an empty one resolve alike but are written differently.
    std::optional<QList<InsightBlockDescriptor>> blocks;
    QList<MeetingDynamicInsightBlock> dynamicBlocks;

    // Throws DecodingError naming the first key that breaks the rules.
    static MeetingInsightsResponse fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // The cards of the meeting page in order: the stored descriptors sorted by order (stable),
    // or, without any, the ones the document's content gives.
    QList<InsightBlockDescriptor> resolvedBlocks() const;

    bool operator==(const MeetingInsightsResponse&) const = default;
};

namespace MeetingInsights {
// The meeting's document, typed. A stored document that does not decode counts as none, without
// a report; the record keeps the raw document, so a later save never erases what could not be
// read.
std::optional<MeetingInsightsResponse> of(const Meeting& meeting);
}  // namespace MeetingInsights

}  // namespace tessarine
