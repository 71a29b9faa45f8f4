/*
 * Builds the engines that turn a transcript into a summary or a title and picks between them for a
 * call. Construction goes one way: empty engine slots are filled, one fallback of each kind is
 * made, each engine is chained before it, and the mode-switching wrappers are laid over the
 * finished chains. A call through a wrapper reads the private-mode setting, goes to that mode's
 * chain, runs the primary and turns to the fallback only if the primary throws. The chains hold no
 * state that changes between calls.
 */
#include "app/AppConfig.h"

#include <QDateTime>

#include "analysis/RemoteSummarizer.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"
#include "localai/LocalSummarizer.h"
#include "localai/LocalTitleGenerator.h"
#include "localai/ParakeetTranscriber.h"
#include "meetings/LocalMeetingRepository.h"
#include "recording/ServerTranscription.h"
#include "shared/Meeting.h"
#include "shared/MeetingValues.h"

namespace tessarine {

namespace {

constexpr Logger summaryLog{u"FallbackChainSummarizer"};
constexpr Logger titleLog{u"FallbackChainTitleGenerator"};

// The end of every summary chain: nothing, so a chain whose engine failed ends with that
// engine's error.
class FallbackSummarizer final : public Summarizer {
public:
    using Summarizer::summarize;
    // The empty text is a signal: orPrimaryError and summarizeStream take it as no summary and
    // rethrow what the primary threw.
    QCoro::Task<QString> summarize(QString, QString, std::optional<QUuid>) override {
        co_return QString();
    }
};

// The end of every title chain: "Meeting " and the current date and time; never fails.
class FallbackTitleGenerator final : public TitleGenerator {
public:
    QCoro::Task<QString> generateTitle(QString, CancellationToken) override {
        co_return defaultMeetingTitle(QDateTime::currentDateTime());
    }
};

// Runs the primary and, if it throws anything at all, the fallback. An empty text from the primary
// counts as success and is returned as it is. An exception from the fallback is not caught, so it
// reaches the caller in place of the primary's.
class FallbackChainSummarizer final : public StreamingSummarizer {
public:
    FallbackChainSummarizer(std::shared_ptr<Summarizer> primary,
                            std::shared_ptr<Summarizer> fallback)
        : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QUuid> meetingId) override {
        return summarize(std::move(transcript), std::move(notes), std::optional<CalendarContext>(),
                         meetingId);
    }

    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<CalendarContext> context,
                                   std::optional<QUuid> meetingId) override {
        // Kept outside the handler because C++ does not allow co_await inside a catch block: the
        // handler only stores the error, and the fallback is awaited after it.
        std::exception_ptr primaryError;
        // The chain may be replaced (a settings change, a sign-out) while a call is suspended:
        // the call keeps its own two links alive.
        const auto primary = primary_;
        const auto fallback = fallback_;
        try {
            // The arguments are copied, not moved, since the fallback needs them again. The
            // co_await has to stand inside the try: returning the primary's task unawaited would
            // let its error pass the handler by.
            co_return co_await primary->summarize(transcript, notes, context, meetingId);
        } catch (...) {
            primaryError = std::current_exception();
        }
        logPrimaryFailure(primaryError);
        // With FallbackSummarizer at the end the text is empty, so a primary that threw "no
        // summary today" ends the call with that same error.
        co_return orPrimaryError(
            co_await fallback->summarize(transcript, notes, context, meetingId), primaryError);
    }

    // The same steps as the form with a context, written out so that the title, attendees and
    // minutes reach the primary through its matching overload.
    QCoro::Task<QString> summarize(QString transcript, QString notes, std::optional<QString> title,
                                   std::optional<QStringList> attendees,
                                   std::optional<qint64> minutes,
                                   std::optional<QUuid> meetingId) override {
        std::exception_ptr primaryError;
        // The chain may be replaced (a settings change, a sign-out) while a call is suspended:
        // the call keeps its own two links alive.
        const auto primary = primary_;
        const auto fallback = fallback_;
        try {
            co_return co_await primary->summarize(transcript, notes, title, attendees, minutes,
                                                  meetingId);
        } catch (...) {
            primaryError = std::current_exception();
        }
        logPrimaryFailure(primaryError);
        co_return orPrimaryError(
            co_await fallback->summarize(transcript, notes, title, attendees, minutes, meetingId),
            primaryError);
    }

