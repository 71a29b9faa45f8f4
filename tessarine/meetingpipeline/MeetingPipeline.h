#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "foundation/LocalAISettings.h"
#include "recording/HeldRecordingNames.h"
#include "recording/MeetingProcessingRecovery.h"
#include "recording/RecordingHandoff.h"
#include "recording/RecordingTranscription.h"
#include "shared/CalendarContext.h"
#include "shared/Meeting.h"
#include "shared/Person.h"
#include "shared/ProcessingStages.h"
#include "shared/TranscriptSegment.h"

class QTimer;

namespace tessarine {

class BackendClient;
class PipelineArchive;
class PipelineHost;
class RecordingManager;
class Summarizer;
class TitleGenerator;
struct SummaryStreamEvent;

// What becomes of a finished recording: its hand-over by the recorder, the save as a meeting,
// the summary, title and analyses of the saved meeting, the retries of a step that failed, the
// meetings queued on this computer until the backend takes them, and the recovery of recordings
// a quit or a crash cut off. It publishes the processing's own state (the meeting whose
// coaching the window waits for, the stages of the meetings being prepared, the pages being
// saved, the last processing failure). Built once by the application over the recorder, the
// meeting store and the shared state it is handed. Main thread only; no operation throws.
class MeetingPipeline : public QObject {
    Q_OBJECT

public:
    // The engines a saved meeting is summarized, named and transcribed again with.
    struct Engines {
        // Where the meeting is kept decides, not the current setting.
        std::function<Summarizer&(const Meeting&)> summarizerFor;
        // The mode's own title engine, without a dated fallback: a meeting keeps its title when
        // the engine fails.
        std::function<TitleGenerator&(AIProcessingMode)> titleEngineFor;
        FileTranscriberFactory makeFileTranscriber;
        // The people the insights are started with, as they stand then.
        std::function<QList<DetectedPerson>()> knownPeople;
    };
    struct Options {
        // Whose recordings the recovery takes; none: the application's one backend client.
        BackendClient* client = nullptr;
        // The tracks the processing-recovery entries still hold, which the recovery leaves.
        HeldRecordingNames heldRecordingNames;
        // The time limits of a summary: a meeting kept in the cloud, one kept on this computer.
        double cloudSummaryLimitSeconds = 90;
        double localSummaryLimitSeconds = 300;
        // The time limits of a title, by the private-mode setting when the title is asked for.
        double cloudTitleLimitSeconds = ProcessingStages::titleLimit(false);
        double privateTitleLimitSeconds = ProcessingStages::titleLimit(true);
        // The first pause before a queued meeting is sent again by itself; each failed round
        // makes it half as long again, up to the last.
        double firstUploadRetrySeconds = 2;
        double lastUploadRetrySeconds = 30;
    };

    // Takes over the recorder's hand-over of finished recordings and of its failures.
    MeetingPipeline(PipelineHost& host, PipelineArchive& archive, RecordingManager& recorder,
                    Engines engines, Options options, QObject* parent = nullptr);
    ~MeetingPipeline() override;

    // The first text of every processing note written when a summary was made but not stored.
    inline static const QString summarySaveFailedPrefix =
        QStringLiteral("Summary could not be saved:");
    // "Transcribing", "Saving the recording", "Saving the meeting", by processingPhase.
    static QStringList processingPhaseLabels();
    // 0, 1 or 2 from the status line while a stopped recording is processed.
    static int processingPhase(const QString& statusMessage);
    // The meeting's calendar facts rebuilt from what it keeps; none without a title or attendees.
    static std::optional<CalendarContext> calendarContext(const Meeting& meeting);

