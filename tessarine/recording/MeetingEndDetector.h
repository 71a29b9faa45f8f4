#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "recording/MeetingAppDetector.h"

namespace tessarine {

// Decides, while a recording runs, that the meeting has ended: the meeting app stopped using
// audio input for a grace period ("app_gone"), or the calendar end has passed with no meeting
// app active for another ("calendar_end"). Reports once per monitoring. Main thread.
class MeetingEndDetector : public QObject {
    Q_OBJECT
public:
    explicit MeetingEndDetector(QObject* parent = nullptr);

    std::function<void(const QString& reason)> onMeetingEnded;

    double appGoneGracePeriod = 20;
    double calendarEndGracePeriod = 300;
    double appPollInterval = 15;
    double calendarCheckInterval = 30;
    // Replaced by tests.
    std::function<MeetingAppDetector::ActiveInputDetection()> detect =
        &MeetingAppDetector::detectCoreAudioOnly;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    void startMonitoring(std::optional<QDateTime> calendarEnd);
    void stop();

    bool hasFired() const { return hasFired_; }
    bool isMeetingAppActive() const { return isMeetingAppActive_; }
    bool meetingAppDetectedThisSession() const { return meetingAppDetectedThisSession_; }

    void checkMeetingApp();
    void checkCalendarEnd();

private:
    void fire(const QString& reason);
    QTimer* oneShot(double seconds, std::function<void()> work);

    QTimer* appGoneTimer_ = nullptr;
    QTimer* calendarEndTimer_ = nullptr;
    QTimer* appPollTimer_ = nullptr;
    QTimer* calendarCheckTimer_ = nullptr;
    std::optional<QDateTime> calendarEndDate_;
    bool hasFired_ = false;
    bool isMeetingAppActive_ = true;
    bool meetingAppDetectedThisSession_ = false;
};

}  // namespace tessarine
