#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QVariantList>

#include <optional>

#include "home/HomeSources.h"
#include "shared/MeetingList.h"

namespace tessarine {

class SelectionBinding;

namespace HomePlan {

// What the plan area shows, the first rule that holds: "playbook", "error", "oneGoal",
// "manyGoals", "setGoal" or "loading".
struct Inputs {
    bool hasPlaybook = false;
    bool playbookLoading = false;
    bool playbookLoaded = false;
    bool playbookError = false;
    bool goalsLoaded = false;
    bool goalsError = false;
    int activeGoals = 0;
};
QString state(const Inputs& in);
// The goals whose status is exactly "active", in the store's order.
QList<Goal> activeGoals(const QList<Goal>& goals);

}  // namespace HomePlan

// One day's meetings, in the order they came.
struct DateGroup {
    QDateTime date;  // the start of the day in the zone
    QList<Meeting> items;
};
// Days cut at the start of the day in `zone`, newest day first.
QList<DateGroup> groupByDay(const QList<Meeting>& meetings,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

// The home page over the plan, goals and chats (`sources`) and the meetings: the plan area's state
// and actions, and the recent chats and meetings.
class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::HomeSources* sources READ sources WRITE setSources NOTIFY storesChanged)
    Q_PROPERTY(
        tessarine::MeetingList* meetings READ meetings WRITE setMeetings NOTIFY storesChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY storesChanged)
    Q_PROPERTY(QString planState READ planState NOTIFY planChanged)
    Q_PROPERTY(QStringList activeGoalTitles READ activeGoalTitles NOTIFY planChanged)
    Q_PROPERTY(QVariantList recentChats READ recentChats NOTIFY chatsChanged)
    Q_PROPERTY(QVariantList recentMeetingGroups READ recentMeetingGroups NOTIFY meetingsChanged)
    // The counts and a day's heading, for the page to size its sections without reading the
    // lists into script (the rows themselves go to RecentList from C++).
    Q_PROPERTY(int recentChatCount READ recentChatCount NOTIFY chatsChanged)
    Q_PROPERTY(int recentMeetingDayCount READ recentMeetingDayCount NOTIFY meetingsChanged)

public:
    explicit HomeViewModel(QObject* parent = nullptr);
    ~HomeViewModel() override;

    HomeSources* sources() const { return sources_; }
    void setSources(HomeSources* sources);
    MeetingList* meetings() const { return meetings_; }
    void setMeetings(MeetingList* meetings);

    QString planState() const;
    QStringList activeGoalTitles() const;
    // Each list is made once per change of its store and kept until the next.
    QVariantList recentChats() const;
    QVariantList recentMeetingGroups() const;
    int recentChatCount() const { return int(chatRows().size()); }
    int recentMeetingDayCount() const { return int(meetingDays().size()); }
    QString recentMeetingDayHeading(int day) const;
    // A day's rows, as in recentMeetingGroups; none for a day out of range.
    QVariantList recentMeetingRows(int day) const;

    // Every showing: conversations when none are held, then the playbook (forced) and the goals
    // together.
    Q_INVOKABLE void appeared();
    // A page about to show whose loads start just after its first frame: until appeared(), the
    // plan reads as loading, as it will once the reload runs.
    Q_INVOKABLE void appearing();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void planIntake();
    Q_INVOKABLE void goalIntake();
    Q_INVOKABLE void openPlaybook();
    // The active playbook's card, its days counted from now; an invalid value without one.
    Q_INVOKABLE QVariant playbookCard() const;
    Q_INVOKABLE void openConversation(const QString& id);
    Q_INVOKABLE void openMeeting(const QString& id);

    // For tests: the zone the days are cut in.
    QTimeZone zone = QTimeZone::systemTimeZone();

signals:
    void storesChanged();
    void planChanged();
    void chatsChanged();
    void meetingsChanged();

private:
    void reconnect();
    const QVariantList& chatRows() const;
    const QVariantList& meetingDays() const;
    void chatsChangedBy();
    void meetingsChangedBy();

    QPointer<HomeSources> sources_;
    QPointer<MeetingList> meetings_;
    SelectionBinding* selection_ = nullptr;
    bool reloadPending_ = false;
    QList<QMetaObject::Connection> connections_;
    mutable std::optional<QVariantList> chatRows_;
    mutable std::optional<QVariantList> meetingDays_;
};

}  // namespace tessarine
