#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterTimelineModel.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetings/MeetingEdit.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {

class AppState;
class ChatStore;
class JobsStore;
class MeetingStore;
class PeopleStore;
class RoleplayStore;
class SelectionBinding;

// The page of one meeting: finds the meeting in the store by its id on every change, chooses its
// layout, keeps the page state its sections share (edited texts, open cards, running actions),
// runs the work of coming on screen and of switching meeting, and saves every edit through one
// path. Views only bind to it.
//
// The page state outlives a switch to another meeting (the main window keeps one page); texts
// typed into the title and notes are committed to the meeting they were typed for before the
// switch, and when the page hides or the application quits. Flags of running actions belong to
// their meeting: another meeting never shows them, and a late result only clears its own.
class MeetingPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Inputs.
    Q_PROPERTY(
        QObject* meetingStore READ meetingStoreObject WRITE setMeetingStore NOTIFY storesChanged)
    Q_PROPERTY(
        QObject* peopleStore READ peopleStoreObject WRITE setPeopleStore NOTIFY storesChanged)
    Q_PROPERTY(QObject* jobsStore READ jobsStoreObject WRITE setJobsStore NOTIFY storesChanged)
    Q_PROPERTY(
        QObject* roleplayStore READ roleplayStoreObject WRITE setRoleplayStore NOTIFY storesChanged)
    Q_PROPERTY(QObject* chatStore READ chatStoreObject WRITE setChatStore NOTIFY storesChanged)
    Q_PROPERTY(QObject* appState READ appStateObject WRITE setAppState NOTIFY storesChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection WRITE setSelection NOTIFY
                   storesChanged)
    Q_PROPERTY(QString meetingId READ meetingIdText WRITE setMeetingId NOTIFY meetingIdChanged)
    Q_PROPERTY(tessarine::AudioPlayerViewModel* audioPlayer READ audioPlayer CONSTANT)
    // The chaptered page's chapters on the timeline and the moment playback over the player.
    Q_PROPERTY(tessarine::ChapterTimelineModel* timeline READ timeline CONSTANT)
    Q_PROPERTY(tessarine::MeetingPagePlayback* playback READ playback CONSTANT)

    // What the store holds for the meeting (NOTIFY changed).
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(int layout READ layoutValue NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    // The timed segments: {start (seconds), time ("m:ss"), speaker, text}.
    Q_PROPERTY(QVariantList transcriptSegments READ transcriptSegments NOTIFY changed)
    Q_PROPERTY(QString source READ source NOTIFY changed)
    Q_PROPERTY(bool isLocalMeeting READ isLocalMeeting NOTIFY changed)
    Q_PROPERTY(bool hasProcessingNote READ hasProcessingNote NOTIFY changed)
    Q_PROPERTY(QString processingNote READ processingNote NOTIFY changed)
    Q_PROPERTY(bool showsProcessingBanner READ showsProcessingBanner NOTIFY changed)
    Q_PROPERTY(QString insightsStatus READ insightsStatus NOTIFY changed)
    Q_PROPERTY(bool showsNotesCard READ showsNotesCard NOTIFY changed)
    Q_PROPERTY(bool showsSummaryCard READ showsSummaryCard NOTIFY changed)
    Q_PROPERTY(bool showsVoiceDeliveryCard READ showsInsightsReadyCards NOTIFY changed)
    Q_PROPERTY(bool showsPracticeScenariosCard READ showsInsightsReadyCards NOTIFY changed)
    Q_PROPERTY(bool showsSummarizeButton READ showsSummarizeButton NOTIFY changed)
    Q_PROPERTY(bool showsChatBar READ showsChatBar NOTIFY changed)
    Q_PROPERTY(QUrl audioUrl READ audioUrl NOTIFY changed)
    Q_PROPERTY(bool showsAudioBarInset READ showsAudioBarInset NOTIFY changed)
    Q_PROPERTY(bool showsAudioBarOverlay READ showsAudioBarOverlay NOTIFY changed)
    Q_PROPERTY(QString preparingStage READ preparingStage NOTIFY changed)
    Q_PROPERTY(QString chapteredIdentity READ chapteredIdentity NOTIFY changed)
    Q_PROPERTY(QVariantMap unanalyzable READ unanalyzableValue NOTIFY changed)
    // The cannot-coach card: {icon, reasonText}; empty when the meeting can be coached.
    Q_PROPERTY(QVariantMap unanalyzableCard READ unanalyzableCard NOTIFY changed)
    // The practice section's rows ({title, description, roleLine, opening, briefEyebrow, brief,
    // criteria, copyText}), undefined when none were ever generated.
    Q_PROPERTY(QVariant practiceScenarios READ practiceScenarios NOTIFY chapteredCardsChanged)
    // A new chapter analysis of the meeting is running: no scenarios can be made meanwhile.
    Q_PROPERTY(bool isBlocked READ isBlocked NOTIFY changed)
    // The summary card ({subtitle}; empty when the analysis has no summary) and the transcript
    // card ({subtitle, timed, rows, plain, empty, copyText}).
    Q_PROPERTY(QVariantMap summaryCard READ summaryCard NOTIFY chapteredCardsChanged)
    Q_PROPERTY(QVariantMap transcriptCard READ transcriptCard NOTIFY chapteredCardsChanged)
    // The chaptered page's chapter section: hint, legend, listening notice, and the chapter and
    // voice moment it opens with (undefined when none).
    Q_PROPERTY(QVariantMap chapterSection READ chapterSectionValue NOTIFY chapteredCardsChanged)
    Q_PROPERTY(QVariant firstOpenChapter READ firstOpenChapter NOTIFY changed)
    Q_PROPERTY(QVariant firstVoiceSelection READ firstVoiceSelection NOTIFY changed)
    // The details popover's header: "Tue, Mar 4 · 3:05 PM · 42 min".
    Q_PROPERTY(QString detailsHeader READ detailsHeader NOTIFY changed)
    // The details row under the chaptered title: {date ("Mar 14"), job (its label or "No job"),
    // singleSpeaker, estimatedTimes}.
    Q_PROPERTY(QVariantMap detailsRow READ detailsRow NOTIFY changed)
    Q_PROPERTY(int chapterEntry READ chapterEntryValue NOTIFY changed)
    Q_PROPERTY(bool chapterEntryAllowed READ chapterEntryAllowed NOTIFY changed)
    Q_PROPERTY(QString chapterEntryTooltip READ chapterEntryTooltip NOTIFY changed)
    Q_PROPERTY(QString chapterErrorText READ chapterErrorText NOTIFY changed)
    Q_PROPERTY(bool hasLinkedJob READ hasLinkedJob NOTIFY changed)
    Q_PROPERTY(QString linkedJobId READ linkedJobId NOTIFY changed)
    Q_PROPERTY(QString linkedJobTitle READ linkedJobTitle NOTIFY changed)
    Q_PROPERTY(QString linkedJobCompany READ linkedJobCompany NOTIFY changed)
    Q_PROPERTY(bool isGeneratingPractice READ isGeneratingPractice NOTIFY changed)
    Q_PROPERTY(QString practiceError READ practiceError NOTIFY changed)
    Q_PROPERTY(bool isVoiceRunning READ isVoiceRunning NOTIFY changed)

    // A summary being written for the meeting (NOTIFY streamingChanged): present, possibly empty.
    Q_PROPERTY(bool isStreamingSummary READ isStreamingSummary NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingSummary READ streamingSummary NOTIFY streamingChanged)

    // The edited texts (a keystroke signals only its own field) and what their Save buttons and
    // errors show.
    Q_PROPERTY(
        QString editableTitle READ editableTitle WRITE setEditableTitle NOTIFY editableTitleChanged)
    Q_PROPERTY(
        QString editableNotes READ editableNotes WRITE setEditableNotes NOTIFY editableNotesChanged)
    Q_PROPERTY(QString editableSummary READ editableSummary WRITE setEditableSummary NOTIFY
                   editableSummaryChanged)
    Q_PROPERTY(bool isEditingSummary READ isEditingSummary NOTIFY editsChanged)
    Q_PROPERTY(bool notesSaveEnabled READ notesSaveEnabled NOTIFY saveButtonsChanged)
    Q_PROPERTY(bool summarySaveEnabled READ summarySaveEnabled NOTIFY saveButtonsChanged)
    Q_PROPERTY(QString titleError READ titleError NOTIFY editsChanged)
    Q_PROPERTY(QString notesError READ notesError NOTIFY editsChanged)
    Q_PROPERTY(QString summaryError READ summaryError NOTIFY editsChanged)

    // Page state shared by the sections (NOTIFY stateChanged).
    Q_PROPERTY(bool isNotesExpanded MEMBER isNotesExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isSummaryExpanded MEMBER isSummaryExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isInsightsExpanded MEMBER isInsightsExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isVoiceAnalysisExpanded MEMBER isVoiceAnalysisExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isRoleplayExpanded MEMBER isRoleplayExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(bool isTranscriptExpanded MEMBER isTranscriptExpanded_ NOTIFY stateChanged)
    Q_PROPERTY(QStringList expandedBlockIds READ expandedBlockIds WRITE setExpandedBlockIds NOTIFY
                   stateChanged)
    Q_PROPERTY(bool showDeleteConfirmation MEMBER showDeleteConfirmation_ NOTIFY stateChanged)
    Q_PROPERTY(bool showJobPicker MEMBER showJobPicker_ NOTIFY stateChanged)
    Q_PROPERTY(bool timelineTransportVisible READ timelineTransportVisible WRITE
                   setTimelineTransportVisible NOTIFY stateChanged)
    Q_PROPERTY(bool isRetryingProcessing READ isRetryingProcessing NOTIFY stateChanged)
    Q_PROPERTY(bool isAnalyzingVoice READ isAnalyzingVoice NOTIFY stateChanged)
    Q_PROPERTY(bool isGeneratingScenarios READ isGeneratingScenarios NOTIFY stateChanged)
    Q_PROPERTY(QString scenarioGenerationError READ scenarioGenerationError NOTIFY stateChanged)
    Q_PROPERTY(QString privateModeBlockedFeature READ privateModeBlockedFeatureText WRITE
                   setPrivateModeBlockedFeatureText NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap localChatPrompt READ localChatPromptValue NOTIFY stateChanged)
    Q_PROPERTY(QString analyzingAfterSave READ analyzingAfterSaveText NOTIFY stateChanged)

public:
    enum class Layout { Empty, Unanalyzable, Chaptered, Loading, Preparing, Classic };
    Q_ENUM(Layout)
    // What the header's chapter-analysis entry shows.
    enum class ChapterEntry { None, AnalyzeButton, Analyzing, Stale, Failed };
    Q_ENUM(ChapterEntry)
    // Long actions of the sections, each flagged for the meeting it runs for.
    enum class Running { RetryingProcessing, AnalyzingVoice, GeneratingScenarios };
    enum class RetryKind { Transcription, Summary };

    // The question handed to the local chat sheet.
    struct LocalChatPrompt {
        QString question;
        QString meetingTitle;
        QString meetingDate;
    };

    explicit MeetingPageModel(QObject* parent = nullptr);
    ~MeetingPageModel() override;

    // The current time (UTC) for the stale rule; tests move it.
    std::function<QDateTime()> clock;
    // Keys of practice scenarios being created ("<MEETING-ID>|<title>"); the main window may hand
    // its own set, which outlives the page. By default one set shared by every page.
    void setPracticeCreatesInFlight(QSet<QString>* keys) { practiceKeys_ = keys; }
    QSet<QString>& practiceCreatesInFlight();

    // Inputs.
    MeetingStore* meetingStore() const;
    void setMeetingStore(QObject* store);
    void setPeopleStore(QObject* store);
    void setJobsStore(QObject* store);
    void setRoleplayStore(QObject* store);
    void setChatStore(QObject* store);
    void setAppState(QObject* state);
    QObject* meetingStoreObject() const;
    QObject* peopleStoreObject() const;
    QObject* jobsStoreObject() const;
    QObject* roleplayStoreObject() const;
    QObject* chatStoreObject() const;
    QObject* appStateObject() const;
    PeopleStore* peopleStore() const;
    JobsStore* jobsStore() const;
    RoleplayStore* roleplayStore() const;
    ChatStore* chatStore() const;
    AppState* appState() const;
    SelectionBinding* selection() const;
    void setSelection(SelectionBinding* selection);
    QString meetingIdText() const;
    std::optional<QUuid> meetingId() const { return meetingId_; }
    void setMeetingId(const QString& id);
    void setMeetingId(const std::optional<QUuid>& id);
    AudioPlayerViewModel* audioPlayer() { return &audioPlayer_; }
    ChapterTimelineModel* timeline() { return &timeline_; }
    MeetingPagePlayback* playback() { return &playback_; }

    // The meeting as the store lists it now; none when it is not listed.
    std::optional<Meeting> meeting() const;
    bool found() const { return meeting_.has_value(); }
    Layout layout() const { return layout_; }
    int layoutValue() const { return int(layout_); }
    // The layout choice for a meeting, from the store and the page's preparation mirrors.
    Layout layoutFor(const Meeting& meeting) const;
    bool isLoadingAnalysisDocument(const Meeting& meeting) const;
    // Identity of the chaptered page: it starts afresh whenever this changes.
    static QString chapteredIdentity(const Meeting& meeting, const MeetingAnalysis& analysis,
                                     bool isLoading, bool unanalyzable);
    QString chapteredIdentity() const;
    // The document the chaptered page is given: the meeting's, else the empty one.
    const MeetingAnalysis& chapteredAnalysis() const;
    std::optional<MeetingAnalysis::Unanalyzable> unanalyzableReason() const;
    QVariantMap unanalyzableValue() const;
    QVariantMap unanalyzableCard() const;
    QVariant practiceScenarios() const;
    bool isBlocked() const;
    QVariantMap summaryCard() const;
    QVariantMap transcriptCard() const;
    QVariantMap chapterSectionValue() const;
    QVariant firstOpenChapter() const;
    QVariant firstVoiceSelection() const;
    // The card of the chapter numbered n; an empty map when no chapter has that number.
    Q_INVOKABLE QVariantMap chapterCard(const QVariant& n) const;
    // A chapter card's "Hear it": plays that voice marker of the document to its end (and 0.8 s
    // more); an index outside the markers plays nothing.
    Q_INVOKABLE void hearVoiceMoment(int index);

    // The scheduled start (else the creation date) as weekday, month and day, the short time, and
    // the whole minutes of `duration` when there is at least one.
    static QString detailsHeader(const Meeting& meeting, double duration,
                                 const QLocale& locale = QLocale(),
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());
    // With the meeting's own duration, else its analysis's.
    QString detailsHeader() const;
    QVariantMap detailsRow() const;

    QString title() const;
    QString dateLine() const;
    // The date and, for a meeting with a length, " · " and its minutes and seconds.
    static QString dateLine(const Meeting& meeting, const QLocale& locale = QLocale());
    QString summary() const;
    QString notes() const;
    QString transcript() const;
    QVariantList transcriptSegments() const;
    QString source() const;
    bool isLocalMeeting() const;
    bool hasProcessingNote() const;
    QString processingNote() const;
    bool showsProcessingBanner() const;
    QString insightsStatus() const;
    bool showsNotesCard() const { return found() && !showsSummaryCard(); }
    bool showsSummaryCard() const;
    bool showsInsightsReadyCards() const;
    bool showsSummarizeButton() const;
    bool showsChatBar() const;
    QUrl audioUrl() const { return audioUrl_; }
    bool showsAudioBarInset() const;
    bool showsAudioBarOverlay() const;
    QString preparingStage() const;
    ChapterEntry chapterEntry() const;
    int chapterEntryValue() const { return int(chapterEntry()); }
    bool chapterEntryAllowed() const;
    QString chapterEntryTooltip() const;
    QString chapterErrorText() const;
    bool hasLinkedJob() const;
    QString linkedJobId() const;
    QString linkedJobTitle() const;
    QString linkedJobCompany() const;
    bool isGeneratingPractice() const;
    QString practiceError() const;
    bool isVoiceRunning() const;

    bool isStreamingSummary() const;
    QString streamingSummary() const;

    const QString& editableTitle() const { return editableTitle_; }
    void setEditableTitle(const QString& text);
    const QString& editableNotes() const { return editableNotes_; }
    void setEditableNotes(const QString& text);
    const QString& editableSummary() const { return editableSummary_; }
    void setEditableSummary(const QString& text);
    bool isEditingSummary() const { return isEditingSummary_; }
    bool notesSaveEnabled() const { return notesSaveEnabled_; }
    bool summarySaveEnabled() const { return summarySaveEnabled_; }
    QString titleError() const { return fieldError(Field::Title); }
    QString notesError() const { return fieldError(Field::Notes); }
    QString summaryError() const { return fieldError(Field::Summary); }

    QStringList expandedBlockIds() const;
    void setExpandedBlockIds(const QStringList& ids);
    bool timelineTransportVisible() const { return timelineTransportVisible_; }
    void setTimelineTransportVisible(bool visible);
    bool isRunning(Running flag) const;
    bool isRunning(Running flag, const QUuid& meetingId) const;
    void setRunning(Running flag, const QUuid& meetingId, bool running);
    bool isRetryingProcessing() const { return isRunning(Running::RetryingProcessing); }
    bool isAnalyzingVoice() const { return isRunning(Running::AnalyzingVoice); }
    bool isGeneratingScenarios() const { return isRunning(Running::GeneratingScenarios); }
    QString scenarioGenerationError() const;
    void setScenarioGenerationError(const QUuid& meetingId, const std::optional<QString>& text);
    const std::optional<QString>& privateModeBlockedFeature() const {
        return privateModeBlockedFeature_;
    }
    void setPrivateModeBlockedFeature(const std::optional<QString>& feature);
    QString privateModeBlockedFeatureText() const {
        return privateModeBlockedFeature_.value_or(QString());
    }
    void setPrivateModeBlockedFeatureText(const QString& feature);
    const std::optional<LocalChatPrompt>& localChatPrompt() const { return localChatPrompt_; }
    void setLocalChatPrompt(const std::optional<LocalChatPrompt>& prompt);
    QVariantMap localChatPromptValue() const;
    const std::optional<QUuid>& analyzingAfterSave() const { return analyzingAfterSave_; }
    QString analyzingAfterSaveText() const;
    const QHash<QUuid, QString>& preparingStages() const { return preparingStages_; }
    const QSet<QUuid>& showWhilePreparing() const { return showWhilePreparing_; }

    // The page's one save path for an edit of its meeting (title, notes, summary, people, job):
    // applied to the store's latest version, only the edit's columns, in turn with the meeting's
    // other edits. A failure keeps the store's error text for the field it failed for.
    QCoro::Task<bool> saveMeetingEdits(QUuid meetingId, MeetingEdit edit);

    // Work of the page coming on screen, and of leaving it (typed texts are committed first).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void revealWhilePreparing();

    // Edits.
    Q_INVOKABLE void commitTitle();
    Q_INVOKABLE void commitNotes();
    Q_INVOKABLE void beginSummaryEdit();
    Q_INVOKABLE void commitSummary();
    Q_INVOKABLE void copySummary();
    Q_INVOKABLE void copyTranscript();

    // Header.
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void startChapterAnalysis();
    Q_INVOKABLE void keepMeeting();

    // Processing retries (the notes card's Summarize, the processing banner).
    Q_INVOKABLE void summarize();
    void retryProcessing(RetryKind kind);
    // What the processing banner runs again: transcription without a transcript or with kept
    // source recordings, else the summary.
    static RetryKind retryKindFor(const Meeting& meeting);

    // Job link.
    Q_INVOKABLE void openLinkedJob();
    Q_INVOKABLE void openJobPicker();
    Q_INVOKABLE void closeJobPicker();
    Q_INVOKABLE void linkJob(const QString& jobId);
    Q_INVOKABLE void unlinkJob();
    // The whole link of one job, for tests: the save, then the insights with the job's context
    // and the job's analysis as the link asks for them.
    QCoro::Task<> linkJobTask(Meeting meeting, QUuid jobId);

    // The chaptered page's callbacks.
    Q_INVOKABLE void generateChapterPractice();
    Q_INVOKABLE void retryVoiceMoments();
    // The suggestion at `index` of the document's practice list, opened as a role-play scenario;
    // resolves true when it was opened (or is being created), false when creation failed.
    Q_INVOKABLE QCoro::QmlTask openPracticeScenario(int index);
    QCoro::Task<bool> openPracticeScenarioTask(MeetingAnalysis::PracticeScenario practice);
    Q_INVOKABLE int practiceSessionCount(int index) const;
    // "", "1 session" or "N sessions" for the suggestion at `index`.
    Q_INVOKABLE QString practiceSessionText(int index) const;
    int practiceSessionCount(const MeetingAnalysis::PracticeScenario& practice) const;

Q_SIGNALS:
    void storesChanged();
    void meetingIdChanged();
    void changed();
    // The chapter section's, summary's, transcript's and practice's values: apart from `changed`,
    // which fires on every store change, so that a page of 900 turns does not convert them all
    // again each time.
    void chapteredCardsChanged();
    void streamingChanged();
    void editsChanged();
    void editableTitleChanged();
    void editableNotesChanged();
    void editableSummaryChanged();
    void saveButtonsChanged();
    // The edited texts were loaded from the meeting (not typed): editors take them over.
    void editableTextsReloaded();
    void stateChanged();

private:
    enum class Field { Title, Notes, Summary };

    QDateTime now() const;
    // Looks the meeting up again; unless `always`, signals only when the page would change.
    void refresh(bool always = true);
    void refreshStreaming();
    // For a meeting the list holds without its bulk (a meeting kept only on this computer): the
    // whole record, read off the main thread, laid under the listed copy.
    void withBulk(Meeting& listed);
    void refreshAudio();
    void loadEditableFields(const std::optional<Meeting>& meeting);
    void meetingWork(const QUuid& id);
    void loadedPageAppeared();
    void commitTypedTexts();
    // The Save buttons: enabled while the edited text differs from the stored one.
    void updateSaveButtons(bool notes = true, bool summary = true);
    void commitField(Field field, const QString& text);
    QString fieldError(Field field) const;
    void mirrorAppState();

    QPointer<MeetingStore> meetings_;
    QPointer<PeopleStore> people_;
    QPointer<JobsStore> jobs_;
    QPointer<RoleplayStore> roleplay_;
    QPointer<ChatStore> chat_;
    QPointer<AppState> appState_;
    QPointer<SelectionBinding> selection_;
    QSet<QString>* practiceKeys_ = nullptr;
    std::optional<QUuid> meetingId_;
    AudioPlayerViewModel audioPlayer_;
    MeetingPagePlayback playback_{&audioPlayer_};
    ChapterTimelineModel timeline_;

    // The store's view of the meeting, refreshed on every change of the store.
    std::optional<Meeting> meeting_;
    std::optional<QString> streaming_;  // the meeting's partial summary while one is written
    Layout layout_ = Layout::Empty;
    QUrl audioUrl_;
    bool onScreen_ = false;
    bool loadedOnScreen_ = false;  // the loaded page (not the empty state) is shown
    QTimer staleTick_;
    // The chaptered cards' values, made again whenever the meeting or the layout changes.
    void refreshChapteredCards();
    QVariant practiceScenarios_;
    QVariantMap summaryCard_;
    QVariantMap transcriptCard_;
    QVariantMap chapterSection_;
    QString documentKey_;  // the meeting and whether the store asked for its document
    std::optional<Meeting> bulk_;
    QString bulkKey_;  // the meeting and list time the whole record was asked for

    QString editableTitle_;
    QString editableNotes_;
    QString editableSummary_;
    bool isEditingSummary_ = false;
    bool notesSaveEnabled_ = false;
    bool summarySaveEnabled_ = false;
    // Errors of failed saves, per meeting and field, until that field saves.
    QHash<QUuid, QHash<int, QString>> fieldErrors_;

    bool isNotesExpanded_ = true;
    bool isSummaryExpanded_ = false;
    bool isInsightsExpanded_ = true;
    bool isVoiceAnalysisExpanded_ = true;
    bool isRoleplayExpanded_ = true;
    bool isTranscriptExpanded_ = false;
    QSet<QString> expandedBlockIds_{QStringLiteral("recommendations")};
    bool showDeleteConfirmation_ = false;
    bool showJobPicker_ = false;
    bool timelineTransportVisible_ = true;
    QHash<int, QSet<QUuid>> running_;
    QHash<QUuid, QString> scenarioErrors_;
    std::optional<QString> privateModeBlockedFeature_;
    std::optional<LocalChatPrompt> localChatPrompt_;
    std::optional<QUuid> analyzingAfterSave_;
    QHash<QUuid, QString> preparingStages_;
    QSet<QUuid> showWhilePreparing_;
};

}  // namespace tessarine
