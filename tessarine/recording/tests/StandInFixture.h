#pragma once

// The recording tests that talk to the hosted backend: the local stand-in with its recording
// functions, a signed-in client, and the crash reporter and analytics kept for inspection.

#include <QJsonDocument>

#include "BackendFixture.h"
#include "RecordingFunctions.h"
#include "platform/CrashReporter.h"

namespace tessarine::testing {

class StandInTest : public BackendTest, public AnalyticsRecording {
public:
    static inline const QString transcriptionPath =
        QStringLiteral("/functions/v1/transcription-realtime-file");

protected:
    void SetUp() override {
        BackendTest::SetUp();
        functions = std::make_unique<localbackend::RecordingFunctions>(*backend);
        signIn(*client);
        backend->clearRequests();
        CrashReporter::start({});
        startRecordingAnalytics();
    }
    void TearDown() override {
        stopRecordingAnalytics();
        CrashReporter::close();
        BackendTest::TearDown();
    }

    static localbackend::Fault transcriptionFault(localbackend::Fault::Kind kind,
                                                  localbackend::Response response = {},
                                                  int times = 1) {
        return localbackend::Fault("POST", transcriptionPath, kind, std::move(response), 0, times);
    }
    // The transcription requests received so far (faulted ones included).
    qsizetype transcriptionRequests() const {
        qsizetype n = 0;
        for (const auto& r : backend->requests())
            n += r.path == transcriptionPath;
        return n;
    }

    std::unique_ptr<localbackend::RecordingFunctions> functions;
};

}  // namespace tessarine::testing
