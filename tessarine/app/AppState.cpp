/*
 * Holds the observable state of the application and joins the recorder, the stores and the meeting
 * pipeline to it. The constructor picks the engines and stores for the given client, hooks the
 * recorder's callbacks to the setters here, then builds the pipeline over the same recorder and
 * stores. While a recording runs, levels, transcript lines and calendar context arrive through
 * those callbacks, land in fields and go out as change signals. When the recorder asks for a
 * handoff, the live title, notes, people and page token are gathered from the same fields. The
 * recorder's callbacks run on this object's thread, so the fields are used without locks.
 */
#include "app/AppState.h"

#include "app/AppConfig.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/StoresForPipeline.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarService.h"
#include "foundation/ChangeSignal.h"
#include "foundation/NotificationHub.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalUserContextProvider.h"
#include "localai/ParakeetTranscriber.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "settings/GranolaImporter.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

namespace {

// Sets the client alone; the other engine fields keep their defaults.
std::unique_ptr<AppConfig> configOver(BackendClient* client) {
    AppConfig::Engines engines;
    engines.client = client;
    return std::make_unique<AppConfig>(std::move(engines));
}

// The engines the recorder's pipeline uses for a finished recording: this configuration's.
void useEngines(RecordingManager& recorder, AppConfig& config) {
    recorder.engines.makeFileTranscriber = config.fileTranscriberFactory();
    // The lambda captures nothing, so the coroutine refers to no closure that could be gone when
    // it resumes. The count comes from the shared transcriber, whichever configuration was passed
    // in.
    recorder.engines.lastMutedWordCount = []() -> QCoro::Task<int> {
        co_return ParakeetTranscriber::shared().lastMutedWordCount();
    };
}

// The store's edge functions, and for private-mode insights the user's context from the provider
// of the store's client: the shared one, or for a state over a client of its own one of its own.
MeetingStoreServices meetingServices(BackendClient* client, bool demoContent, QObject* owner) {
    // A null client means the application's shared one, here and for the context provider below.
    MeetingStoreServices services =
        meetingServicesOnBackend(client ? *client : SupabaseConfig::client());
    if (!demoContent)
        services.withoutDemoContent();
    // A provider made here belongs to the owner, and the lambda below keeps a bare pointer to it.
    // The returned services must therefore not be asked for user context after the owner is
    // destroyed.
    LocalUserContextProvider* provider =
        client ? new LocalUserContextProvider(*client, owner) : &LocalUserContextProvider::shared();
    services.userContext = [provider] { return provider->fullContext(); };
    services.generateLocalInsights = LocalInsightsGenerator::generateDocument;
    services.importGranola = GranolaImporter::importMeetings;
    services.hasLegacyImportList = GranolaImporter::hasLegacyImportList;
    services.discardLegacyImports = GranolaImporter::discardLegacyImports;
    return services;
}

}  // namespace

// Made on first use and never deleted, so its destructor does not run at exit, when other statics
// may already be gone.
AppState& AppState::shared() {
    static AppState* instance = new AppState();
    return *instance;
}

// The initializers call config(), which reads dependencies_ and ownConfig_. Members are
// initialized in the order of their declaration, so those two must stay declared ahead of
// recordingManager_. An own configuration is made only when a client is given without a
// configuration.
AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      dependencies_(dependencies),
      // A state over a client of its own (tests, a second account) gets engines on that client.
      ownConfig_(dependencies.config || !dependencies.client ? nullptr
                                                             : configOver(dependencies.client)),
      permissions_(dependencies.permissions ? dependencies.permissions
                                            : &PermissionsManager::shared()),
      meetingStore_(new MeetingStore(
          dependencies.client, meetingServices(dependencies.client, dependencies.demoContent, this),
          this)),
      peopleStore_(new PeopleStore(
          dependencies.client ? *dependencies.client : SupabaseConfig::client(), {}, this)),
      recordingManager_(new RecordingManager(config().summarizer, this)) {
    // Takes the dependency as given, null included, whereas permissions_ has already fallen back
    // to the shared manager.
    recordingManager_->permissionsOverride = dependencies.permissions;
    recordingManager_->fetchCalendarEvents = [] { return CalendarService::shared().fetchEvents(); };
    useEngines(*recordingManager_, config());
    installRecorderCallbacks();
    // Must be done before a recording can start: recordingStateChanged uses pipeline_ without a
    // null check.
    makePipeline();
    // Progress lines of private-mode generation become the status line.
    NotificationHub::instance().observe(
        Notifications::localAIProgress, this, [this](const QVariantMap& info) {
            // The type is checked because QVariant would also turn a number into text. A missing
            // message or one of another type leaves the status line as it was.
            const QVariant message = info.value(QStringLiteral("message"));
            if (message.metaType() == QMetaType::fromType<QString>())
                setStatusMessage(message.toString());
        });
}

