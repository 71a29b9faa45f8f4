/*
 * Two repeating timers feed the decision: checkMeetingApp() polls for an app that records input,
 * and checkCalendarEnd() compares the clock with the calendar end and reads the flag the poll left
 * behind. Either can start a grace timer, and a later detection of the app cancels both. The grace
 * timer that runs out first gets its reason through fire(), which then stays shut until stop() or
 * startMonitoring() resets the state.
 */
#include "recording/MeetingEndDetector.h"

#include "foundation/Log.h"

namespace tessarine {

namespace {
const Logger meetingEndDetectorLog{u"MeetingEndDetector"};

// Nulls the caller's pointer, which the checks read as "not running". The timer is deleted later
// because onMeetingEnded may call stop() while that timer's own timeout is still being delivered.
void drop(QTimer*& timer) {
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    timer = nullptr;
}
}  // namespace

MeetingEndDetector::MeetingEndDetector(QObject* parent) : QObject(parent) {}

QTimer* MeetingEndDetector::oneShot(double seconds, std::function<void()> work) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(int(seconds * 1000));
    connect(timer, &QTimer::timeout, this, std::move(work));
    timer->start();
    return timer;
}

void MeetingEndDetector::startMonitoring(std::optional<QDateTime> calendarEnd) {
    // Has to come first: it clears calendarEndDate_ and ends the timers of an earlier monitoring,
    // which would otherwise run on beside the new ones.
    stop();
    hasFired_ = false;
    isMeetingAppActive_ = true;
    meetingAppDetectedThisSession_ = false;
    calendarEndDate_ = calendarEnd;
    checkMeetingApp();
    appPollTimer_ = new QTimer(this);
    appPollTimer_->setInterval(int(appPollInterval * 1000));
    connect(appPollTimer_, &QTimer::timeout, this, &MeetingEndDetector::checkMeetingApp);
    appPollTimer_->start();
    if (calendarEnd) {
        calendarCheckTimer_ = new QTimer(this);
        calendarCheckTimer_->setInterval(int(calendarCheckInterval * 1000));
        connect(calendarCheckTimer_, &QTimer::timeout, this, &MeetingEndDetector::checkCalendarEnd);
        calendarCheckTimer_->start();
    }
    meetingEndDetectorLog(QStringLiteral("Started monitoring (calendarEnd=%1)")
                              .arg(calendarEnd ? calendarEnd->toUTC().toString(Qt::ISODate)
                                               : QStringLiteral("none")));
}

void MeetingEndDetector::checkMeetingApp() {
    if (hasFired_)
        return;
    const auto result = detect();
    // An unknown state starts and cancels nothing, so a grace period already running can still end
    // the meeting.
    if (std::holds_alternative<MeetingAppDetector::Unknown>(result)) {
        meetingEndDetectorLog(QStringLiteral("Input state unknown, leaving timers unchanged"));
        return;
    }
    if (std::holds_alternative<MeetingAppDetector::Detected>(result)) {
        isMeetingAppActive_ = true;
        if (!meetingAppDetectedThisSession_) {
            meetingEndDetectorLog(QStringLiteral("Meeting app detected for the first time"));
            meetingAppDetectedThisSession_ = true;
        }
        if (appGoneTimer_) {
            meetingEndDetectorLog(
                QStringLiteral("Meeting app still active, cancelling app-gone timer"));
            drop(appGoneTimer_);
        }
        if (calendarEndTimer_) {
            meetingEndDetectorLog(
                QStringLiteral("Meeting app still active, cancelling calendar-end timer"));
            drop(calendarEndTimer_);
        }
        return;
    }
    isMeetingAppActive_ = false;
    // Until an app has been seen, its absence says nothing about an end. A running timer is left
    // alone: restarted at each 15 s poll, the default 20 s would never run out.
    if (!meetingAppDetectedThisSession_ || appGoneTimer_)
        return;
    meetingEndDetectorLog(QStringLiteral("No meeting app detected, starting %1s grace period")
                              .arg(qint64(appGoneGracePeriod)));
    appGoneTimer_ = oneShot(appGoneGracePeriod, [this] { fire(QStringLiteral("app_gone")); });
}

void MeetingEndDetector::checkCalendarEnd() {
    if (hasFired_ || !calendarEndDate_)
        return;
    if (now() < *calendarEndDate_)
        return;
    // The flag starts out true, so a poll must first have found no app. With the defaults, an end
    // at 10:00 is noticed by about 10:00:30 and reported 300 s later, unless the app returns.
    if (!isMeetingAppActive_ && !calendarEndTimer_) {
        meetingEndDetectorLog(
            QStringLiteral("Past calendar end + no meeting app, starting %1s grace period")
                .arg(qint64(calendarEndGracePeriod)));
        calendarEndTimer_ =
            oneShot(calendarEndGracePeriod, [this] { fire(QStringLiteral("calendar_end")); });
    }
}

void MeetingEndDetector::fire(const QString& reason) {
    if (hasFired_)
        return;
    // Set before the callback, so that a check made from within it does nothing.
    hasFired_ = true;
    meetingEndDetectorLog(QStringLiteral("Meeting ended detected (reason=%1)").arg(reason));
    if (onMeetingEnded)
        onMeetingEnded(reason);
}

void MeetingEndDetector::stop() {
    drop(appGoneTimer_);
    drop(calendarEndTimer_);
    drop(appPollTimer_);
    drop(calendarCheckTimer_);
    calendarEndDate_.reset();
    hasFired_ = false;
    isMeetingAppActive_ = true;
    meetingAppDetectedThisSession_ = false;
    meetingEndDetectorLog(QStringLiteral("Stopped"));
}

}  // namespace tessarine

#include "moc_MeetingEndDetector.cpp"
