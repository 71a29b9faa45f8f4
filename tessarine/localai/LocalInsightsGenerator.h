#pragma once

// The private-mode insights engine: one meeting's coaching document written by the model the
// user chose. The filler words are counted here; the model classifies the meeting once and then
// writes the analysis, which is asked a second time, warmer, when its first reply cannot be read.
// Each call stands alone (no state between calls), so runs for different meetings may overlap.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <array>
#include <optional>

#include "shared/InsightsContext.h"
#include "shared/Meeting.h"
#include "shared/MeetingInsights.h"
#include "shared/Person.h"

namespace tessarine {

// Why a run gave no document although every model call answered. It travels wrapped in
// InsightsError's decoding case, which prefixes its description.
enum class LocalInsightsDecodeError { UnparseableAnalysis };
QString description(LocalInsightsDecodeError error);

namespace LocalInsightsGenerator {

inline constexpr int maxOutputTokens = 16000;
// What the reply takes on the engine of this computer, whose fixed context holds the prompt and
// the reply together: the analysis's JSON (held to its schema, without thinking). The transcript
// is cut to leave it.
inline constexpr int ownEngineReplyTokens = 4096;
inline constexpr float classificationTemperature = 0.1f;

struct AnalysisAttempt {
    int number;
    float temperature;
};
// A reply that cannot be read is asked once more, warmer; there is no third attempt.
inline constexpr std::array<AnalysisAttempt, 2> analysisAttempts{{{1, 0.3f}, {2, 0.5f}}};

// The two progress texts, posted as "localAIProgress" under "message".
inline const QString classifyingMessage = QStringLiteral("Reading the meeting to classify it");
inline const QString analyzingMessage = QStringLiteral("Thinking through your coaching points");

// Where an unreadable analysis reply of `attempt` is kept, as received, for the user to send
// us: "Logs/insights-<ID>-analysis-attempt<n>.txt". These files are never deleted.
QString diagnosticFilePath(const QUuid& meetingId, int attempt);

// Throws InsightsError (no transcript; two unreadable analyses) or, unchanged, whatever a model
// call throws (BYOKError, CancelledError, BackendError, ...). Progress is announced only once
// there is a transcript to work on.
QCoro::Task<MeetingInsightsResponse> generate(Meeting meeting, QList<DetectedPerson> people,
                                              std::optional<JobInsightsContext> job,
                                              QString userContext);
// generate, as the JSON object the meeting store keeps in the meeting.
QCoro::Task<QJsonObject> generateDocument(Meeting meeting, QList<DetectedPerson> people,
                                          std::optional<JobInsightsContext> job,
                                          QString userContext);

}  // namespace LocalInsightsGenerator

}  // namespace tessarine