// A configuration passed in wins, then the one built over a passed client, then the shared one.
// With a client and no configuration, for example, ownConfig_ is returned.
AppConfig& AppState::config() const {
    if (dependencies_.config)
        return *dependencies_.config;
    return ownConfig_ ? *ownConfig_ : AppConfig::shared();
}

// The host and archive adapters come first because the pipeline is constructed with references to
// them. The engine lambdas hold the configuration by reference, so a configuration passed in has
// to outlive the pipeline.
void AppState::makePipeline() {
    pipelineHost_ = std::make_unique<AppStateForPipeline>(*this);
    pipelineArchive_ = std::make_unique<MeetingStoreForPipeline>(*meetingStore_);
    AppConfig& engines = config();
    MeetingPipeline::Engines pipelineEngines;
    // The return type is spelled out because a lambda would otherwise deduce a value and try to
    // copy the summarizer.
    pipelineEngines.summarizerFor = [&engines](const Meeting& meeting) -> Summarizer& {
        return engines.summarizerFor(meeting);
    };
    pipelineEngines.titleEngineFor = [&engines](AIProcessingMode mode) -> TitleGenerator& {
        return engines.titleEngineFor(mode);
    };
    pipelineEngines.makeFileTranscriber = engines.fileTranscriberFactory();
    // The insights kickoff takes the people store's persons as they stand then.
    pipelineEngines.knownPeople = [people = peopleStore_] { return people->people(); };
    MeetingPipeline::Options options;
    options.client = dependencies_.client;
    options.heldRecordingNames = ProcessingRecoveryStore::allSourceAudioFileNames;
    options.cloudSummaryLimitSeconds = dependencies_.cloudSummaryLimitSeconds;
    options.localSummaryLimitSeconds = dependencies_.localSummaryLimitSeconds;
    // An unset title limit keeps the default that the pipeline's own options carry; the summary
    // limits above are handed over as they are.
    options.cloudTitleLimitSeconds =
        dependencies_.cloudTitleLimitSeconds.value_or(options.cloudTitleLimitSeconds);
    options.privateTitleLimitSeconds =
        dependencies_.privateTitleLimitSeconds.value_or(options.privateTitleLimitSeconds);
    options.firstUploadRetrySeconds = dependencies_.firstUploadRetrySeconds;
    options.lastUploadRetrySeconds = dependencies_.lastUploadRetrySeconds;
    pipeline_ =
        std::make_unique<MeetingPipeline>(*pipelineHost_, *pipelineArchive_, *recordingManager_,
                                          std::move(pipelineEngines), std::move(options));
}

void AppState::installRecorderCallbacks() {
    // The recorder is this object's child and its callbacks run on this thread, so they end
    // with it; the weak pointer covers a call made while the state is being torn down.
    QPointer<AppState> self(this);
    RecordingManager& recorder = *recordingManager_;
    recorder.onMicLevelUpdate = [self](float level) {
        if (self)
            self->setMicLevel(level);
    };
    recorder.onSystemLevelUpdate = [self](float level) {
        if (self)
            self->setSystemLevel(level);
    };
    recorder.onRecordingStateChange = [self](bool recording) {
        if (self)
            self->recordingStateChanged(recording);
    };
    recorder.onStartingStateChange = [self](bool starting) {
        if (!self)
            return;
        // A new attempt clears the previous error. The change back to false leaves the message
        // alone, so a failure reported just before it stays visible.
        self->setStartingRecording(starting);
        if (starting)
            self->setRecordingStartErrorMessage(std::nullopt);
    };
    recorder.onRecordingStartFailed = [self](const QString& message) {
        if (self)
            self->setRecordingStartErrorMessage(message);
    };
    recorder.onRecordingInterrupted = [self](const QString& message) {
        if (self)
            self->setRecordingStoppedMessage(message);
    };
    recorder.onCalendarContextResolved = [self](const CalendarContext& context) {
        if (!self)
            return;
        // The context is replaced each time, but its title fills in only for a blank one, so a
        // title the user has typed survives. A title of spaces counts as blank.
        self->setLiveCalendarContext(context);
        if (self->liveMeetingTitle().trimmed().isEmpty())
            self->setLiveMeetingTitle(context.title);
    };
    recorder.onLiveTranscriptUpdate = [self](TranscriptSegment::Speaker speaker,
                                             const LiveTranscriptionOutput& output, double offset) {
        if (self)
            self->applyLiveTranscriptUpdate(speaker, output, offset);
    };
    // A recorder asking after the state is gone gets an empty handoff instead of a call through a
    // null pointer.
    recorder.handoffProvider = [self] { return self ? self->makeHandoff() : RecordingHandoff(); };
    recorder.onStatus = [self](const QString& text) {
        if (self)
            self->setStatusMessage(text);
    };
}

