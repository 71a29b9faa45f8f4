#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "platform/CrashReporter.h"

using namespace tessarine;

namespace {

enum class SampleErrorKind { serverError };
using SampleError = KindError<SampleErrorKind>;

std::vector<QJsonObject> readRecords() {
    std::vector<QJsonObject> records;
    QFile file(CrashReporter::reportsFile());
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        records.push_back(doc.object());
    }
    return records;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARINE_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TESSARINE_UNDER_ASAN)
#define TESSARINE_UNDER_ASAN 1
#endif

// Forks and lets the child die of `signal`; true when it ended the way a crash should: by that
// signal, handed on after the report was written. Under AddressSanitizer the signal goes on to
// its handler, which ends the process with a failure status instead.
bool crashInChild(int signal) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe work happens in the child: the crash itself.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (signal == SIGABRT)
            abort();
        raise(signal);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
#ifdef TESSARINE_UNDER_ASAN
    if (WIFEXITED(status))
        return WEXITSTATUS(status) != 0;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

class CrashReporting : public ::testing::Test {
protected:
    void TearDown() override { CrashReporter::close(); }
    tessarine::testing::TempDataRoot root;
};

}  // namespace

TEST_F(CrashReporting, NothingIsKeptBeforeStart) {
    CrashReporter::addBreadcrumb({CrashReporter::Level::Info, "recording.audio", "debug", "x", {}});
    EXPECT_TRUE(CrashReporter::captureMessage("too early").isEmpty());
    EXPECT_TRUE(CrashReporter::captureError(std::runtime_error("too early")).isEmpty());
    EXPECT_FALSE(QFile::exists(CrashReporter::reportsFile()));
}

TEST_F(CrashReporting, KeepsErrorsAndMessagesWithContextAndBreadcrumbsAsPrivateJsonLines) {
    CrashReporter::start({});
    CrashReporter::addBreadcrumb({CrashReporter::Level::Info,
                                  "recording.audio",
                                  "debug",
                                  "start_requested",
                                  {{"source", "manual"}}});
    const QString messageId = CrashReporter::captureMessage(
        "startRecording returned without starting", "recording_start",
        {{"source", "manual"}, {"status", "Starting…"}, {"is_starting", false}},
        CrashReporter::Level::Warning);
    const QString errorId = CrashReporter::captureError(
        SampleError(SampleErrorKind::serverError, "Server error (HTTP 500)"));
    CrashReporter::captureError(std::make_exception_ptr(std::runtime_error("disk full")),
                                "recording_audio_finalization", {{"mic_file_bytes", 1024}});

    const auto records = readRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(QFileInfo(CrashReporter::reportsFile()).permissions(), kOwnerOnly);

    const QJsonObject& message = records[0];
    EXPECT_EQ(message.value("event_id").toString(), messageId);
    EXPECT_EQ(messageId.size(), 32);
    EXPECT_EQ(message.value("level").toString(), "warning");
    EXPECT_TRUE(json::parseIso8601(message.value("timestamp").toString()).has_value());
    EXPECT_EQ(message.value("message").toObject().value("formatted").toString(),
              "startRecording returned without starting");
    const QJsonObject context =
        message.value("contexts").toObject().value("recording_start").toObject();
    EXPECT_EQ(context.value("source").toString(), "manual");
    EXPECT_EQ(context.value("is_starting").toBool(true), false);
    const QJsonArray crumbs = message.value("breadcrumbs").toObject().value("values").toArray();
    ASSERT_EQ(crumbs.size(), 1);
    EXPECT_EQ(crumbs[0].toObject().value("category").toString(), "recording.audio");
    EXPECT_EQ(crumbs[0].toObject().value("type").toString(), "debug");
    EXPECT_EQ(crumbs[0].toObject().value("message").toString(), "start_requested");
    EXPECT_EQ(crumbs[0].toObject().value("data").toObject().value("source").toString(), "manual");

    const QJsonObject error = records[1];
    EXPECT_EQ(error.value("event_id").toString(), errorId);
    EXPECT_EQ(error.value("level").toString(), "error");
    const QJsonObject exception =
        error.value("exception").toObject().value("values").toArray()[0].toObject();
    EXPECT_TRUE(exception.value("type").toString().contains("KindError"));
    EXPECT_EQ(exception.value("value").toString(), "Server error (HTTP 500)");

    const QJsonObject thrown =
        records[2].value("exception").toObject().value("values").toArray()[0].toObject();
    EXPECT_EQ(thrown.value("type").toString(), "std::runtime_error");
    EXPECT_EQ(thrown.value("value").toString(), "disk full");
    EXPECT_EQ(records[2]
                  .value("contexts")
                  .toObject()
                  .value("recording_audio_finalization")
                  .toObject()
                  .value("mic_file_bytes")
                  .toInt(),
              1024);
}

