#pragma once

// The stand-in's recording functions: "transcription-realtime-file" (a base64 WAV in, timed
// text segments out: one per loud stretch of the audio, so tests can check where it was
// placed; in local runs, sentences of talk), "meeting-summarize" and "meeting-title". Every call
// needs a signed-in user.

#include <QJsonObject>
#include <QList>
#include <QString>

#include "LocalBackend.h"

namespace tessarine::localbackend {

// One transcription request that reached the function (faulted ones do not).
struct TranscriptionCall {
    QString sessionId;
    QString speaker;
    double offsetSeconds = 0;
    double sampleRate = 0;
    int channels = 0;
    double audioSeconds = 0;
    qint64 receivedMs = 0;  // on a steady clock
    qint64 answeredMs = 0;
};

class RecordingFunctions {
public:
    // Registers the three functions on `backend`, which must not outlive this object's use.
    explicit RecordingFunctions(LocalBackend& backend);

    // How long each transcription answer takes, to let requests overlap.
    int transcriptionLatencyMs = 0;
    // Local runs (`make run`): transcripts read like speech of the recording's length (see
    // AnalysisFunctions::localRun). Off in tests, which keep their own fixed answers.
    bool localRun = false;
    // What a local run hears in `seconds` of speech starting at `at`: about a line of meeting
    // talk, with a filler word, for every three seconds or part of them.
    static QString spokenText(double at, double seconds);
    // A stretch is loud where 10-ms windows have a root mean square above this.
    float loudness = 0.01f;

    const QList<TranscriptionCall>& transcriptionCalls() const { return calls_; }
    // The most transcription requests that were open at one moment.
    int maxConcurrentTranscriptions() const;
    const QList<QJsonObject>& summaryRequests() const { return summaries_; }
    const QList<QJsonObject>& titleRequests() const { return titles_; }

private:
    Response transcribe(const FunctionRequest& request);
    Response summarize(const FunctionRequest& request);
    Response title(const FunctionRequest& request);

    QList<TranscriptionCall> calls_;
    QList<QJsonObject> summaries_;
    QList<QJsonObject> titles_;
};

}  // namespace tessarine::localbackend