void AppState::recordingStateChanged(bool recording) {
    if (recording) {
        setRecording(true);
        pipeline_->setMeetingProcessingErrorMessage(std::nullopt);
        setRecordingStartTime(QDateTime::currentDateTime());
        // Both sides are emptied along with the merged transcript. Otherwise the first update for
        // one speaker would merge the other side's lines from the previous recording back in.
        liveSideLines_[0].clear();
        liveSideLines_[1].clear();
        setLiveTranscript({});
        // Without a calendar context the title starts empty, and onCalendarContextResolved can
        // fill it later.
        const std::optional<CalendarContext>& context = recordingManager_->calendarContext();
        setLiveMeetingTitle(context ? context->title : QString());
        setLiveCalendarContext(context);
        setLiveManualPersonEmails({});
        setLiveRemovedAttendees({});
        // The handoff carries this token, so each recording gets one of its own. The meeting notes
        // are not reset here.
        renewPageToken();
        return;
    }
    setRecording(false);
    setProcessingMeeting(true);
    // Both fields are zeroed before the single update. With mic 0.6 and system 0.2, going through
    // the two setters would publish 0.2 on the way to 0.
    micLevel_ = 0;
    systemLevel_ = 0;
    updateInputLevel();
}

void AppState::applyLiveTranscriptUpdate(TranscriptSegment::Speaker speaker,
                                         const LiveTranscriptionOutput& output, double offset) {
    const int side = speaker == TranscriptSegment::Speaker::Me ? 0 : 1;
    // An update replaces the whole side, not just its newest line. One from the other speaker
    // rewrites entry 1, leaves entry 0 alone, and both are merged again.
    liveSideLines_[side] = LiveTranscriptLine::linesForSide(speaker, output, offset);
    setLiveTranscript(LiveTranscriptLine::merged(liveSideLines_[0], liveSideLines_[1]));
}

// Reads the fields at the moment of the call, so edits made during the recording up to then are
// included.
RecordingHandoff AppState::makeHandoff() const {
    return RecordingHandoff(pageToken_, meetingNotes_, liveMeetingTitle_, liveManualPersonEmails_,
                            liveRemovedAttendees_);
}

QCoro::Task<> AppState::stopRecording() {
    return recordingManager_->stopRecording(meetingNotes_);
}

// Members go before QObject deletes the children, so the pipeline is destroyed while the recorder
// and meeting store it refers to still exist.
AppState::~AppState() = default;

QString AppState::liveTranscriptText() const {
    QString text;
    for (const LiveTranscriptLine& line : liveTranscript_.lines()) {
        // The break goes before each line but the first, giving "Me: hi", a newline, then "Them:
        // hello" with nothing trailing. An empty transcript gives an empty string.
        if (!text.isEmpty())
            text += u'\n';
        text += line.speaker == TranscriptSegment::Speaker::Me ? u"Me: " : u"Them: ";
        text += line.text;
    }
    return text;
}

void AppState::setRecording(bool value) {
    assignAndNotify(this, isRecording_, value, &AppState::isRecordingChanged);
}

void AppState::setStartingRecording(bool value) {
    assignAndNotify(this, isStartingRecording_, value, &AppState::isStartingRecordingChanged);
}

void AppState::setRecordingStartErrorMessage(const std::optional<QString>& value) {
    assignAndNotify(this, recordingStartErrorMessage_, value,
                    &AppState::recordingStartErrorMessageChanged);
}

