/*
 * Builds the floating prompts and their texts. A controller stores its callbacks and passes a
 * property map to `install`, which has the QML window load a panel, connects the panel's signals
 * to the slots here and moves the window to its corner; the slots then forward each action to the
 * matching callback. The prompts share one QML engine. If the window could not be created,
 * `window_` stays null and the public calls do nothing, so owners need no check of their own.
 */
#include "recording/PromptWindows.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "design/Icons.h"
#include "design/Palette.h"
#include "foundation/Log.h"
#include "platform/SoundSettings.h"

namespace tessarine {

namespace {
const Logger promptsLog{u"Prompts"};

// Built on first use, which must come after the application object exists, since `qApp` becomes
// its parent and deletes it. The icon font is registered before the engine can load any prompt.
QQmlEngine& promptEngine() {
    static QQmlEngine* engine = [] {
        design::Icons::registerFont();
        auto* e = new QQmlEngine(qApp);
        e->addImportPath(QStringLiteral("qrc:/qt/qml"));
        return e;
    }();
    return *engine;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// The desktop's "reduce animation" switch through the settings portal; no portal: motion on.
bool portalSaysReduceMotion() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // Blocks the calling thread for at most 300 ms; a timeout or an error reply counts as motion
    // on.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QVariant value = reply.arguments().first();
    // The portal's `Read` can return a variant nested in another, so the value is unwrapped until
    // a plain one remains.
    while (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // The setting says animations are enabled, so the answer is its opposite: false there means
    // reduce motion. A value that is not a bool leaves motion on.
    return value.typeId() == QMetaType::Bool && !value.toBool();
}
}  // namespace

// --- texts -----------------------------------------------------------------------------------

namespace MicActivePrompt {

// The event's summary is used only when no app is known; with both an app and an event the title
// stays generic and the event appears in the detail line.
QString title(const std::optional<QString>& appName, const std::optional<CalendarEvent>& event) {
    if (!appName && event)
        return event->summary.value_or(QStringLiteral("Upcoming meeting"));
    return QStringLiteral("Meeting detected");
}

// An event lacking either end gives no range rather than half of one.
std::optional<QString> timeRangeText(const CalendarEvent& event) {
    const auto start = event.startDate();
    const auto end = event.endDate();
    if (!start || !end)
        return std::nullopt;
    return CalendarDates::formatTime(*start) + QStringLiteral(" \u2013 ") +
           CalendarDates::formatTime(*end);
}

// Joins the time range and the attendees, leaving out whichever is missing. Two names give "with
// A, B"; five give "with A, B +3 more", as 5 - 2 = 3 are left over.
std::optional<QString> detailLine(const CalendarEvent& event) {
    QStringList parts;
    if (auto range = timeRangeText(event))
        parts << *range;
    const QStringList names = event.otherAttendeeNames();
    if (!names.isEmpty()) {
        if (names.size() <= 2) {
            parts << QStringLiteral("with ") + names.join(QStringLiteral(", "));
        } else {
            parts << QStringLiteral("with ") + names.mid(0, 2).join(QStringLiteral(", ")) +
                         QStringLiteral(" +") + QString::number(names.size() - 2) +
                         QStringLiteral(" more");
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("  \u00B7  "));
}

// With an app, an event that has neither times nor attendees falls back to the app sentence.
// Without an app, such an event gives no detail at all; the general sentence is for the case where
// both are unknown.
std::optional<QString> detailText(const std::optional<QString>& appName,
                                  const std::optional<CalendarEvent>& event) {
    if (appName) {
        if (event) {
            if (auto line = detailLine(*event))
                return line;
        }
        return *appName + QStringLiteral(" is using your microphone");
    }
    if (event)
        return detailLine(*event);
    return QStringLiteral("An app is using your microphone");
}

}  // namespace MicActivePrompt

// Whole minutes, rounded down: 2,759 s gives "45 minutes". From 3,600 s on, the hours are split
// off first: 5,430 s is 1 h with 1,830 s left, so "1h 30m".
QString StillRecordingPrompt::durationText(const QDateTime& recordingStart, const QDateTime& now) {
    const qint64 s = recordingStart.secsTo(now);
    const qint64 minutes = (s % 3600) / 60;
    if (s < 3600)
        return QString::number(minutes) + QStringLiteral(" minutes");
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number(minutes) +
           QStringLiteral("m");
}

// --- the window ------------------------------------------------------------------------------

std::function<bool()>& PromptWindow::reduceMotion() {
    // Returned by reference so that the probe can be swapped; the portal is not asked until `show`
    // calls it.
    static std::function<bool()> probe = &portalSaysReduceMotion;
    return probe;
}

// Read at each `install`, so a change reaches the next panel installed, not the one already
// loaded.
int& PromptWindow::tickInterval() {
    static int interval = 1000;
    return interval;
}

PromptWindow::PromptWindow(bool animateEntrance, QObject* parent)
    : QObject(parent), animateEntrance_(animateEntrance) {
    QQmlComponent component(
        &promptEngine(),
        QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/recording/qml/PromptWindow.qml")));
    // `create` returns null when the QML fails to load, and the cast fails when the root object is
    // not a window. Both end in the branch below, which deletes whatever was created and leaves
    // `window_` null.
    QObject* object = component.create();
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        promptsLog(
            QStringLiteral("Could not create a prompt window: %1").arg(component.errorString()));
        delete object;
    }
}

// The window has no QObject parent, so it is owned here. Deleting it also removes an entrance
// animation still running, which is its child.
PromptWindow::~PromptWindow() {
    delete window_;
}

// Read from the window at each call instead of being cached, because `install` can replace the
// panel.
QQuickItem* PromptWindow::panel() const {
    return window_ ? window_->property("panel").value<QQuickItem*>() : nullptr;
}

void PromptWindow::install(const QVariantMap& properties) {
    if (!window_)
        return;
    // The tick length is added to a copy and overrides an entry of the same name from the caller.
    QVariantMap props = properties;
    props.insert(QStringLiteral("tickInterval"), tickInterval());
    // The QML function is reached by name, and its untyped parameters need QVariant arguments.
    QMetaObject::invokeMethod(
        window_, "install",
        Q_ARG(QVariant,
              QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/recording/qml/PromptPanel.qml"))),
        Q_ARG(QVariant, props));
    // Connecting has to follow the call above, since the panel is not there before it; placing
    // comes last because the corner position depends on the window's width.
    connectPanel();
    placeAtCorner();
}

void PromptWindow::connectPanel() {
    QQuickItem* item = panel();
    if (!item)
        return;
    // These signals are declared in QML and have no C++ member pointers, so they are connected by
    // name. A misspelt name compiles and only warns at run time.
    connect(item, SIGNAL(primary()), this, SLOT(primaryTriggered()));
    connect(item, SIGNAL(secondary()), this, SLOT(secondaryTriggered()));
    connect(item, SIGNAL(extra()), this, SLOT(extraTriggered()));
    connect(item, SIGNAL(timedOut()), this, SLOT(timedOutTriggered()));
}

// Measured from the free area, so panels and a screen offset are respected. A 360-wide window on a
// free area at (0, 32) that is 1920 wide goes to x = 1920 - 360 - 16 = 1544 and y = 32 + 56 = 88.
std::optional<QPoint> PromptWindow::cornerOrigin(QSize size, const QScreen* screen) {
    if (!screen)
        return std::nullopt;
    const QRect free = screen->availableGeometry();
    return QPoint(free.x() + free.width() - size.width() - 16, free.y() + 56);
}

void PromptWindow::placeAtCorner() {
    if (!window_)
        return;
    if (auto origin = cornerOrigin(window_->size(), QGuiApplication::primaryScreen()))
        window_->setPosition(*origin);
}

void PromptWindow::show() {
    if (!window_)
        return;
    // Placed again because the window's size or the screen's free area may have changed since
    // `install`.
    placeAtCorner();
    const QPoint target = window_->position();
    // The probe can block on the session bus, so it is asked only when this prompt wants an
    // entrance at all. An empty probe counts as motion on.
    const bool animate = animateEntrance_ && !(reduceMotion() && reduceMotion()());
    if (!animate) {
        window_->setOpacity(1);
        window_->show();
        window_->requestActivate();
        return;
    }
    // Fades in while it slides down by ten points.
    window_->setOpacity(0);
    // With a target y of 56 the window starts at 46, and the slide below ends at 56 again.
    window_->setPosition(target.x(), target.y() - 10);
    window_->show();
    window_->requestActivate();
    // Neither animation has a start value, so each begins at the current one; opacity and position
    // must therefore be set before the group starts. The group deletes itself when it is done.
    auto* group = new QParallelAnimationGroup(window_);
    auto* fade = new QPropertyAnimation(window_, "opacity", group);
    fade->setDuration(220);
    fade->setEndValue(1.0);
    auto* slide = new QPropertyAnimation(window_, "y", group);
    slide->setDuration(220);
    slide->setEndValue(target.y());
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Closing only hides the window; the object lives until the destructor, so the prompt can be shown
// again.
void PromptWindow::dismiss() {
    if (window_)
        window_->close();
}

bool PromptWindow::isVisible() const {
    return window_ && window_->isVisible();
}

// An unset callback makes the action do nothing; the same holds for the three slots below.
void PromptWindow::primaryTriggered() {
    if (onPrimary)
        onPrimary();
}
void PromptWindow::secondaryTriggered() {
    if (onSecondary)
        onSecondary();
}
void PromptWindow::extraTriggered() {
    if (onExtra)
        onExtra();
}
void PromptWindow::timedOutTriggered() {
    if (onTimedOut)
        onTimedOut();
}

// --- the three prompts ------------------------------------------------------------------------

namespace {
// Shared by the constructor and `configure`, so a reused window gets the same buttons and the same
// 180 seconds as a new one. A missing detail is passed as an empty string.
QVariantMap micActiveProperties(const std::optional<QString>& appName,
                                const std::optional<CalendarEvent>& event) {
    const std::optional<QString> detail = MicActivePrompt::detailText(appName, event);
    return {
        {QStringLiteral("title"), MicActivePrompt::title(appName, event)},
        {QStringLiteral("detail"), detail.value_or(QString())},
        {QStringLiteral("titleLines"), 1},
        {QStringLiteral("detailLines"), 2},
        {QStringLiteral("primaryText"), QStringLiteral("Start recording")},
        {QStringLiteral("secondaryText"), QStringLiteral("Not now")},
        {QStringLiteral("totalSeconds"), 180},
        {QStringLiteral("progressColor"), withAlpha(design::Palette::inkSoft(), 0.18)},
    };
}
}  // namespace

MicActivePromptWindowController::MicActivePromptWindowController(
    std::optional<QString> appName, std::optional<CalendarEvent> event,
    std::function<void()> onStartRecording, std::function<void()> onDismiss, QObject* parent)
    : PromptWindow(true, parent), appName_(appName) {
    onPrimary = std::move(onStartRecording);
    onSecondary = std::move(onDismiss);
    // Copied from `onSecondary` because `onDismiss` has already been moved from at this point.
    onTimedOut = onSecondary;  // indistinguishable from "Not now"
    install(micActiveProperties(appName, event));
}

// Replaces the panel's contents but keeps the callbacks given at construction, so the owner is
// told of the new prompt's actions through the old ones.
void MicActivePromptWindowController::configure(std::optional<QString> appName,
                                                std::optional<CalendarEvent> event) {
    appName_ = appName;
    install(micActiveProperties(appName, event));
}

StillRecordingPromptWindowController::StillRecordingPromptWindowController(
    QDateTime recordingStartTime, std::function<void()> onKeepRecording,
    std::function<void()> onStopRecording, std::function<void()> onTimeout, QObject* parent)
    : PromptWindow(true, parent) {
    onPrimary = std::move(onKeepRecording);
    onSecondary = std::move(onStopRecording);
    // A separate callback, so the owner can tell silence from a pressed "Stop".
    onTimedOut = std::move(onTimeout);
    // Computed once, so the text keeps the length the recording had when the prompt was built.
    const QString duration =
        StillRecordingPrompt::durationText(recordingStartTime, QDateTime::currentDateTime());
    install({
        {QStringLiteral("title"), QStringLiteral("Still recording?")},
        {QStringLiteral("detail"), QStringLiteral("Recording for ") + duration +
                                       QStringLiteral(" \u00B7 auto-stops if you don't respond")},
        {QStringLiteral("detailLines"), 2},
        {QStringLiteral("primaryText"), QStringLiteral("Keep recording")},
        {QStringLiteral("secondaryText"), QStringLiteral("Stop")},
        {QStringLiteral("totalSeconds"), 300},
        {QStringLiteral("timeoutRepeats"), true},
        {QStringLiteral("progressColor"), withAlpha(design::Palette::warning(), 0.4)},
    });
}

std::function<bool()>& RecordingFailedPromptWindowController::openSettings() {
    static std::function<bool()> open = &SoundSettings::open;
    return open;
}

std::function<bool()>& RecordingFailedPromptWindowController::settingsAvailable() {
    static std::function<bool()> available = &SoundSettings::isAvailable;
    return available;
}

// Passes false for the entrance, so this prompt appears at once and the portal is not asked about
// motion.
RecordingFailedPromptWindowController::RecordingFailedPromptWindowController(
    QString reason, bool canOpenSettings, std::function<void()> onRetry,
    std::function<void()> onDismiss, QObject* parent)
    : PromptWindow(false, parent) {
    onPrimary = std::move(onRetry);
    // Copied here and moved only into the next callback; swapping the two would leave "Not now"
    // empty.
    onSecondary = onDismiss;
    // Looks up `openSettings` when the button is pressed, so a later replacement counts. The
    // dismissal follows whether or not the settings program opened.
    onExtra = [dismiss = std::move(onDismiss)] {
        if (openSettings())
            openSettings()();
        if (dismiss)
            dismiss();
    };
    // Availability is asked once, at construction, and only if the caller permits the button.
    const bool offerSettings = canOpenSettings && settingsAvailable() && settingsAvailable()();
    install({
        {QStringLiteral("title"), QStringLiteral("Couldn't start recording")},
        {QStringLiteral("detail"), reason},
        {QStringLiteral("detailLines"), 3},
        {QStringLiteral("primaryText"), QStringLiteral("Try again")},
        {QStringLiteral("secondaryText"), QStringLiteral("Not now")},
        {QStringLiteral("extraText"), offerSettings ? QStringLiteral("Open Settings") : QString()},
        {QStringLiteral("frameWidth"), 380},
    });
}

}  // namespace tessarine

#include "moc_PromptWindows.cpp"