    // A consumer can see part of the primary's text first. If the primary sends a few events and
    // then throws, and the fallback returns "B", the consumer gets those events, then replace("B")
    // and done("B").
    SummaryStream summarizeStream(QString transcript, QString notes,
                                  std::optional<CalendarContext> context,
                                  std::optional<QUuid> meetingId) override {
        std::exception_ptr primaryError;
        // The chain may be replaced (a settings change, a sign-out) while a call is suspended:
        // the call keeps its own two links alive.
        const auto primary = primary_;
        const auto fallback = fallback_;
        try {
            // Events the primary sent before it failed stay delivered; the fallback's whole text
            // replaces them.
            auto stream = summaryStream(*primary, transcript, notes, context, meetingId);
            QCORO_FOREACH(const SummaryStreamEvent& event, stream) {
                co_yield SummaryStreamEvent(event);
            }
            // Ends the stream after a primary that finished; without it the fallback would run as
            // well, with primaryError still null.
            co_return;
        } catch (...) {
            primaryError = std::current_exception();
        }
        summaryLog(QStringLiteral("Primary stream failed: ") + describe(primaryError) +
                   QStringLiteral(", trying fallback"));
        const QString text = co_await fallback->summarize(transcript, notes, context, meetingId);
        if (text.isEmpty())
            std::rethrow_exception(primaryError);
        co_yield SummaryStreamEvent::replace(text);
        co_yield SummaryStreamEvent::done(text);
    }

private:
    // Static, like orPrimaryError, so that it can run after the chain itself has been destroyed
    // during a suspension.
    static void logPrimaryFailure(const std::exception_ptr& error) {
        summaryLog(QStringLiteral("Primary failed: ") + describe(error) +
                   QStringLiteral(", trying fallback"));
    }
    // The fallback's text when it has one, else the primary's own error: that is what the
    // status line shows.
    static QString orPrimaryError(QString text, const std::exception_ptr& primaryError) {
        // Rethrowing the stored pointer keeps the error's type, so a caller can still catch
        // RemoteSummarizerError, for one.
        if (text.isEmpty())
            std::rethrow_exception(primaryError);
        return text;
    }

    const std::shared_ptr<Summarizer> primary_;
    const std::shared_ptr<Summarizer> fallback_;
};

// Unlike the summary chain, this one never brings the primary's error back: it is only logged, and
// the fallback's title is the answer. A signed-out RemoteTitleGenerator throws, for example, and
// the call ends with the dated title.
class FallbackChainTitleGenerator final : public TitleGenerator {
public:
    FallbackChainTitleGenerator(std::shared_ptr<TitleGenerator> primary,
                                std::shared_ptr<TitleGenerator> fallback)
        : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

    QCoro::Task<QString> generateTitle(QString transcript, CancellationToken token) override {
        std::exception_ptr primaryError;
        // The chain may be replaced (a settings change, a sign-out) while a call is suspended:
        // the call keeps its own two links alive.
        const auto primary = primary_;
        const auto fallback = fallback_;
        try {
            co_return co_await primary->generateTitle(transcript, token);
        } catch (...) {
            primaryError = std::current_exception();
        }
        titleLog(QStringLiteral("Primary failed: ") + describe(primaryError) +
                 QStringLiteral(", trying fallback"));
        co_return co_await fallback->generateTitle(transcript, token);
    }

private:
    const std::shared_ptr<TitleGenerator> primary_;
    const std::shared_ptr<TitleGenerator> fallback_;
};

// Holds no mode of its own. The methods are plain functions, not coroutines, so the setting is
// read when the call is made and not when its task is awaited.
class ModeSwitchingSummarizer final : public StreamingSummarizer {
public:
    ModeSwitchingSummarizer(std::shared_ptr<Summarizer> cloud, std::shared_ptr<Summarizer> offline)
        : cloud_(std::move(cloud)), offline_(std::move(offline)) {}

    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QUuid> meetingId) override {
        return current().summarize(std::move(transcript), std::move(notes), meetingId);
    }
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<CalendarContext> context,
                                   std::optional<QUuid> meetingId) override {
        return current().summarize(std::move(transcript), std::move(notes), std::move(context),
                                   meetingId);
    }
    QCoro::Task<QString> summarize(QString transcript, QString notes, std::optional<QString> title,
                                   std::optional<QStringList> attendees,
                                   std::optional<qint64> minutes,
                                   std::optional<QUuid> meetingId) override {
        return current().summarize(std::move(transcript), std::move(notes), std::move(title),
                                   std::move(attendees), minutes, meetingId);
    }
    SummaryStream summarizeStream(QString transcript, QString notes,
                                  std::optional<CalendarContext> context,
                                  std::optional<QUuid> meetingId) override {
        return summaryStream(current(), std::move(transcript), std::move(notes), std::move(context),
                             meetingId);
    }

private:
    Summarizer& current() const { return LocalAISettings::isPrivateMode() ? *offline_ : *cloud_; }

    const std::shared_ptr<Summarizer> cloud_;
    const std::shared_ptr<Summarizer> offline_;
};

class ModeSwitchingTitleGenerator final : public TitleGenerator {
public:
    ModeSwitchingTitleGenerator(std::shared_ptr<TitleGenerator> cloud,
                                std::shared_ptr<TitleGenerator> offline)
        : cloud_(std::move(cloud)), offline_(std::move(offline)) {}

    QCoro::Task<QString> generateTitle(QString transcript, CancellationToken token) override {
        return (LocalAISettings::isPrivateMode() ? *offline_ : *cloud_)
            .generateTitle(std::move(transcript), token);
    }

private:
    const std::shared_ptr<TitleGenerator> cloud_;
    const std::shared_ptr<TitleGenerator> offline_;
};

