#include <gtest/gtest.h>

#include <QCoroAsyncGenerator>

#include "ShellFixture.h"
#include "app/AppConfig.h"
#include "localai/ParakeetTranscriber.h"
#include "meetings/LocalMeetingRepository.h"
#include "recording/ServerTranscription.h"
#include "shared/Summarizer.h"

namespace tessarine::testing {
namespace {

using Kind = SummaryStreamEvent::Kind;

QCoro::Task<QList<SummaryStreamEvent>> collect(SummaryStream stream, std::exception_ptr* failure) {
    QList<SummaryStreamEvent> events;
    try {
        QCORO_FOREACH(const SummaryStreamEvent& event, stream) {
            events.append(event);
        }
    } catch (...) {
        *failure = std::current_exception();
    }
    co_return events;
}

// A streaming engine that sends two pieces and then fails, as a model provider cut off mid-answer
// would.
class BrokenStream final : public StreamingSummarizer {
public:
    using Summarizer::summarize;
    QCoro::Task<QString> summarize(QString, QString, std::optional<QUuid>) override {
        throw Error(QStringLiteral("provider unreachable"));
        co_return QString();
    }
    SummaryStream summarizeStream(QString, QString, std::optional<CalendarContext>,
                                  std::optional<QUuid>) override {
        co_yield SummaryStreamEvent::delta(QStringLiteral("First "));
        co_yield SummaryStreamEvent::delta(QStringLiteral("point"));
        throw Error(QStringLiteral("stream cut off"));
    }
};

using AppConfigTest = ProcessingTest;

TEST_F(AppConfigTest, CloudChainHandsBackTheEngineOrItsOwnError) {
    // A summary through the mode-following engine: the hosted engine's text, streamed as a
    // plain summary is (a progress line, then the whole text twice).
    std::exception_ptr failure;
    auto events =
        awaitTask(collect(summaryStream(*config->summarizer, QStringLiteral("Me: we ship friday"),
                                        QString(), std::nullopt, QUuid::createUuid()),
                          &failure));
    ASSERT_FALSE(failure) << describe(failure).toStdString();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0], SummaryStreamEvent::status(QStringLiteral("Summarizing")));
    EXPECT_EQ(events[1].kind, Kind::Replace);
    EXPECT_TRUE(events[1].text.contains(u"we ship friday"));
    EXPECT_EQ(events[2], SummaryStreamEvent::done(events[1].text));

    // The hosted engine fails: one log line, and the caller gets that engine's own error, not
    // the fallback's empty text.
    backend->addFault(functionFault(
        "meeting-summarize", localbackend::Response::json(500, QJsonObject{{"message", "boom"}})));
    ::testing::internal::CaptureStdout();
    std::exception_ptr error;
    try {
        awaitTask(config->cloudSummarizer->summarize(QStringLiteral("Me: hi"), QString()));
    } catch (...) {
        error = std::current_exception();
    }
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStdout());
    ASSERT_TRUE(error);
    EXPECT_EQ(log.count(u"[FallbackChainSummarizer] Primary failed: "), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(describe(error) + QStringLiteral(", trying fallback")))
        << log.toStdString();
    EXPECT_THROW(std::rethrow_exception(error), BackendError);

    // An engine that answers with an empty summary is not a failure: the empty text comes back.
    backend->addFault(functionFault(
        "meeting-summarize", localbackend::Response::json(200, QJsonObject{{"summary", ""}})));
    EXPECT_EQ(awaitTask(config->cloudSummarizer->summarize(QStringLiteral("Me: hi"), QString())),
              QString());
}

TEST_F(AppConfigTest, SettingAndStorageChooseTheChain) {
    // Private mode between two summaries: the second goes through the private chain, whose
    // engine this build does not have, and fails plainly.
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    EXPECT_THROW(awaitTask(config->summarizer->summarize(QStringLiteral("Me: hi"), QString())),
                 Error);
    EXPECT_TRUE(recording->summaryRequests().isEmpty());
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    EXPECT_FALSE(
        awaitTask(config->summarizer->summarize(QStringLiteral("Me: hi"), QString())).isEmpty());

    // Where a meeting is kept decides, whatever the setting says.
    Meeting local;
    local.userId = QUuid();
    local.source = QStringLiteral("mac-local");
    ASSERT_TRUE(LocalMeetingRepository::isLocalMeeting(local));
    EXPECT_EQ(&config->summarizerFor(local), config->privateSummarizer.get());
    Meeting cloud = local;
    cloud.source = QStringLiteral("mac");
    cloud.userId = session.user.id;
    EXPECT_EQ(&config->summarizerFor(cloud), config->cloudSummarizer.get());
}