TEST_F(CrashReporting, KeepsNoSecretsOrTranscriptText) {
    CrashReporter::start({});
    const QString jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJl";
    CrashReporter::addBreadcrumb({CrashReporter::Level::Info,
                                  "auth",
                                  "http",
                                  "refresh",
                                  {{"refresh_token", "rt-secret-1"}}});
    CrashReporter::captureMessage(
        "Request failed with Authorization: Bearer at-secret-2", "request",
        {{"access_token", "at-secret-3"},
         {"Authorization", "Basic dXNlcjpwYXNz"},
         {"x-api-key", "key-secret-4"},
         {"password", "pw-secret-5"},
         {"transcript", "Me: my salary is 100k"},
         {"nested", QVariantMap{{"client_secret", "cs-secret-6"}, {"stage", "refresh"}}},
         {"callback", "tessarine://auth/callback?code=code-secret-7&state=ok"},
         {"token_in_text", "session " + jwt},
         {"proxy", "http://user:pw-secret-8@proxy.local:8080/"},
         {"mic_authorized", 3},
         {"stage_note", "basic information about the bearer of the call"},
         {"long", QString(5000, u'a')}});

    const QByteArray raw = [] {
        QFile file(CrashReporter::reportsFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    for (const char* secret :
         {"rt-secret-1", "at-secret-2", "at-secret-3", "dXNlcjpwYXNz", "key-secret-4",
          "pw-secret-5", "salary", "cs-secret-6", "code-secret-7", "c2lnbmF0dXJl", "pw-secret-8"}) {
        EXPECT_FALSE(raw.contains(secret)) << secret;
    }
    const auto records = readRecords();
    ASSERT_EQ(records.size(), 1u);
    const QJsonObject context = records[0].value("contexts").toObject().value("request").toObject();
    EXPECT_EQ(context.value("access_token").toString(), "[Filtered]");
    EXPECT_EQ(context.value("transcript").toString(), "[Filtered]");
    EXPECT_EQ(context.value("nested").toObject().value("stage").toString(), "refresh");
    EXPECT_EQ(context.value("callback").toString(),
              "tessarine://auth/callback?code=[Filtered]&state=ok");
    EXPECT_EQ(context.value("mic_authorized").toInt(), 3) << "'authorized' is not a secret";
    EXPECT_EQ(context.value("stage_note").toString(),
              "basic information about the bearer of the call");
    EXPECT_LE(context.value("long").toString().size(), 1025);
    EXPECT_EQ(records[0].value("message").toObject().value("formatted").toString(),
              "Request failed with Authorization: Bearer [Filtered]");
}

TEST_F(CrashReporting, SendsEnvelopesToTheProjectAddress) {
    LoopbackHttpServer server;
    const QString key = "0123456789abcdef0123456789abcdef";
    CrashReporter::start(
        {"http://" + key + "@127.0.0.1:" + QString::number(server.port()) + "/42"});
    const QString id = CrashReporter::captureMessage("Auth session resolution timed out after 10s");
    ASSERT_TRUE(server.waitForRequests(1));

    const auto& request = server.requests()[0];
    EXPECT_EQ(request.path, "/api/42/envelope/");
    const QByteArray auth = request.headers.value("x-sentry-auth");
    EXPECT_TRUE(auth.contains("sentry_version=7")) << auth.toStdString();
    EXPECT_TRUE(auth.contains("sentry_key=" + key.toUtf8())) << auth.toStdString();
    const QList<QByteArray> lines = request.body.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("event_id").toString(), id);
    const QJsonObject item = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(item.value("type").toString(), "event");
    EXPECT_EQ(item.value("length").toInt(), lines[2].size());
    const QJsonObject event = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(event, readRecords().at(0));
}

TEST_F(CrashReporting, AnUnusableAddressKeepsReportsLocal) {
    CrashReporter::start({"not a project address"});
    EXPECT_FALSE(CrashReporter::captureMessage("still kept").isEmpty());
    EXPECT_EQ(readRecords().size(), 1u);
}

TEST_F(CrashReporting, FatalSignalWritesALastRecordReRaisesAndIsSentAtNextStart) {
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(signal);
        CrashReporter::start({});
        CrashReporter::addBreadcrumb({CrashReporter::Level::Info,
                                      "recording.audio",
                                      "debug",
                                      "audio_finalization_started",
                                      {{"mic_frames", 48000}}});
        EXPECT_TRUE(crashInChild(signal)) << "the signal went on to end the process";

        const auto records = readRecords();
        ASSERT_FALSE(records.empty());
        const QJsonObject crash = records.back();
        EXPECT_EQ(crash.value("level").toString(), "fatal");
        EXPECT_EQ(crash.value("event_id").toString().size(), 32);
        const auto when = json::parseIso8601(crash.value("timestamp").toString());
        ASSERT_TRUE(when.has_value()) << crash.value("timestamp").toString().toStdString();
        EXPECT_LT(std::abs(when->secsTo(QDateTime::currentDateTimeUtc())), 120);
        const QJsonObject exception =
            crash.value("exception").toObject().value("values").toArray()[0].toObject();
        EXPECT_EQ(exception.value("type").toString(), signal == SIGSEGV   ? "SIGSEGV"
                                                      : signal == SIGABRT ? "SIGABRT"
                                                                          : "SIGFPE");
        EXPECT_FALSE(exception.value("mechanism").toObject().value("handled").toBool(true));
        const QJsonArray crumbs = crash.value("breadcrumbs").toObject().value("values").toArray();
        ASSERT_EQ(crumbs.size(), 1);
        EXPECT_EQ(crumbs[0].toObject().value("message").toString(), "audio_finalization_started");
        ASSERT_TRUE(QFile::exists(CrashReporter::pendingCrashFile()));
        EXPECT_EQ(QFileInfo(CrashReporter::pendingCrashFile()).permissions(), kOwnerOnly);

        // The next start sends the report the crash left behind; it stays until the service
        // has taken it.
        CrashReporter::close();
        LoopbackHttpServer server;
        server.scriptStatuses({503});
        const QString address = "http://abc@127.0.0.1:" + QString::number(server.port()) + "/7";
        for (size_t attempt = 1; attempt <= 2; ++attempt) {
            CrashReporter::start({address});
            ASSERT_TRUE(server.waitForRequests(attempt));
            CrashReporter::close();  // waits for the answer
            EXPECT_EQ(QFile::exists(CrashReporter::pendingCrashFile()), attempt == 1);
        }
        for (const auto& request : server.requests()) {
            const QList<QByteArray> lines = request.body.trimmed().split('\n');
            ASSERT_EQ(lines.size(), 3);
            EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("event_id"),
                      crash.value("event_id"));
        }
        QFile::remove(CrashReporter::reportsFile());
    }
}