// Fills the empty slots and leaves the given ones alone. The client comes first because the two
// hosted engines are built on *engines.client: an Engines with just a client set gets hosted
// engines on that client, not on the application's.
AppConfig::Engines withDefaults(AppConfig::Engines engines) {
    if (!engines.client)
        engines.client = &SupabaseConfig::client();
    // A function rather than an object, so ParakeetTranscriber::shared() is called here when a
    // file transcriber is asked for, not while the configuration is built.
    if (!engines.onDeviceFileTranscriber)
        engines.onDeviceFileTranscriber = [] {
            // The one transcriber lives for the whole run: the pointer shares no ownership.
            return std::shared_ptr<SegmentedTranscriptionService>(std::shared_ptr<void>(),
                                                                  &ParakeetTranscriber::shared());
        };
    if (!engines.remoteSummarizer)
        engines.remoteSummarizer = std::make_shared<RemoteSummarizer>(*engines.client);
    if (!engines.localSummarizer)
        engines.localSummarizer = std::make_shared<LocalSummarizer>();
    if (!engines.remoteTitleGenerator)
        engines.remoteTitleGenerator = std::make_shared<RemoteTitleGenerator>(*engines.client);
    if (!engines.localTitleGenerator)
        engines.localTitleGenerator = std::make_shared<LocalTitleGenerator>();
    return engines;
}

}  // namespace

AppConfig& AppConfig::shared() {
    static AppConfig config;
    return config;
}

AppConfig::AppConfig() : AppConfig(Engines{}) {}

// The fallbacks are made here and passed down, since each goes into two chains and a member
// initialiser list has no place for a shared local.
AppConfig::AppConfig(Engines engines)
    : AppConfig(withDefaults(std::move(engines)), std::make_shared<FallbackSummarizer>(),
                std::make_shared<FallbackTitleGenerator>()) {}

// Expects engines with no empty slot, as withDefaults leaves them. Members are initialised in the
// order the class declares them, so the chains must stay declared before summarizer and
// titleGenerator, which read them. The client is a raw pointer that this object does not own, so
// it must outlive it.
AppConfig::AppConfig(Engines engines, std::shared_ptr<Summarizer> fallbackSummarizer,
                     std::shared_ptr<TitleGenerator> fallbackTitleGenerator)
    : cloudSummarizer(
          std::make_shared<FallbackChainSummarizer>(engines.remoteSummarizer, fallbackSummarizer)),
      privateSummarizer(
          std::make_shared<FallbackChainSummarizer>(engines.localSummarizer, fallbackSummarizer)),
      cloudTitleGenerator(std::make_shared<FallbackChainTitleGenerator>(
          engines.remoteTitleGenerator, fallbackTitleGenerator)),
      privateTitleGenerator(std::make_shared<FallbackChainTitleGenerator>(
          engines.localTitleGenerator, fallbackTitleGenerator)),
      summarizer(std::make_shared<ModeSwitchingSummarizer>(cloudSummarizer, privateSummarizer)),
      titleGenerator(std::make_shared<ModeSwitchingTitleGenerator>(cloudTitleGenerator,
                                                                   privateTitleGenerator)),
      client_(engines.client),
      remoteTitleGenerator_(engines.remoteTitleGenerator),
      localTitleGenerator_(engines.localTitleGenerator),
      onDeviceFileTranscriber_(std::move(engines.onDeviceFileTranscriber)) {}

Summarizer& AppConfig::summarizerFor(const Meeting& meeting) const {
    return LocalMeetingRepository::isLocalMeeting(meeting) ? *privateSummarizer : *cloudSummarizer;
}

TitleGenerator& AppConfig::titleGeneratorFor(AIProcessingMode mode) const {
    return mode == AIProcessingMode::PrivateOffline ? *privateTitleGenerator : *cloudTitleGenerator;
}

// Bypasses the chain, so the engine's exception reaches the caller, where titleGeneratorFor would
// have given a dated title.
TitleGenerator& AppConfig::titleEngineFor(AIProcessingMode mode) const {
    return mode == AIProcessingMode::PrivateOffline ? *localTitleGenerator_
                                                    : *remoteTitleGenerator_;
}

std::shared_ptr<TranscriptionService> AppConfig::makeFileTranscriber(AIProcessingMode mode) const {
    // The setting is tested before the factory is called. A factory that returns null is no error
    // here: cloud mode goes on to the server's transcriber, and private mode to the throw below.
    if (LocalAISettings::transcribesOnDevice(mode) && onDeviceFileTranscriber_)
        if (auto onDevice = onDeviceFileTranscriber_())
            return onDevice;
    if (mode == AIProcessingMode::Cloud)
        return std::make_shared<RemoteFileTranscriber>(*client_);
    throw FileTranscriptionError::parakeetRequired();
}

// Captures this, so the factory must not outlive the configuration. The mode is an argument, so
// the choice is made anew at each call.
FileTranscriberFactory AppConfig::fileTranscriberFactory() const {
    return [this](AIProcessingMode mode) { return makeFileTranscriber(mode); };
}

}  // namespace tessarine
