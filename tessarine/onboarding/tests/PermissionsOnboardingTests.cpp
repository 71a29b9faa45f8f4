/*
 * Shows the permissions step in its real QML view and changes the sound server's devices beneath
 * it, then reads the outcome from the visible items, the recorded analytics and the view's
 * finished signal. The step's check runs asynchronously, so a test calls open(), waits for
 * contentShown() and only then reads the rows. The fake microphone and the stored consent box
 * outlive a single test, so the fixture puts both back. The last test uses the model alone,
 * without a view.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/AppIcon.h"
#include "design/Palette.h"
#include "foundation/UserDefaults.h"
#include "onboarding/PermissionsOnboardingModel.h"
#include "recording/PermissionsManager.h"

namespace tessarine::testing {
namespace {

// One data root for the whole program: the step keeps its box in the standard user defaults,
// which bind to the configuration folder of their first use.
class DataRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { root = std::make_unique<TempDataRoot>(); }
    void TearDown() override { root.reset(); }
    std::unique_ptr<TempDataRoot> root;
};
// Registered while statics are initialized, before any test runs. GoogleTest takes ownership of
// the environment and deletes it, so the pointer is only there to make the call happen.
[[maybe_unused]] const auto* const dataRoot =
    ::testing::AddGlobalTestEnvironment(new DataRootEnvironment);

// Blocks for up to five seconds and does not look at the exit code: a command that cannot start
// gives an empty string, the same as one that prints nothing.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The test sound server's fake microphone (an input remapped from a null sink's monitor, the
// only source that is not a monitor): taken away and put back as the user would unplug one.
class FakeMicrophone {
public:
    // Restores the microphone even if a test ends early, as the sound server is shared by the
    // tests that follow.
    ~FakeMicrophone() { plugIn(); }
    void unplug() {
        for (const QString& line : pactl({"list", "modules", "short"}).split(QLatin1Char('\n'))) {
            // The blank after the name belongs to the match: it keeps out longer names that begin
            // the same way, such as tessarine_mic_sink. The first tab-separated field of the line
            // is the module's number, which unloading needs.
            if (line.contains(QLatin1String("module-remap-source")) &&
                line.contains(QLatin1String("source_name=tessarine_mic ")))
                pactl({"unload-module", line.section(QLatin1Char('\t'), 0, 0)});
        }
        unplugged_ = true;
    }
    void plugIn() {
        // Makes repeated calls harmless: TearDown() and the destructor both call this, and loading
        // again would add a second module.
        if (!unplugged_)
            return;
        pactl({"load-module", "module-remap-source", "source_name=tessarine_mic",
               "master=tessarine_mic_sink.monitor",
               "source_properties=device.description=TessarineMicrophone"});
        // Comes after the load, since the source has to exist before it can be made the default.
        pactl({"set-default-source", "tessarine_mic"});
        unplugged_ = false;
    }

private:
    bool unplugged_ = false;
};

TEST(PermissionRowTexts, OnlyAnUndecidedMicrophoneIsAskedFor) {
    const struct {
        const char* status;
        const char* label;
    } cases[] = {{"Not Determined", "Allow"},
                 {"Denied", "Open Settings"},
                 {"Restricted", "Open Settings"},
                 {"Unknown", "Open Settings"},
                 {"Authorized", "Open Settings"}};
    for (const auto& c : cases) {
        // The first argument says the permission is not granted, so the label follows from the
        // status text alone; even "Authorized" then leads to the settings.
        const PermissionRow row = PermissionRow::microphone(false, QString::fromLatin1(c.status));
        EXPECT_EQ(row.actionLabel, QLatin1String(c.label)) << c.status;
        EXPECT_EQ(row.icon, u"mic.fill");
        EXPECT_EQ(row.title, u"Microphone");
        EXPECT_EQ(row.description, u"Used to transcribe what you say");
    }
    const PermissionRow systemAudio = PermissionRow::systemAudio(false);
    EXPECT_EQ(systemAudio.actionLabel, u"Allow");
    EXPECT_EQ(systemAudio.icon, u"speaker.wave.2.fill");
    EXPECT_EQ(systemAudio.title, u"System Audio");
    EXPECT_EQ(systemAudio.description, u"Used to transcribe what others say");
}

// The view is given a pointer to `permissions`, so it must go first. TearDown() resets it
// explicitly, and the order of the fields, destroyed from last to first, agrees with that.
class PermissionsStepTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override {
        // Removed before and after each test, because the standard defaults are shared by the
        // whole program and a leftover tick would let the step go on by itself.
        UserDefaults::standard().remove(QString(PermissionsOnboardingModel::consentKey));
        startRecordingAnalytics();
        // Nothing is launched from a test: the sound settings only count as opened.
        permissions.openSettings = [this] {
            ++settingsOpened;
            return true;
        };
    }
    void TearDown() override {
        // With the view gone, the returning microphone can no longer cause a report or a finish in
        // it.
        view.reset();
        microphone.plugIn();
        stopRecordingAnalytics();
        UserDefaults::standard().remove(QString(PermissionsOnboardingModel::consentKey));
    }

    // Each call makes a new view and a new spy, so finishes count from zero, while analytics add
    // up over all the views of a test. Reset the view before opening again: plain assignment would
    // build the new one while the old one is still alive.
    void open() {
        view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(u"qrc:/qt/qml/Tessarine/onboarding/qml/PermissionsOnboardingView.qml"_qs),
                {},
                {{u"permissions"_qs, QVariant::fromValue(&permissions)}}},
            QSize(720, 640), design::Palette::paperSunken());
        finished = std::make_unique<QSignalSpy>(view->root(), SIGNAL(finished()));
    }
    // Belongs to the view; do not keep the pointer past view.reset().
    PermissionsOnboardingModel* model() const {
        return view->root()->property("model").value<PermissionsOnboardingModel*>();
    }
    // Uses find(), so the content item must exist even while hidden during the check.
    bool contentShown() const { return view->find(u"permissionsContent"_qs)->isVisible(); }
    bool shown(const char* name) const { return !view->shown(QString::fromLatin1(name)).isEmpty(); }
    // The row under `rowName`: its button's label, or "Ready".
    QString rowState(const char* rowName) const {
        QQuickItem* row = view->find(QString::fromLatin1(rowName));
        if (QmlView::findIn(row, u"readyPill"_qs)->isVisible())
            return u"Ready"_qs;
        QQuickItem* action = QmlView::findIn(row, u"permissionAction"_qs);
        // An empty string means that neither the pill nor the button is visible.
        return action->isVisible() ? action->property("text").toString() : QString();
    }
    bool continueEnabled() const { return view->find(u"continueButton"_qs)->isEnabled(); }
    // What is on show once the system-audio row's slide has settled.
    bool systemAudioRowShown() {
        // Needed for both answers: too early, a row sliding in might not count yet and one sliding
        // out might still count.
        spin(400);
        return shown("systemAudioRow");
    }
    // Emits Qt's own signal by hand, so a return from the settings can be played without a real
    // change of focus.
    void becomeActive() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
    // In order of reporting and with repeats, so a permission granted twice appears twice.
    std::vector<QString> grantedEvents() const {
        std::vector<QString> types;
        for (const auto& call : analytics->events(u"onboarding_permission_granted"_qs))
            types.push_back(call.properties->value(u"permission_type"_qs).toString());
        return types;
    }
    void shoot(const char* name) {
        spin(400);
        view->screenshot(u"onboarding"_qs, QString::fromLatin1(name));
    }

    PermissionsManager permissions;
    FakeMicrophone microphone;
    int settingsOpened = 0;
    std::unique_ptr<QmlView> view;
    std::unique_ptr<QSignalSpy> finished;
};

TEST_F(PermissionsStepTest, AMicrophoneGivesReadyAndTheSystemAudioRowThenTheBoxLetsTheUserOn) {
    open();
    // Read before any event is processed, so the check cannot have ended yet.
    EXPECT_TRUE(model()->isChecking()) << "the step starts on its check";
    EXPECT_TRUE(shown("checkingIndicator"));
    ASSERT_TRUE(waitFor([&] { return contentShown(); }));
    EXPECT_FALSE(shown("checkingIndicator"));
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).size(), 1u);
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen)[0].name,
              u"Permissions Onboarding");

    EXPECT_EQ(rowState("microphoneRow"), u"Ready");
    ASSERT_TRUE(systemAudioRowShown());
    EXPECT_EQ(rowState("systemAudioRow"), u"Ready");
    // Both rows are Ready, yet nothing is sent: a report needs a change from missing to granted
    // while the step is open.
    EXPECT_TRUE(grantedEvents().empty()) << "the values found on appearance are not reported";
    EXPECT_FALSE(continueEnabled()) << "the box is not ticked";
    EXPECT_TRUE(shown("continueHint"));
    EXPECT_EQ(view->find(u"continueButton"_qs)->width(), 120 + 2 * 22);
    // The application's icon as the sign-in screen and the tray draw it.
    QQuickItem* icon = view->find(u"appIcon"_qs);
    EXPECT_EQ(icon->width(), 80);
    // The drawn icon is compared with the same image at 80 pixels; less than 2 percent may differ.
    EXPECT_LT(QmlView::differingShare(view->screenshot(u"onboarding"_qs, u"Permissions-icon"_qs),
                                      icon, design::AppIcon::image(80)),
              0.02);
    shoot("Permissions-granted-unticked");

    view->click(view->find(u"consentCheckBox"_qs));
    EXPECT_TRUE(model()->hasAcknowledgedRecordingConsent());
    EXPECT_TRUE(continueEnabled());
    EXPECT_FALSE(shown("continueHint"));
    // One tick, one event. The count is taken again below, after clearing and ticking, where it
    // must be 2.
    EXPECT_EQ(eventCount(u"onboarding_recording_consent_acknowledged"_qs), 1u);
    shoot("Permissions-ready");

    // Clearing sends nothing; ticking again sends the event again.
    view->click(view->find(u"consentCheckBox"_qs));
    EXPECT_FALSE(continueEnabled());
    view->click(view->find(u"consentCheckBox"_qs));
    EXPECT_EQ(eventCount(u"onboarding_recording_consent_acknowledged"_qs), 2u);

    // A double click goes on once.
    view->click(view->find(u"continueButton"_qs), 0);
    view->click(view->find(u"continueButton"_qs));
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(eventCount(u"onboarding_permissions_completed"_qs), 1u);
}

TEST_F(PermissionsStepTest, WithoutAMicrophoneTheRowStandsAloneAndOpensTheSoundSettings) {
    // Unplugged before the view opens, so the very first check finds it missing.
    microphone.unplug();
    open();
    ASSERT_TRUE(waitFor([&] { return contentShown(); }));
    EXPECT_EQ(permissions.microphoneStatus(), u"Denied");
    EXPECT_EQ(rowState("microphoneRow"), u"Open Settings");
    EXPECT_TRUE(permissions.systemAudioGranted()) << "the output's monitor is there all the same";
    EXPECT_FALSE(systemAudioRowShown())
        << "no system-audio row, nor its divider, without the microphone";
    EXPECT_FALSE(shown("systemAudioDivider"));
    view->click(view->find(u"consentCheckBox"_qs));
    // The tick alone is not enough; the microphone is needed too.
    EXPECT_FALSE(continueEnabled());
    EXPECT_TRUE(shown("continueHint"));
    shoot("Permissions-no-microphone");

    QQuickItem* button = QmlView::findIn(view->find(u"microphoneRow"_qs), u"permissionAction"_qs);
    view->click(button);
    ASSERT_TRUE(waitFor([&] { return settingsOpened == 1; }));
    // Opening the settings grants nothing by itself, so the row has to stay as it was.
    EXPECT_EQ(rowState("microphoneRow"), u"Open Settings");

    // Plugged in while away in the settings: coming back shows it.
    microphone.plugIn();
    // The change of device is picked up when the application becomes active again, which is why
    // each plug or unplug here is followed by this call.
    becomeActive();
    ASSERT_TRUE(waitFor([&] { return rowState("microphoneRow") == u"Ready"; }));
    EXPECT_TRUE(systemAudioRowShown());
    EXPECT_TRUE(continueEnabled());
    // System audio is not in the list although its row has just appeared: it was granted from the
    // start.
    EXPECT_EQ(grantedEvents(), std::vector<QString>{u"microphone"_qs});

    // Withdrawn again: the button comes back and the step may not go on; a second grant is
    // reported again.
    microphone.unplug();
    becomeActive();
    ASSERT_TRUE(waitFor([&] { return rowState("microphoneRow") == u"Open Settings"; }));
    EXPECT_FALSE(continueEnabled());
    EXPECT_FALSE(systemAudioRowShown());
    microphone.plugIn();
    becomeActive();
    ASSERT_TRUE(waitFor([&] { return rowState("microphoneRow") == u"Ready"; }));
    EXPECT_EQ(grantedEvents(), (std::vector<QString>{u"microphone"_qs, u"microphone"_qs}));
    EXPECT_EQ(finished->count(), 0) << "only Continue finishes a shown step";
}

TEST_F(PermissionsStepTest, SystemAudioNotAuthorizedIsAskedForByARealCapture) {
    open();
    ASSERT_TRUE(waitFor([&] { return contentShown(); }));
    view->click(view->find(u"consentCheckBox"_qs));
    // A recording whose system capture failed to start leaves it so.
    permissions.markSystemAudioNotAuthorized();
    // Only the system-audio status was changed, so the microphone row must not follow it.
    EXPECT_EQ(rowState("microphoneRow"), u"Ready");
    ASSERT_TRUE(systemAudioRowShown());
    EXPECT_EQ(rowState("systemAudioRow"), u"Allow");
    EXPECT_FALSE(continueEnabled()) << "even with the box ticked";
    EXPECT_TRUE(shown("continueHint"));
    shoot("Permissions-system-audio-missing");

    view->click(QmlView::findIn(view->find(u"systemAudioRow"_qs), u"permissionAction"_qs));
    // The button starts a capture that takes a while, so the result is waited for.
    ASSERT_TRUE(waitFor([&] { return rowState("systemAudioRow") == u"Ready"; }));
    EXPECT_EQ(permissions.systemAudioStatus(), u"Authorized");
    EXPECT_TRUE(continueEnabled());
    // The microphone was ready all along; only the permission that changed is reported.
    EXPECT_EQ(grantedEvents(), std::vector<QString>{u"system_audio"_qs});
    // The check's temporary files must be gone from the system's temporary folder once it has
    // succeeded.
    const QStringList leftovers = QDir::temp().entryList({u"tessarine-permcheck-*"_qs});
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

// The box as the user left it survives a restart; with everything granted as well, the step
// goes on by itself, and reports nothing but its screen.
TEST_F(PermissionsStepTest, TheBoxSurvivesARestartAndAStepWithNothingToAskGoesOnAtOnce) {
    // Keeps the step from finishing on its own, so the box can be ticked and then looked at after
    // the restart.
    microphone.unplug();
    open();
    ASSERT_TRUE(waitFor([&] { return contentShown(); }));
    view->click(view->find(u"consentCheckBox"_qs));
    view.reset();
    // What the next launch reads from the file.
    EXPECT_TRUE(UserDefaults(UserDefaults::standard().filePath())
                    .boolValue(QString(PermissionsOnboardingModel::consentKey)));

    open();
    ASSERT_TRUE(waitFor([&] { return contentShown(); }));
    EXPECT_TRUE(view->find(u"consentCheckBox"_qs)->property("checked").toBool());
    // The count covers both views: the one event is from the click in the first.
    EXPECT_EQ(eventCount(u"onboarding_recording_consent_acknowledged"_qs), 1u)
        << "a box found ticked is not reported again";
    shoot("Permissions-restart-ticked");
    view.reset();

    microphone.plugIn();
    open();
    // Both conditions now hold, the stored tick and the devices, and no click is needed. The spy
    // is new, so this is the third view's finish.
    ASSERT_TRUE(waitFor([&] { return finished->count() == 1; }));
    // Gives a late change of the view or a late event time to show up before the checks for
    // absence.
    spin(50);
    EXPECT_FALSE(contentShown());
    EXPECT_TRUE(shown("checkingIndicator")) << "the check stays until the caller replaces the step";
    // This event goes with the Continue button, not with a step that passes by itself.
    EXPECT_EQ(eventCount(u"onboarding_permissions_completed"_qs), 0u);
    EXPECT_TRUE(grantedEvents().empty());
    // One screen event for each of the three views opened.
    EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).size(), 3u);
    shoot("Permissions-checking");
}

// A step that goes while the sound server is being asked neither finishes nor crashes.
TEST_F(PermissionsStepTest, AModelGoneDuringItsCheckDoesNothing) {
    QTemporaryDir dir;
    // A defaults file of its own, so the tick set below does not reach the standard defaults.
    UserDefaults defaults(dir.filePath(u"defaults.json"_qs));
    auto model = std::make_unique<PermissionsOnboardingModel>(nullptr, &defaults);
    // With the box ticked and the devices present, the step would finish by itself; only the loss
    // of the model can keep the count at 0.
    model->setHasAcknowledgedRecordingConsent(true);
    model->setPermissions(&permissions);
    QSignalSpy done(model.get(), &PermissionsOnboardingModel::finished);
    model->appear();
    // Destroyed right after the check starts, before the event loop has run to deliver its answer.
    model.reset();
    // `permissions` outlives the model and completes the check, so waiting for its result makes
    // sure the answer did arrive with the model gone.
    ASSERT_TRUE(waitFor([&] { return permissions.allGranted(); }));
    spin(50);
    EXPECT_EQ(done.count(), 0);
}

}  // namespace
}  // namespace tessarine::testing