    // Published state.
    // The saved meeting whose coaching the main window waits for.
    const std::optional<QUuid>& analyzingAfterSave() const { return analyzingAfterSave_; }
    const QHash<QUuid, QString>& preparingStages() const { return preparingStages_; }
    // The live pages whose meeting is being saved.
    const QSet<QUuid>& savingPageTokens() const { return savingPageTokens_; }
    bool isSavingPage(const QUuid& pageToken) const {
        return savingPageTokens_.contains(pageToken);
    }
    // The last processing failure, for the window's notice; a new recording clears it.
    const std::optional<QString>& meetingProcessingErrorMessage() const {
        return meetingProcessingErrorMessage_;
    }
    // What the recorder delivered of the last recording: its file, transcript and summary.
    const std::optional<QUrl>& lastSavedURL() const { return lastSavedURL_; }
    const QString& transcript() const { return transcript_; }
    const QString& summary() const { return summary_; }
    bool isRecoveringInterruptedRecordings() const { return isRecoveringInterruptedRecordings_; }
    // A meeting already being retried is not retried again until that run ends.
    bool isRetrying(const QUuid& meetingId) const { return retryingMeetings_.contains(meetingId); }
    // A transcription, summary or title the meeting still waits for because the backend could
    // not be reached.
    bool isOwedProcessing(const QUuid& meetingId) const { return unfinished_.contains(meetingId); }

    // Writers. Each publishes only a real change.
    void setAnalyzingAfterSave(const std::optional<QUuid>& value);
    void setPreparingStage(const QUuid& meetingId, const std::optional<QString>& stage);
    void insertSavingPageToken(const QUuid& token);
    void removeSavingPageToken(const QUuid& token);
    void setMeetingProcessingErrorMessage(const std::optional<QString>& value);

    // --- What happens to a finished recording ----------------------------------------------
    // The recorder's hand-over of a finished recording: "meetingReady", then, unless it was a
    // practice call, the save in a task of its own.
    void handleMeetingReady(const QString& title, const QString& transcript,
                            const QList<TranscriptSegment>& segments, double duration,
                            const std::optional<QString>& audioPath,
                            const std::optional<QString>& micAudioPath, const QString& summary,
                            const std::optional<CalendarContext>& calendarContext,
                            const std::optional<MeetingProcessingRecovery>& recovery,
                            AIProcessingMode mode, const RecordingHandoff& handoff,
                            std::function<void()> completion);
    void handleMeetingProcessingFailed(const QString& message);
    // Stores the recording as a meeting, announces it, summarizes it, starts its analyses and
    // then sends the meetings queued on this computer.
    QCoro::Task<> saveFinishedRecording(
        QString title, QString transcript, QList<TranscriptSegment> segments, double duration,
        std::optional<QString> audioFileName, std::optional<QString> micAudioFileName,
        QString notes, QString summary, std::optional<CalendarContext> calendarContext,
        RecordingHandoff handoff, std::optional<MeetingProcessingRecovery> recovery,
        AIProcessingMode mode, std::function<void()> completion);
    // The end of the main window's wait for one saved meeting: its stage goes, and the wait's
    // meeting id unless a later save took it over; "meetingAnalysisFinished" when it waited.
    void finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis);
    // The stop's clean-up (its tracks and marker), once the title it started is settled too.
    QCoro::Task<> cleanUpAfterTitle(std::optional<QCoro::Task<>> titling,
                                    std::function<void()> cleanUp);

    // --- Summary and analyses ------------------------------------------------------------------
    // The meeting as it then stands; failures end as its processing note. A summary that could
    // not reach the backend is made again with the queued uploads.
    QCoro::Task<Meeting> summarizeMeeting(Meeting meeting, QString transcript, QString notes,
                                          std::optional<CalendarContext> calendarContext);
    void applySummaryStreamEvent(const SummaryStreamEvent& event, const QUuid& meetingId);
    QCoro::Task<> startMeetingAnalyses(Meeting meeting, bool rerunChapters,
                                       bool skipIfInsightsReady);
    // Whether the meeting's chapter analysis already ran (the store's copy counts).
    bool hasFinishedAnalysis(const Meeting& meeting) const;

