#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterTimelineModel.h"
#include "meetingpage/JobLinks.h"
#include "meetingpage/MeetingChatHandOff.h"
#include "meetingpage/MeetingPageArchive.h"
#include "meetingpage/MeetingPageChaptered.h"
#include "meetingpage/MeetingPageDeleteRetry.h"
#include "meetingpage/MeetingPageEdits.h"
#include "meetingpage/MeetingPageJobLink.h"
#include "meetingpage/MeetingPagePeople.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetingpage/MeetingPagePractice.h"
#include "meetingpage/MeetingPageState.h"
#include "meetingpage/MeetingPageValues.h"
#include "meetingpage/MeetingProcessing.h"
#include "meetingpage/MeetingScenarios.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

// The page of one meeting: finds the meeting in the store by its id on every change, chooses its
// layout, and runs the work of coming on screen and of switching meeting. What the page shows and
// does lives in its parts, one per concern (state shared by the sections, the meeting's texts,
// the chaptered cards, edits, delete and retry, the job link, practice); views bind to them.
//
// The page state outlives a switch to another meeting (the main window keeps one page); texts
// typed into the title and notes are committed to the meeting they were typed for before the
// switch, and when the page hides or the application quits. Flags of running actions belong to
// their meeting: another meeting never shows them, and a late result only clears its own.
class MeetingPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Inputs: what the page reads and runs of the application, handed over by it.
    Q_PROPERTY(
        tessarine::MeetingPageArchive* archive READ archive WRITE setArchive NOTIFY storesChanged)
    Q_PROPERTY(
        tessarine::MeetingPagePeople* people READ people WRITE setPeople NOTIFY storesChanged)
    Q_PROPERTY(tessarine::JobLinks* jobLinks READ jobLinks WRITE setJobLinks NOTIFY storesChanged)
    Q_PROPERTY(tessarine::MeetingScenarios* scenarios READ scenarios WRITE setScenarios NOTIFY
                   storesChanged)
    Q_PROPERTY(tessarine::MeetingChatHandOff* chat READ chat WRITE setChat NOTIFY storesChanged)
    Q_PROPERTY(tessarine::MeetingProcessing* processing READ processing WRITE setProcessing NOTIFY
                   storesChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection WRITE setSelection NOTIFY
                   storesChanged)
    Q_PROPERTY(QString meetingId READ meetingIdText WRITE setMeetingId NOTIFY meetingIdChanged)
    Q_PROPERTY(tessarine::AudioPlayerViewModel* audioPlayer READ audioPlayer CONSTANT)
    // The chaptered page's chapters on the timeline and the moment playback over the player.
    Q_PROPERTY(tessarine::ChapterTimelineModel* timeline READ timeline CONSTANT)
    Q_PROPERTY(tessarine::MeetingPagePlayback* playback READ playback CONSTANT)

    // The meeting found and the layout chosen for it (NOTIFY changed).
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(int layout READ layoutValue NOTIFY changed)
    Q_PROPERTY(QString chapteredIdentity READ chapteredIdentity NOTIFY changed)
    Q_PROPERTY(QString preparingStage READ preparingStage NOTIFY changed)
    Q_PROPERTY(QUrl audioUrl READ audioUrl NOTIFY changed)

    // The parts.
    Q_PROPERTY(tessarine::MeetingPageState* state READ state CONSTANT)
    Q_PROPERTY(tessarine::MeetingPageValues* values READ values CONSTANT)
    Q_PROPERTY(tessarine::MeetingPageChaptered* chaptered READ chaptered CONSTANT)
    Q_PROPERTY(tessarine::MeetingPageEdits* edits READ edits CONSTANT)
    Q_PROPERTY(tessarine::MeetingPageDeleteRetry* deleteRetry READ deleteRetry CONSTANT)
    Q_PROPERTY(tessarine::MeetingPageJobLink* jobs READ jobs CONSTANT)
    Q_PROPERTY(tessarine::MeetingPagePractice* practice READ practice CONSTANT)

