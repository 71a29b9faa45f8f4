#pragma once

// The stand-in's voice functions over the meetings of its own tables:
// - "voice-moments-analyze" takes the measurements and chapter clips of a meeting's voice pass,
//   refuses a request made for another document than the meeting's current one (409
//   "stale_document", checked against the document's "ran_at"), marks the document's voice part
//   "analyzing" and, when the run finishes (at once for local runs, else when the test says),
//   writes a voice part made from the request: the measured level series, floor and track flag, a
//   line per chapter, and markers at the measured turns (the longest pause, the fastest turn, an
//   overlap, a ghost) with chips of their values;
// - "voice-moments-select" answers moments of the user's own turns (or what the test sets);
// - "voice-analyze" checks that every clip is a WAV file of a selected moment and fills the
//   meeting's "voice_analysis" with a verdict per moment and "voice_analysis_status" "ready".

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class VoiceFunctions {
public:
    // Registers the three functions on `backend`, which must not outlive this object's use.
    explicit VoiceFunctions(LocalBackend& backend);

    // Local runs: a voice-moments run finishes as soon as it starts.
    bool finishAtOnce = false;
    // What "voice-moments-select" answers; none: moments made from the meeting's own turns.
    std::optional<QJsonArray> selectedMoments;

    // Ends the running voice-moments run of a meeting with the voice part made from its request;
    // false when none runs or the meeting's row or document is gone.
    bool finishVoiceMoments(const QString& meetingId);
    // The voice part a run writes from its request and the document it was made for.
    static QJsonObject voicePart(const QJsonObject& request, const QJsonObject& document);

private:
    Response analyzeChapters(const FunctionRequest& request);
    Response select(const FunctionRequest& request);
    Response analyzeMoments(const FunctionRequest& request);

    LocalBackend& backend_;
    QHash<QString, QJsonObject> running_;  // lower-case meeting id → the run's request
};

}  // namespace tessarine::localbackend
