#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "meetingpage/sections/UpdateAvailability.h"
#include "shared/Meeting.h"

namespace tessarine {

class MeetingPageModel;

// What the meeting page's people row, processing banner, coaching sections and ask bar show,
// worked out from the page's meeting and state by the section builders, and the actions behind
// their buttons. Each section publishes its own values and is rebuilt only when what it reads
// changed: a partial summary or another meeting's change rebuilds no card. Long actions flag
// the meeting they run for (in the page state) and a late result clears only its own flag.
class MeetingSectionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::MeetingPageModel* page READ page WRITE setPage NOTIFY pageChanged)

    // People in this meeting: chips {id, name, initials, removable}, the ids the picker leaves
    // out, whether it shows, and the attendees matched to nobody.
    Q_PROPERTY(QVariantList peopleChips READ peopleChips NOTIFY peopleChanged)
    Q_PROPERTY(QStringList matchedIds READ matchedIds NOTIFY peopleChanged)
    Q_PROPERTY(bool showsPersonPicker READ showsPersonPicker NOTIFY peopleChanged)
    Q_PROPERTY(QStringList otherAttendees READ otherAttendees NOTIFY peopleChanged)
    // Processing banner: the note and whether the retry transcribes (else it summarizes).
    Q_PROPERTY(QString bannerNote READ bannerNote NOTIFY bannerChanged)
    Q_PROPERTY(bool bannerTranscribes READ bannerTranscribes NOTIFY bannerChanged)
    // Coaching Insights: body ("waiting", "analyzing", "empty", "failed", "ready"), the store's
    // error, the block cards and strip cells, the header action ("", "generate", "retry").
    Q_PROPERTY(QString insightsBody READ insightsBody NOTIFY insightsChanged)
    Q_PROPERTY(QString insightsError READ insightsError NOTIFY insightsChanged)
    Q_PROPERTY(QVariantList insightsCards READ insightsCards NOTIFY insightsChanged)
    Q_PROPERTY(QVariantList insightsStrip READ insightsStrip NOTIFY insightsChanged)
    Q_PROPERTY(QString insightsAction READ insightsAction NOTIFY insightsChanged)
    // Voice Delivery: body ("unavailable", "running", "results", "failed", "invitation"), the
    // results, and the action ("", "running", "analyze", "reanalyze").
    Q_PROPERTY(QString voiceBody READ voiceBody NOTIFY voiceChanged)
    Q_PROPERTY(QVariantMap voiceResults READ voiceResults NOTIFY voiceChanged)
    Q_PROPERTY(QString voiceAction READ voiceAction NOTIFY voiceChanged)
    // Practice Scenarios made from this meeting: {id, title, description, icon, sessionText}.
    Q_PROPERTY(QVariantList practiceScenarios READ practiceScenarios NOTIFY practiceChanged)
    // The ask bar's three questions {prompt, icon}; none for a demo meeting (no bar).
    Q_PROPERTY(QVariantList chatSuggestions READ chatSuggestions NOTIFY chatChanged)
    Q_PROPERTY(bool showsChatBar READ showsChatBar NOTIFY chatChanged)
    // The job picker's jobs {id, company, title, label}: all but the archived.
    Q_PROPERTY(QVariantList pickerJobs READ pickerJobs NOTIFY jobsChanged)
    // The alert of a cloud feature refused for a meeting kept only on this computer.
    Q_PROPERTY(QString privateModeMessage READ privateModeMessage NOTIFY noticeChanged)
    // Counts hand-offs to the local chat sheet, so each question presents the sheet anew.
    Q_PROPERTY(int localChatSerial READ localChatSerial NOTIFY noticeChanged)
    // The application's update status, for the update banner; read afresh for each meeting.
    Q_PROPERTY(tessarine::UpdateAvailability* updateStatus READ updateStatus WRITE setUpdateStatus
                   NOTIFY updateStatusChanged)

