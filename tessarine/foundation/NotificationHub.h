#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tessarine {

// The names every subsystem posts and observes, with their user-info keys where shared.
namespace Notifications {
inline const QString meetingReady = QStringLiteral("meetingReady");
inline const QString meetingCreated = QStringLiteral("meetingCreated");
inline const QString meetingInsightsUpdated = QStringLiteral("meetingInsightsUpdated");
inline const QString meetingAnalysisFinished = QStringLiteral("meetingAnalysisFinished");
inline const QString meetingProcessingFailed = QStringLiteral("meetingProcessingFailed");
inline const QString userDidSignOut = QStringLiteral("userDidSignOut");
inline const QString checkForUpdatesRequested = QStringLiteral("checkForUpdatesRequested");
inline const QString calendarEventsInvalidated = QStringLiteral("calendarEventsInvalidated");
inline const QString calendarConnectionChanged = QStringLiteral("calendarConnectionChanged");
// A progress line of private-mode generation, under "message".
inline const QString localAIProgress = QStringLiteral("localAIProgress");
}  // namespace Notifications

// One in-process hub: anything posts a name with a user-info map, anything connects to
// `posted` and filters by name. There is no sender object.
class NotificationHub : public QObject {
    Q_OBJECT
public:
    static NotificationHub& instance();

    // Safe from any thread; receivers in other threads get it through their event loops.
    void post(const QString& name, const QVariantMap& userInfo = {});

    // Connects `receiver` to one name; the connection ends with the receiver.
    template <typename Fn>
    QMetaObject::Connection observe(const QString& name, const QObject* receiver, Fn&& fn) {
        return connect(
            this, &NotificationHub::posted, receiver,
            [name, fn = std::forward<Fn>(fn)](const QString& posted, const QVariantMap& info) {
                if (posted == name)
                    fn(info);
            });
    }

signals:
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    NotificationHub() = default;
};

}  // namespace tessarine