TEST_F(AppConfigTest, TitleChainNeverFails) {
    EXPECT_EQ(awaitTask(config->cloudTitleGenerator->generateTitle(
                  QStringLiteral("Me: quarterly plan review"))),
              u"quarterly plan review");
    backend->addFault(
        functionFault("meeting-title",
                      localbackend::Response::text(502, "<html>bad gateway</html>", "text/html")));
    ::testing::internal::CaptureStdout();
    const QString title =
        awaitTask(config->cloudTitleGenerator->generateTitle(QStringLiteral("Me: hi")));
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(title.startsWith(u"Meeting ")) << title.toStdString();
    EXPECT_GT(title.size(), 10);
    EXPECT_TRUE(log.contains(u"[FallbackChainTitleGenerator] Primary failed: "))
        << log.toStdString();
    // Private mode with no model provider set up: the same default title.
    EXPECT_TRUE(
        awaitTask(
            config->titleGeneratorFor(AIProcessingMode::PrivateOffline).generateTitle(QString()))
            .startsWith(u"Meeting "));
}

TEST_F(AppConfigTest, BrokenStreamKeepsItsPiecesAndEndsWithItsError) {
    AppConfig::Engines engines;
    engines.localSummarizer = std::make_shared<BrokenStream>();
    makeState(engines);
    ::testing::internal::CaptureStdout();
    std::exception_ptr failure;
    const auto events =
        awaitTask(collect(summaryStream(*config->privateSummarizer, QStringLiteral("Me: hi"),
                                        QString(), std::nullopt, std::nullopt),
                          &failure));
    const QString log = QString::fromStdString(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1], SummaryStreamEvent::delta(QStringLiteral("point")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(describe(failure), u"stream cut off");
    EXPECT_TRUE(log.contains(
        u"[FallbackChainSummarizer] Primary stream failed: stream cut off, trying fallback"));
}

TEST_F(AppConfigTest, FileTranscriberFollowsTheOnDeviceModelThenTheMode) {
    auto onDevice =
        std::make_shared<RemoteFileTranscriber>(*client);  // stands in for the on-device engine
    AppConfig::Engines engines;
    engines.onDeviceFileTranscriber = [onDevice] { return onDevice; };
    makeState(engines);

    EXPECT_NE(dynamic_cast<RemoteFileTranscriber*>(
                  config->makeFileTranscriber(AIProcessingMode::Cloud).get()),
              nullptr);
    try {
        config->makeFileTranscriber(AIProcessingMode::PrivateOffline);
        ADD_FAILURE() << "private mode without the on-device model has no transcriber";
    } catch (const FileTranscriptionError& error) {
        EXPECT_EQ(error.description(),
                  u"Private Mode transcribes with Parakeet. Download it in Settings, then try "
                  "again.");
    }
    // The set on this computer while cloud transcription is chosen: Private Mode's meetings
    // still have it, the cloud's go to the server.
    LocalAISettings::setParakeetDownloaded(true);
    EXPECT_EQ(config->makeFileTranscriber(AIProcessingMode::PrivateOffline), onDevice);
    EXPECT_NE(dynamic_cast<RemoteFileTranscriber*>(
                  config->makeFileTranscriber(AIProcessingMode::Cloud).get()),
              nullptr);
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    ASSERT_TRUE(LocalAISettings::usesParakeet());
    EXPECT_EQ(config->makeFileTranscriber(AIProcessingMode::Cloud), onDevice);
    EXPECT_EQ(config->makeFileTranscriber(AIProcessingMode::PrivateOffline), onDevice);
    // The settings outlive the test: the next ones transcribe on the server again.
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    LocalAISettings::setParakeetDownloaded(false);
}

TEST_F(AppConfigTest, TheOnDeviceTranscriberIsTheApplicationsOneUnlessGiven) {
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    LocalAISettings::setParakeetDownloaded(true);
    EXPECT_EQ(config->makeFileTranscriber(AIProcessingMode::PrivateOffline).get(),
              &ParakeetTranscriber::shared());
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    LocalAISettings::setParakeetDownloaded(false);
}

}  // namespace
}  // namespace tessarine::testing