TEST_F(CrashReporting, CrashRecordKeepsTheNewestBreadcrumbsThatFit) {
    CrashReporter::start({});
    const QVariantMap bulky{{"a", QString(1000, u'a')}, {"b", QString(1000, u'b')}};
    for (int i = 0; i < 99; ++i) {
        CrashReporter::addBreadcrumb({CrashReporter::Level::Info, "recording.audio", "debug",
                                      QStringLiteral("stage_%1").arg(i), bulky});
    }
    CrashReporter::addBreadcrumb(
        {CrashReporter::Level::Info, "recording.audio", "debug", "last_stage", {}});
    ASSERT_TRUE(crashInChild(SIGSEGV));

    const auto records = readRecords();  // fails on a line that is not JSON
    ASSERT_EQ(records.size(), 1u);
    const QJsonArray crumbs = records[0].value("breadcrumbs").toObject().value("values").toArray();
    EXPECT_GT(crumbs.size(), 5);
    EXPECT_LT(crumbs.size(), 100);
    EXPECT_EQ(crumbs.last().toObject().value("message").toString(), "last_stage");
    EXPECT_EQ(crumbs.first().toObject().value("message").toString(),
              QStringLiteral("stage_%1").arg(100 - crumbs.size()));
}

TEST_F(CrashReporting, ScopeTagsAndContextBelongToTheirOneCapture) {
    CrashReporter::start({});
    CrashReporter::captureError(
        DecodingError("key \"n\": expected a whole number"),
        CrashReporter::Scope{{{"meeting_analysis_decode", "array:chapters"}, {"api_key", "abc"}},
                             "meeting_analysis_decode",
                             {{"detail", "key"}, {"meeting_id", "M1"}}});
    CrashReporter::captureError(std::runtime_error("later"));

    const auto records = readRecords();
    ASSERT_EQ(records.size(), 2u);
    const QJsonObject tags = records[0].value("tags").toObject();
    EXPECT_EQ(tags.value("meeting_analysis_decode").toString(), "array:chapters");
    EXPECT_EQ(tags.value("api_key").toString(), "[Filtered]");
    const QJsonObject exception =
        records[0].value("exception").toObject().value("values").toArray()[0].toObject();
    EXPECT_EQ(exception.value("type").toString(), "tessarine::DecodingError");
    EXPECT_EQ(records[0]
                  .value("contexts")
                  .toObject()
                  .value("meeting_analysis_decode")
                  .toObject()
                  .value("meeting_id")
                  .toString(),
              "M1");
    EXPECT_FALSE(records[1].contains("tags"));
    EXPECT_FALSE(records[1].value("contexts").toObject().contains("meeting_analysis_decode"));
}
