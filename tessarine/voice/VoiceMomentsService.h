#pragma once

// Starts the backend's chapter voice analysis of one meeting: the user's voice measurements and
// the chapter clips go to the edge function "voice-moments-analyze", which answers once it has
// taken the job. Nothing comes back here: the verdict arrives later in the voice part of the
// meeting's chapter-analysis document, which the meeting store polls. A request built from an
// outdated document is refused by the backend and reported apart (KickoffError), so that the
// store reloads the document instead of failing; every other failure is an InsightsError. The
// service neither retries nor logs.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <memory>
#include <optional>
#include <vector>

#include "shared/AnalysisKickoffs.h"
#include "voice/VoiceClipEncoder.h"
#include "voice/VoiceMeasurements.h"

namespace tessarine {

class BackendClient;

// What a voice-moments pass measured and cut, ready to send.
struct VoiceMomentsPayload {
    VoiceMeasurements measurements;
    std::vector<VoiceClipEncoder::Clip> clips;
};

class VoiceMomentsService {
public:
    // The backend's 409 {"error": "stale_document"}: the request named a "ran_at" that is no
    // longer the meeting's current document.
    using KickoffErrorKind = VoiceMomentsKickoffErrorKind;
    using KickoffError = VoiceMomentsKickoffError;

    explicit VoiceMomentsService(BackendClient& client) : client_(&client) {}
    // On the application's one backend client.
    static VoiceMomentsService& shared();

    // Returns once the backend accepted the job. `ranAt` is the document version the turns and
    // clips were taken from ("ran_at" is left out when there is none). The body is written off
    // the GUI thread. Throws KickoffError or InsightsError; without a signed-in user nothing is
    // sent.
    QCoro::Task<> analyze(QUuid meetingId, std::optional<QString> ranAt,
                          std::shared_ptr<const VoiceMomentsPayload> payload);
    QCoro::Task<> analyze(QUuid meetingId, std::optional<QString> ranAt,
                          VoiceMeasurements measurements,
                          std::vector<VoiceClipEncoder::Clip> clips);

    // The request body {"meetingId", "ran_at", "measurements", "clips"} as JSON text: every key
    // of the records, absent values as null, integers as integers, numbers in their shortest
    // exact form. Throws Error for a number that is not finite, which JSON cannot carry: such a
    // record fails its call rather than go out changed or without its body.
    static QByteArray requestBody(const QUuid& meetingId, const std::optional<QString>& ranAt,
                                  const VoiceMomentsPayload& payload);

private:
    BackendClient* client_;
};

}  // namespace tessarine