    // --- Retries and titles ----------------------------------------------------------------------
    QCoro::Task<> retrySummary(Meeting meeting);
    QCoro::Task<> retryTranscription(Meeting meeting);
    // A title from the transcript for a saved meeting still called `provisionalTitle`: kept as it
    // is when the engine fails, answers blank, or the user renamed the meeting meanwhile. One
    // that could not reach the backend is asked again with the queued uploads.
    QCoro::Task<> titleSavedMeeting(QUuid meetingId, QString provisionalTitle, QString transcript,
                                    AIProcessingMode mode);
    // The same for a meeting that still carries its title since the save, in the mode it was
    // saved in; nothing when its transcript is empty.
    QCoro::Task<> titleFromTranscript(Meeting meeting);

    // --- Queued uploads and recovery -------------------------------------------------------------
    // The queued meetings, then the transcriptions, summaries and titles that could not reach
    // the backend.
    QCoro::Task<> processPendingUploads();
    QCoro::Task<> recoverInterruptedRecordings();
    // Mixes the kept tracks of every meeting that has them but no recording of its own (its mix
    // failed, on a full disk say): the recording it should have had, once there is room.
    QCoro::Task<> mixKeptRecordings();
    // What the main window starts when it first shows: the transcriptions an earlier run could
    // not reach the backend for, the queued uploads, the recovery, the mixes.
    QCoro::Task<> runStartWork();

signals:
    void analyzingAfterSaveChanged();
    void preparingStagesChanged();
    void savingPageTokensChanged();
    void meetingProcessingErrorMessageChanged();
    void lastRecordingChanged();  // lastSavedURL, transcript or summary

private:
    // The store's current copy of the meeting, else the given one.
    Meeting current(const Meeting& meeting) const;
    // A recording starts, runs or is being processed: the background work gives way.
    bool recordingComesFirst() const;
    void setStatusMessage(const QString& text);
    void installRecorderCallbacks();

    // Sends the queued meetings again while any wait, on a growing pause; idle when none does.
    void scheduleUploadRetry(bool sentSome);
    void networkReachabilityChanged();
    // Saved meetings whose transcription, summary or title could not reach the backend, or a
    // queued meeting's, which it can have only once uploaded: done again with the queued uploads.
    struct Unfinished {
        bool transcription = false;
        // The date the meeting carries for a title until its transcript can name it.
        std::optional<QString> titleAfterTranscription;
        bool summary = false;
        std::optional<QString> provisionalTitle;  // while a title is owed: the one it replaces
        QString transcript;                       // what that title is made from
        AIProcessingMode mode = AIProcessingMode::Cloud;

        bool settled() const { return !transcription && !summary && !provisionalTitle; }
    };
    // A dated title given is kept for the transcription's end; none keeps the one noted before.
    void oweTranscription(const QUuid& meetingId, bool owed,
                          std::optional<QString> datedTitle = std::nullopt);
    void oweSummary(const QUuid& meetingId, bool owed);
    void oweTitle(const QUuid& meetingId, std::optional<QString> provisionalTitle,
                  const QString& transcript, AIProcessingMode mode);
    // The meetings listed at a launch whose transcription an earlier run could not reach the
    // backend for.
    void oweStrandedTranscriptions();
    // True when it finished some.
    QCoro::Task<bool> finishUnfinishedMeetings();

    PipelineHost& host_;
    PipelineArchive& archive_;
    RecordingManager& recorder_;
    Engines engines_;
    Options options_;

    std::optional<QUuid> analyzingAfterSave_;
    QHash<QUuid, QString> preparingStages_;
    QSet<QUuid> savingPageTokens_;
    std::optional<QString> meetingProcessingErrorMessage_;
    std::optional<QUrl> lastSavedURL_;
    QString transcript_;
    QString summary_;
    bool isRecoveringInterruptedRecordings_ = false;
    QSet<QUuid> retryingMeetings_;

    QTimer* uploadRetry_ = nullptr;
    double uploadRetryPause_ = 0;
    bool watchingNetwork_ = false;
    QHash<QUuid, Unfinished> unfinished_;
    bool finishingUnfinished_ = false;
    // The processing alert of a save that was queued, taken down once that meeting is saved.
    std::optional<std::pair<QUuid, QString>> queuedSaveAlert_;
};

}  // namespace tessarine