void AppState::setRecordingStoppedMessage(const QString& text) {
    assignAndNotify(this, recordingStoppedMessage_, text,
                    &AppState::recordingStoppedMessageChanged);
}

// Text form of the setter above: an empty string stands for no error.
void AppState::setRecordingStartErrorMessageText(const QString& text) {
    setRecordingStartErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

void AppState::setProcessingMeeting(bool value) {
    assignAndNotify(this, isProcessingMeeting_, value, &AppState::isProcessingMeetingChanged);
}

// The louder side wins: mic 0.2 and system 0.6 give 0.6. Both level setters end here, so neither
// source hides the other.
void AppState::updateInputLevel() {
    assignAndNotify(this, inputLevel_, std::max(micLevel_, systemLevel_),
                    &AppState::inputLevelChanged);
}

void AppState::setMicLevel(float level) {
    micLevel_ = level;
    updateInputLevel();
}

void AppState::setSystemLevel(float level) {
    systemLevel_ = level;
    updateInputLevel();
}

void AppState::setStatusMessage(const QString& value) {
    assignAndNotify(this, statusMessage_, value, &AppState::statusMessageChanged);
}

void AppState::setDetectedApp(const std::optional<QString>& value) {
    assignAndNotify(this, detectedApp_, value, &AppState::detectedAppChanged);
}

void AppState::setMeetingNotes(const QString& value) {
    assignAndNotify(this, meetingNotes_, value, &AppState::meetingNotesChanged);
}

void AppState::setLiveMeetingTitle(const QString& value) {
    assignAndNotify(this, liveMeetingTitle_, value, &AppState::liveMeetingTitleChanged);
}

void AppState::setLiveCalendarContext(const std::optional<CalendarContext>& value) {
    // Contexts are replaced whole and carry no equality; every assignment is a change.
    liveCalendarContext_ = value;
    emit liveCalendarContextChanged();
}

void AppState::setLiveManualPersonEmails(const QStringList& value) {
    assignAndNotify(this, liveManualPersonEmails_, value, &AppState::liveManualPersonEmailsChanged);
}

// Duplicates are not checked, so the same address can be listed twice; removal takes out all its
// copies with one signal.
void AppState::addLiveManualPersonEmail(const QString& email) {
    liveManualPersonEmails_.append(email);
    emit liveManualPersonEmailsChanged();
}

void AppState::removeLiveManualPersonEmail(const QString& email) {
    if (liveManualPersonEmails_.removeAll(email) > 0)
        emit liveManualPersonEmailsChanged();
}

// A name already in the set causes no signal.
void AppState::insertLiveRemovedAttendee(const QString& attendee) {
    if (liveRemovedAttendees_.contains(attendee))
        return;
    liveRemovedAttendees_.insert(attendee);
    emit liveRemovedAttendeesChanged();
}

void AppState::setLiveRemovedAttendees(const QSet<QString>& value) {
    assignAndNotify(this, liveRemovedAttendees_, value, &AppState::liveRemovedAttendeesChanged);
}

void AppState::renewPageToken() {
    pageToken_ = QUuid::createUuid();
    // The current page is new, so it is not among the pages being saved.
    emit pageTokenChanged();
}

void AppState::setRecordingStartTime(const std::optional<QDateTime>& value) {
    assignAndNotify(this, recordingStartTime_, value, &AppState::recordingStartTimeChanged);
}

void AppState::setRoleplayActive(bool value) {
    assignAndNotify(this, isRoleplayActive_, value, &AppState::isRoleplayActiveChanged);
}

void AppState::setPendingDeepLink(const std::optional<DeepLinkDestination>& value) {
    assignAndNotify(this, pendingDeepLink_, value, &AppState::pendingDeepLinkChanged);
}

// With no link pending the QVariant is invalid, which QML sees as undefined.
QVariant AppState::pendingDeepLinkValue() const {
    return pendingDeepLink_ ? QVariant::fromValue(*pendingDeepLink_) : QVariant();
}

// The signal goes out on every call, even when the new lines equal the old ones.
void AppState::setLiveTranscript(QList<LiveTranscriptLine> lines) {
    liveTranscript_.apply(std::move(lines));
    emit liveTranscriptChanged();
}

}  // namespace tessarine

#include "moc_AppState.cpp"