public:
    enum class Layout { Empty, Unanalyzable, Chaptered, Loading, Preparing, Classic };
    Q_ENUM(Layout)
    using ChapterEntry = MeetingPageChaptered::ChapterEntry;
    using Running = MeetingPageState::Running;

    explicit MeetingPageModel(QObject* parent = nullptr);
    ~MeetingPageModel() override;

    // The current time (UTC) for the stale rule; tests move it.
    std::function<QDateTime()> clock;
    QDateTime now() const;

    // Inputs.
    MeetingPageArchive* archive() const { return archive_; }
    void setArchive(MeetingPageArchive* archive);
    MeetingPagePeople* people() const { return people_; }
    void setPeople(MeetingPagePeople* people);
    JobLinks* jobLinks() const { return jobs_; }
    void setJobLinks(JobLinks* jobs);
    MeetingScenarios* scenarios() const { return scenarios_; }
    void setScenarios(MeetingScenarios* scenarios);
    MeetingChatHandOff* chat() const { return chat_; }
    void setChat(MeetingChatHandOff* chat);
    MeetingProcessing* processing() const { return processing_; }
    void setProcessing(MeetingProcessing* processing);
    SelectionBinding* selection() const { return selection_; }
    void setSelection(SelectionBinding* selection);
    QString meetingIdText() const;
    std::optional<QUuid> meetingId() const { return meetingId_; }
    void setMeetingId(const QString& id);
    void setMeetingId(const std::optional<QUuid>& id);
    AudioPlayerViewModel* audioPlayer() { return &audioPlayer_; }
    ChapterTimelineModel* timeline() { return &timeline_; }
    MeetingPagePlayback* playback() { return &playback_; }

    MeetingPageState* state() { return &state_; }
    MeetingPageValues* values() { return &values_; }
    MeetingPageChaptered* chaptered() { return &chaptered_; }
    MeetingPageEdits* edits() { return &edits_; }
    MeetingPageDeleteRetry* deleteRetry() { return &deleteRetry_; }
    MeetingPageJobLink* jobs() { return &jobLink_; }
    MeetingPagePractice* practice() { return &practice_; }

    // The meeting as the store lists it now; none when it is not listed.
    const std::optional<Meeting>& meeting() const { return meeting_; }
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
    QString preparingStage() const;
    QUrl audioUrl() const { return audioUrl_; }
    // The meeting's partial summary while one is written.
    const std::optional<QString>& streaming() const { return streaming_; }

    // Mirrors of the application's state: the meeting analyzed after its save, and the stages
    // of meetings being prepared (with those the user chose to see meanwhile).
    const std::optional<QUuid>& analyzingAfterSave() const { return analyzingAfterSave_; }
    const QHash<QUuid, QString>& preparingStages() const { return preparingStages_; }
    const QSet<QUuid>& showWhilePreparing() const { return showWhilePreparing_; }

    // Work of the page coming on screen, and of leaving it (typed texts are committed first).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void revealWhilePreparing();

    // Looks the meeting up again; unless `always`, signals only when the page would change.
    void refresh(bool always = true);

Q_SIGNALS:
    void storesChanged();
    void meetingIdChanged();
    void changed();
    void streamingChanged();

private:
    void refreshStreaming();
    // For a meeting the list holds without its bulk (a meeting kept only on this computer): the
    // whole record, read off the main thread, laid under the listed copy.
    void withBulk(Meeting& listed);
    void refreshAudio();
    void loadEditableFields(const std::optional<Meeting>& meeting);
    void meetingWork(const QUuid& id);
    void loadedPageAppeared();
    void mirrorAppState();

    QPointer<MeetingPageArchive> archive_;
    QPointer<MeetingPagePeople> people_;
    QPointer<JobLinks> jobs_;
    QPointer<MeetingScenarios> scenarios_;
    QPointer<MeetingChatHandOff> chat_;
    QPointer<MeetingProcessing> processing_;
    QPointer<SelectionBinding> selection_;
    std::optional<QUuid> meetingId_;
    AudioPlayerViewModel audioPlayer_;
    MeetingPagePlayback playback_{&audioPlayer_};
    ChapterTimelineModel timeline_;

    // The store's view of the meeting, refreshed on every change of the store.
    std::optional<Meeting> meeting_;
    std::optional<QString> streaming_;
    Layout layout_ = Layout::Empty;
    QUrl audioUrl_;
    bool onScreen_ = false;
    bool loadedOnScreen_ = false;  // the loaded page (not the empty state) is shown
    QTimer staleTick_;
    QString documentKey_;  // the meeting and whether the store asked for its document
    std::optional<Meeting> bulk_;
    QString bulkKey_;  // the meeting and list time the whole record was asked for
    std::optional<QUuid> analyzingAfterSave_;
    QHash<QUuid, QString> preparingStages_;
    QSet<QUuid> showWhilePreparing_;

    // The parts, after what they read.
    MeetingPageState state_{*this};
    MeetingPageValues values_{*this};
    MeetingPageChaptered chaptered_{*this};
    MeetingPageEdits edits_{*this};
    MeetingPageDeleteRetry deleteRetry_{*this};
    MeetingPageJobLink jobLink_{*this};
    MeetingPagePractice practice_{*this};
};

}  // namespace tessarine