public:
    explicit MeetingSectionsModel(QObject* parent = nullptr);
    ~MeetingSectionsModel() override;

    MeetingPageModel* page() const { return page_; }
    void setPage(MeetingPageModel* page);
    // The signed-in user's address (left out of the unmatched attendees); none: the backend
    // session's.
    std::function<std::optional<QString>()> ownEmail;

    QVariantList peopleChips() const { return people_.chips; }
    QStringList matchedIds() const { return people_.matchedIds; }
    bool showsPersonPicker() const { return people_.showsPicker; }
    QStringList otherAttendees() const { return people_.others; }
    QString bannerNote() const { return banner_.note; }
    bool bannerTranscribes() const { return banner_.transcribes; }
    QString insightsBody() const { return insights_.body; }
    QString insightsError() const { return insights_.error; }
    QVariantList insightsCards() const { return insights_.cards; }
    QVariantList insightsStrip() const { return insights_.strip; }
    QString insightsAction() const { return insights_.action; }
    QString voiceBody() const { return voice_.body; }
    QVariantMap voiceResults() const { return voice_.results; }
    QString voiceAction() const { return voice_.action; }
    QVariantList practiceScenarios() const { return practice_.scenarios; }
    QVariantList chatSuggestions() const { return chat_.suggestions; }
    bool showsChatBar() const { return chat_.shows; }
    QVariantList pickerJobs() const { return jobs_.jobs; }
    QString privateModeMessage() const;
    int localChatSerial() const { return localChatSerial_; }
    UpdateAvailability* updateStatus() const { return updateStatus_; }
    void setUpdateStatus(UpdateAvailability* status);

    // How many times each section was rebuilt (tests and benchmarks).
    struct Rebuilds {
        int people = 0, banner = 0, insights = 0, voice = 0, practice = 0, chat = 0, jobs = 0;
    };
    const Rebuilds& rebuilds() const { return rebuilds_; }

    // People.
    Q_INVOKABLE void assignPerson(const QString& personId);
    Q_INVOKABLE void removePerson(const QString& personId);
    Q_INVOKABLE void openPerson(const QString& personId);
    // The badge letters of an attendee that is not in People.
    Q_INVOKABLE QString attendeeInitials(const QString& attendee) const;
    // Processing banner.
    Q_INVOKABLE void retryProcessing();
    Q_INVOKABLE void dismissProcessingNote();
    // Insights.
    Q_INVOKABLE void generateInsights();
    QCoro::Task<> generateInsightsTask(Meeting meeting);
    Q_INVOKABLE void toggleBlock(const QString& id, bool wasOpen);
    // Voice delivery and practice scenarios (refused for meetings kept only on this computer).
    Q_INVOKABLE void analyzeVoiceDelivery();
    QCoro::Task<> analyzeVoiceDeliveryTask(Meeting meeting);
    Q_INVOKABLE void generatePracticeScenarios();
    QCoro::Task<> generatePracticeScenariosTask(Meeting meeting);
    Q_INVOKABLE void openScenario(const QString& scenarioId);
    // The ask bar's hand-off: the coach chat, or the local chat sheet.
    Q_INVOKABLE void askAboutMeeting(const QString& question);
    Q_INVOKABLE void closeLocalChat();
    Q_INVOKABLE void dismissPrivateModeNotice();

signals:
    void pageChanged();
    void updateStatusChanged();
    void peopleChanged();
    void bannerChanged();
    void insightsChanged();
    void voiceChanged();
    void practiceChanged();
    void chatChanged();
    void jobsChanged();
    void noticeChanged();

private:
    struct People {
        QVariantList chips;
        QStringList matchedIds;
        bool showsPicker = false;
        QStringList others;
    };
    struct Banner {
        QString note;
        bool transcribes = false;
    };
    struct Insights {
        QString body = QStringLiteral("empty");
        QString error;
        QVariantList cards;
        QVariantList strip;
        QString action;
    };
    struct Voice {
        QString body = QStringLiteral("unavailable");
        QVariantMap results;
        QString action;
    };
    struct Practice {
        QVariantList scenarios;
    };
    struct Chat {
        QVariantList suggestions;
        bool shows = false;
    };
    struct Jobs {
        QVariantList jobs;
    };

    void rebuild();
    void connectStores();
    bool blockFeature(const Meeting& meeting, const QString& feature,
                      const QString& analyticsValue);
    void saveManualEmails(const Meeting& meeting, const QStringList& emails);

    QPointer<MeetingPageModel> page_;
    QPointer<UpdateAvailability> updateStatus_;
    void checkForUpdate();
    QList<QMetaObject::Connection> connections_;
    QList<QMetaObject::Connection> storeConnections_;
    // What each section read when it was last built; equal input, no rebuild.
    QVariantList peopleKey_, bannerKey_, insightsKey_, voiceKey_, practiceKey_, chatKey_, jobsKey_;
    People people_;
    Banner banner_;
    Insights insights_;
    Voice voice_;
    Practice practice_;
    Chat chat_;
    Jobs jobs_;
    Rebuilds rebuilds_;
    int localChatSerial_ = 0;
    // Hand-added addresses sent and not yet saved, per meeting: a quick second add builds on them.
    QHash<QUuid, QStringList> pendingManual_;
};

}  // namespace tessarine
