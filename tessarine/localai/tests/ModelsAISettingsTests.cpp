// The Models & AI page and its provider section offscreen, with keys on the test bus's Secret
// Service and a stand-in Codex tool in a home folder of the test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QTest>

#include <signal.h>

#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/MeetingActivityOnAppState.h"
#include "design/Palette.h"
#include "foundation/BYOKSettings.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKKeychain.h"
#include "localai/BYOKSettingsModel.h"
#include "localai/ChatGPTPlanEngine.h"
#include "localai/LocalLanguageModel.h"
#include "localai/ModelsAISettingsModel.h"
#include "localai/PrivateInference.h"

namespace tessarine::testing {
namespace {

using P = BYOKProvider;

// Answers "login status" as $CODEX_STUB_MODE says, after a second when $CODEX_STUB_SLOW is set,
// and counts its runs in $CODEX_STUB_LOG.
constexpr char codexStub[] = R"(#!/bin/sh
echo "$*" >> "$CODEX_STUB_LOG"
[ -n "$CODEX_STUB_SLOW" ] && sleep 1
[ "$CODEX_STUB_MODE" = "loggedout" ] && { echo "Not logged in"; exit 0; }
echo "Logged in using ChatGPT"
)";

class ProviderSettingsTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    // The settings live in the process's one store, past each test's data root.
    static void forgetSettings() {
        UserDefaults& defaults = UserDefaults::standard();
        for (const QString& key :
             {QString(BYOKSettings::providerKey), QString(BYOKSettings::customServerURLKey),
              QString(LocalAISettings::processingModeKey),
              QString(ChatGPTPlanEngine::codexPathKey)})
            defaults.remove(key);
        for (const P provider : allBYOKProviders)
            defaults.remove(BYOKSettings::modelKeyPrefix + toString(provider));
    }
    void SetUp() override {
        forgetSettings();
        startRecordingAnalytics();
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        qputenv("CODEX_STUB_LOG", (home_.path() + "/codex-runs").toUtf8());
        savedTiming_ = ChatGPTPlanEngine::timing();
        ChatGPTPlanEngine::timing().loginShell = 2;
    }
    void TearDown() override {
        view.reset();
        for (const P provider : allBYOKProviders)
            awaitTask(BYOKKeychain::remove(provider));
        ChatGPTPlanEngine::timing() = savedTiming_;
        qputenv("HOME", savedHome_);
        for (const char* variable : {"CODEX_STUB_LOG", "CODEX_STUB_MODE", "CODEX_STUB_SLOW"})
            qunsetenv(variable);
        stopRecordingAnalytics();
        forgetSettings();
    }

    // The tool installed and signed in as ada@example.com.
    void installSignedInCodex() {
        const QString tool = home_.path() + "/.local/bin/codex";
        QDir().mkpath(QFileInfo(tool).path());
        QFile file(tool);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(codexStub);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(home_.path() + "/.codex");
        QFile auth(ChatGPTPlanEngine::authFilePath());
        ASSERT_TRUE(auth.open(QIODevice::WriteOnly));
        // {"email":"ada@example.com"} in base64url.
        auth.write(R"({"tokens":{"id_token":"x.eyJlbWFpbCI6ImFkYUBleGFtcGxlLmNvbSJ9.sig"}})");
    }
    int codexRuns() const {
        QFile log(home_.path() + "/codex-runs");
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
    }

    void open(const char* body, QSize size) {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/ProviderSettings.qml"_qs),
                            QByteArray("import QtQuick\nimport Tessarine\n") + body,
                            {}},
            size, design::Palette::paperSunken());
        ASSERT_NE(view->root(), nullptr);
        spin(20);
    }
    bool shown(const QString& name) const { return !view->shown(name).isEmpty(); }
    QString text(const QString& name) const {
        return view->find(name)->property("text").toString();
    }
    QVariant property(const QString& name, const char* property) const {
        return view->find(name)->property(property);
    }
    void click(const QString& name) { view->click(view->find(name)); }
    // Empties the field as the user does, then types `text` key by key.
    void retype(const QString& field, const QString& text) {
        QQuickItem* editor = view->find(field);
        editor->forceActiveFocus();
        QTest::keyClick(&view->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view->window(), Qt::Key_Backspace);
        view->type(editor, text);
    }
    void shoot(const char* name) { view->screenshot(u"localai"_qs, QString::fromLatin1(name)); }
    // Every text the view draws, to show that a key is not among them.
    QStringList drawnTexts() const {
        QStringList texts;
        std::vector<QQuickItem*> items{view->window().contentItem()};
        while (!items.empty()) {
            QQuickItem* item = items.back();
            items.pop_back();
            if (item->isVisible()) {
                const QVariant text = item->property("text");
                if (text.isValid())
                    texts.append(text.toString());
                const QList<QQuickItem*> children = item->childItems();
                items.insert(items.end(), children.begin(), children.end());
            }
        }
        return texts;
    }
    std::vector<QVariantMap> eventProperties(const QString& event) const {
        std::vector<QVariantMap> all;
        for (const auto& call : analytics->events(event))
            all.push_back(call.properties.value_or(QVariantMap()));
        return all;
    }

    TempDataRoot root_;
    QTemporaryDir home_;
    QByteArray savedHome_;
    ChatGPTPlanEngine::Timing savedTiming_;
    std::unique_ptr<QmlView> view;
};

class BYOKSettingsSectionTest : public ProviderSettingsTest {
protected:
    void openSection() {
        open(
            "Item { property alias section: section\n"
            "  BYOKSettingsSection { id: section; x: 28; y: 24; width: 584 } }\n",
            QSize(640, 560));
    }
    BYOKSettingsModel* model() const {
        return view->find(u"byokSettingsSection"_qs)->property("model").value<BYOKSettingsModel*>();
    }
    // The tile's status line and whether its dot is the success colour.
    std::pair<QString, bool> tile(P provider) const {
        const QString raw = toString(provider);
        const QColor dot = property(u"providerTileDot_"_qs + raw, "color").value<QColor>();
        return {text(u"providerTileStatus_"_qs + raw), dot == design::Palette::success()};
    }
    QStringList checked() const {
        QStringList raws;
        for (const P provider : allBYOKProviders)
            if (shown(u"providerTileCheck_"_qs + toString(provider)))
                raws.append(toString(provider));
        return raws;
    }
};

TEST_F(BYOKSettingsSectionTest, ThePlanIsCheckedOnceWhenFirstShownAndOnlyAgainWhenAsked) {
    installSignedInCodex();
    qputenv("CODEX_STUB_SLOW", "1");
    BYOKSettings::setProvider(P::ChatgptPlan);
    openSection();
    EXPECT_EQ(text("planStatus"), u"Checking the Codex CLI...");
    EXPECT_TRUE(shown("planChecking"));
    EXPECT_FALSE(shown("planRecheckButton"));
    EXPECT_FALSE(shown("planRowBadge"));
    EXPECT_FALSE(shown("keyRow"));
    EXPECT_EQ(checked(), QStringList{u"chatgptPlan"_qs});
    EXPECT_EQ(text("providerEyebrow"), u"CHATGPT PLAN");
    shoot("BYOKSettings-plan-checking");

    ASSERT_TRUE(waitFor([&] { return shown("planRecheckButton"); }));
    EXPECT_EQ(text("planStatus"),
              u"Connected as ada@example.com. Notes bill to your ChatGPT plan.");
    EXPECT_TRUE(shown("planRowBadge"));
    EXPECT_FALSE(shown("planChecking"));
    EXPECT_EQ(tile(P::ChatgptPlan), std::pair(u"Connected"_qs, true));
    EXPECT_EQ(property("modelField", "text").toString(), u"");
    EXPECT_EQ(property("modelField", "placeholderText").toString(), u"Account default");
    EXPECT_FALSE(UserDefaults::standard().string(BYOKSettings::modelKeyPrefix + u"chatgptPlan"_qs))
        << "an empty model is not stored for the plan";
    EXPECT_EQ(
        text("privacyNote"),
        u"Notes are written by the Codex CLI on your ChatGPT plan. Your OpenAI login stays in "
        u"the terminal and never passes through Tessarine.");
    shoot("BYOKSettings-plan-connected");
    EXPECT_EQ(codexRuns(), 1);

    // Away and back keeps the answer; only "Re-check" asks again, the answer staying meanwhile.
    click("providerTile_anthropic");
    click("providerTile_chatgptPlan");
    spin(50);
    EXPECT_EQ(codexRuns(), 1);
    qputenv("CODEX_STUB_MODE", "loggedout");
    click("planRecheckButton");
    EXPECT_TRUE(shown("planChecking"));
    EXPECT_EQ(text("planStatus"),
              u"Connected as ada@example.com. Notes bill to your ChatGPT plan.");
    model()->refreshPlanStatus();
    ASSERT_TRUE(waitFor([&] { return shown("planRecheckButton"); }));
    EXPECT_EQ(codexRuns(), 2) << "no second check while one runs";
    EXPECT_EQ(text("planStatus"),
              u"Sign in with your ChatGPT plan: run codex login in a terminal.");
    EXPECT_FALSE(shown("planRowBadge"));

    // Pressing the chosen tile again records the press again and changes nothing else.
    const size_t before = eventCount(u"byok_provider_selected"_qs);
    click("providerTile_chatgptPlan");
    const auto presses = eventProperties(u"byok_provider_selected"_qs);
    ASSERT_EQ(presses.size(), before + 1);
    EXPECT_EQ(presses.back(), (QVariantMap{{u"provider"_qs, u"chatgptPlan"_qs}}));
    EXPECT_EQ(BYOKSettings::provider(), P::ChatgptPlan);
    EXPECT_EQ(checked(), QStringList{u"chatgptPlan"_qs});
}

TEST_F(BYOKSettingsSectionTest, AKeyIsSavedTrimmedNeverShownAndRemoved) {
    openSection();
    EXPECT_EQ(checked(), QStringList{u"anthropic"_qs}) << "nothing stored: Anthropic";
    click("providerTile_openai");
    EXPECT_EQ(BYOKSettings::provider(), P::OpenAI);
    EXPECT_EQ(eventProperties(u"byok_provider_selected"_qs),
              (std::vector{QVariantMap{{u"provider"_qs, u"openai"_qs}}}));
    EXPECT_EQ(property("modelField", "text").toString(), u"gpt-5.5");
    EXPECT_EQ(UserDefaults::standard().string(BYOKSettings::modelKeyPrefix + u"openai"_qs),
              u"gpt-5.5"_qs)
        << "the default is stored once shown";
    EXPECT_EQ(text("keyNote"), u"Stored in your keyring, never on disk.");
    EXPECT_EQ(property("keyField", "echoMode").toInt(), 2) << "masked";
    EXPECT_EQ(tile(P::OpenAI), std::pair(u"Needs a key"_qs, false));
    EXPECT_EQ(text("privacyNote"),
              u"Transcripts are sent to OpenAI for analysis using your key. "
              u"Meetings stay stored on this computer.");

    // Keys the save refuses: nothing stored, nothing sent, the field keeps its text.
    view->type(view->find(u"keyField"_qs), " \t ");
    EXPECT_FALSE(property("keySaveButton", "enabled").toBool());
    QTest::keyClick(&view->window(), Qt::Key_Return);
    spin(50);
    for (const QString& refused :
         {u" \t "_qs, u"sk-a\nb"_qs, u"sk-\0x"_qs, QString(1 << 20, u'k')}) {
        model()->setKeyInput(refused);
        awaitTask(model()->saveKeyTask());
        EXPECT_FALSE(model()->hasKey());
        EXPECT_EQ(model()->keyInput(), refused);
    }
    EXPECT_EQ(eventCount(u"byok_key_saved"_qs), 0u);
    EXPECT_FALSE(awaitTask(BYOKKeychain::read(P::OpenAI)));

    retype(u"keyField"_qs, u"  sk-test-123 "_qs);
    EXPECT_TRUE(property("keySaveButton", "enabled").toBool());
    EXPECT_EQ(tile(P::OpenAI), std::pair(u"Needs a key"_qs, false));
    click("keySaveButton");
    ASSERT_TRUE(waitFor([&] { return shown("keyRemoveButton"); }));
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::OpenAI)), u"sk-test-123"_qs);
    EXPECT_EQ(eventProperties(u"byok_key_saved"_qs),
              (std::vector{QVariantMap{{u"provider"_qs, u"openai"_qs}}}));
    EXPECT_FALSE(shown("keyField"));
    EXPECT_FALSE(shown("keySaveButton"));
    EXPECT_EQ(model()->keyInput(), u"");
    EXPECT_EQ(text("keyNote"), u"Saved in your keyring.");
    EXPECT_EQ(tile(P::OpenAI), std::pair(u"Key saved"_qs, true));
    for (const QString& drawn : drawnTexts())
        EXPECT_FALSE(drawn.contains(u"sk-test")) << drawn.toStdString();
    shoot("BYOKSettings-key-saved");

    // Clearing the model stores empty text; the default shows as placeholder and still counts.
    retype(u"modelField"_qs, {});
    EXPECT_EQ(UserDefaults::standard().string(BYOKSettings::modelKeyPrefix + u"openai"_qs), u""_qs);
    EXPECT_EQ(property("modelField", "placeholderText").toString(), u"gpt-5.5");
    EXPECT_EQ(BYOKSettings::model(P::OpenAI), u"gpt-5.5");

    click("keyRemoveButton");
    ASSERT_TRUE(waitFor([&] { return shown("keyField"); }));
    EXPECT_FALSE(awaitTask(BYOKKeychain::read(P::OpenAI)));
    EXPECT_EQ(tile(P::OpenAI), std::pair(u"Needs a key"_qs, false));
    EXPECT_EQ(text("keyNote"), u"Stored in your keyring, never on disk.");
    EXPECT_EQ(eventCount(u"byok_key_saved"_qs), 1u);
    shoot("BYOKSettings-key-removed");
}

TEST_F(BYOKSettingsSectionTest, TheCustomServerIsReadyOnceItsAddressMakesAnEndpoint) {
    openSection();
    click("providerTile_custom");
    EXPECT_TRUE(shown("serverRow"));
    EXPECT_EQ(property("serverField", "placeholderText").toString(), u"http://localhost:11434/v1");
    EXPECT_EQ(property("modelField", "placeholderText").toString(), u"Model id from your server");
    EXPECT_EQ(text("keyNote"), u"Optional. Add one only if your server requires it.");
    EXPECT_EQ(tile(P::Custom), std::pair(u"Needs a server URL"_qs, false));
    EXPECT_EQ(text("privacyNote"),
              u"Transcripts are sent to your server for analysis. Meetings stay stored on this "
              u"computer.");

    for (const QString& unusable : {u"ftp://models.example"_qs, u"file:///v1"_qs, u"http://[::1"_qs,
                                    u"localhost:11434"_qs, u"   "_qs}) {
        retype(u"serverField"_qs, unusable);
        EXPECT_EQ(BYOKSettings::customServerURL(), unusable) << "stored as typed";
        EXPECT_EQ(tile(P::Custom), std::pair(u"Needs a server URL"_qs, false))
            << unusable.toStdString();
    }
    retype(u"serverField"_qs, u"http://localhost:11434/v1"_qs);
    EXPECT_EQ(tile(P::Custom), std::pair(u"Ready"_qs, true));
    EXPECT_TRUE(PrivateInference::isConfigured()) << "no key needed";

    // Model names are stored as typed, quotes and blanks included, and read trimmed.
    view->type(view->find(u"modelField"_qs), " qwen \"3\" ");
    EXPECT_EQ(UserDefaults::standard().string(BYOKSettings::modelKeyPrefix + u"custom"_qs),
              u" qwen \"3\" "_qs);
    EXPECT_EQ(BYOKSettings::model(P::Custom), u"qwen \"3\"");
    shoot("BYOKSettings-custom");
}

TEST(BYOKSettingsText, TilesAndPlanTexts) {
    using Plan = ChatGPTPlanEngine::Status;
    using ChatGPTPlanEngine::StateKind;
    EXPECT_EQ(BYOKSettingsModel::statusText(P::Grok, true), u"Key saved");
    EXPECT_EQ(BYOKSettingsModel::statusText(P::ChatgptPlan, false), u"Not connected");
    EXPECT_EQ(BYOKSettingsModel::planStatusText(Plan{{StateKind::Connected, {}}, u"Connected."_qs}),
              u"Connected. Notes bill to your ChatGPT plan.");
    EXPECT_EQ(
        BYOKSettingsModel::planStatusText(Plan{{StateKind::NotInstalled, {}}, u"Install it."_qs}),
        u"Install it.");
    EXPECT_EQ(
        BYOKSettingsModel::privacyNote(P::OpenRouter),
        u"Transcripts are sent to OpenRouter for analysis using your key. Meetings stay stored on "
        u"this computer.");
}

class ModelsAISettingsPageTest : public ProviderSettingsTest {
protected:
    void SetUp() override {
        ProviderSettingsTest::SetUp();
        appState = std::make_unique<AppState>();
        activity = std::make_unique<MeetingActivityOnAppState>(*appState);
    }
    void TearDown() override {
        ProviderSettingsTest::TearDown();
        activity.reset();
        appState.reset();
    }
    void openPage() {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/ModelsAIPage.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { id: scene; required property MeetingActivity activity\n"
                            "  property alias page: page\n"
                            "  ModelsAISettingsPage { id: page; x: 28; y: 24; width: 584\n"
                            "    meetingActivity: scene.activity } }\n",
                            {{u"activity"_qs, QVariant::fromValue<QObject*>(activity.get())}}},
            QSize(640, 880), design::Palette::paperSunken());
        ASSERT_NE(view->root(), nullptr);
        spin(20);
    }
    bool switchedOn() const { return property("privateModeSwitch", "checked").toBool(); }
    // Which of the optional parts show.
    QStringList parts() const {
        QStringList names;
        for (const char* name : {"lockedNotice", "keyNotice", "byokSettingsSection", "cloudNote"})
            if (shown(QString::fromLatin1(name)))
                names.append(QString::fromLatin1(name));
        return names;
    }

    std::unique_ptr<AppState> appState;
    std::unique_ptr<MeetingActivityOnAppState> activity;
};

TEST_F(ModelsAISettingsPageTest, TheSwitchWritesTheModeAndShowsWhatPrivateModeStillNeeds) {
    openPage();
    EXPECT_FALSE(switchedOn());
    EXPECT_TRUE(parts().isEmpty());
    shoot("ModelsAISettings-cloud");

    click("privateModeSwitch");
    EXPECT_EQ(LocalAISettings::processingMode(), AIProcessingMode::PrivateOffline);
    EXPECT_EQ(eventProperties(u"local_ai_mode_changed"_qs),
              (std::vector{QVariantMap{{u"mode"_qs, u"privateOffline"_qs}}}));
    EXPECT_EQ(parts(), (QStringList{u"keyNotice"_qs, u"byokSettingsSection"_qs, u"cloudNote"_qs}));
    EXPECT_EQ(text("keyNoticeText"),
              u"Add an API key below to finish setting up analysis. Until then, meetings are saved "
              u"without summaries or insights.");
    EXPECT_EQ(text("cloudNoteText"),
              u"Chat, roleplay, and voice delivery analysis still use the cloud "
              u"and are unavailable for offline meetings.");
    shoot("ModelsAISettings-private-unready");

    // A key saved in the section finishes the set-up at once.
    retype(u"keyField"_qs, u"sk-ant-1"_qs);
    click("keySaveButton");
    ASSERT_TRUE(waitFor([&] { return !shown("keyNotice"); }));
    EXPECT_TRUE(LocalAISettings::isPrivateModeReady());
    EXPECT_EQ(parts(), (QStringList{u"byokSettingsSection"_qs, u"cloudNote"_qs}));
    shoot("ModelsAISettings-private-ready");

    click("privateModeSwitch");
    EXPECT_EQ(LocalAISettings::processingMode(), AIProcessingMode::Cloud);
    EXPECT_TRUE(parts().isEmpty());
    const auto changes = eventProperties(u"local_ai_mode_changed"_qs);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], (QVariantMap{{u"mode"_qs, u"cloud"_qs}}));
}

TEST_F(ModelsAISettingsPageTest, OpeningShowsTheStoredModeAndSendsNothing) {
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    openPage();
    EXPECT_TRUE(switchedOn());
    EXPECT_TRUE(shown("byokSettingsSection"));

    // Changed elsewhere while the page was away: shown again, the switch follows.
    QQuickItem* page = view->find(u"modelsAISettingsPage"_qs);
    page->setVisible(false);
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    page->setVisible(true);
    spin(20);
    EXPECT_FALSE(switchedOn());
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_EQ(eventCount(u"local_ai_mode_changed"_qs), 0u);
}

TEST_F(ModelsAISettingsPageTest, ARecordingOrItsProcessingLocksTheSwitchBothWays) {
    for (const bool privateMode : {false, true}) {
        LocalAISettings::setProcessingMode(privateMode ? AIProcessingMode::PrivateOffline
                                                       : AIProcessingMode::Cloud);
        openPage();
        appState->setRecording(true);
        spin(20);
        EXPECT_FALSE(property("privateModeSwitch", "enabled").toBool());
        EXPECT_TRUE(shown("lockedNotice"));
        EXPECT_EQ(text("lockedNoticeText"),
                  u"Locked while a meeting is recording or processing. Finish it first.");
        click("privateModeSwitch");
        EXPECT_EQ(switchedOn(), privateMode);
        EXPECT_EQ(LocalAISettings::isPrivateMode(), privateMode);
        if (privateMode)
            shoot("ModelsAISettings-locked");

        // Stopped: processing keeps the lock until it ends.
        appState->setRecording(false);
        appState->setProcessingMeeting(true);
        spin(20);
        EXPECT_FALSE(property("privateModeSwitch", "enabled").toBool());
        appState->setProcessingMeeting(false);
        spin(20);
        EXPECT_TRUE(property("privateModeSwitch", "enabled").toBool());
        EXPECT_FALSE(shown("lockedNotice"));
    }
    EXPECT_EQ(eventCount(u"local_ai_mode_changed"_qs), 0u);
}

}  // namespace
}  // namespace tessarine::testing

namespace tessarine::testing {
namespace {

// The page with Private Mode's language model of its own, made by a hub that lists the
// checkpoint at 6.15 GB and writes a small set (its manifest `manifest`), reporting half-way,
// when asked. Its engine is `engine`, which is not there unless a test writes it.
class LanguageModelPageTest : public ModelsAISettingsPageTest {
protected:
    void SetUp() override {
        ModelsAISettingsPageTest::SetUp();
        engine = sets_.path() + "/engine";
        LocalLanguageModel::Options options;
        options.setFolder = sets_.path() + "/SmolLM3-3B-q4_k_m";
        options.runner = engine;
        options.hub.downloadBytes = [this](std::stop_token) {
            ++listings;
            return qint64(6'150'000'000);
        };
        options.hub.make = [this](const std::filesystem::path& folder,
                                  const std::function<void(double)>& progress, std::stop_token) {
            ++makes;
            progress(0.5);
            QDir().mkpath(QString::fromStdString(folder.string()));
            for (const char* name : {"model.gguf", "manifest.json"}) {
                QFile file(QString::fromStdString((folder / name).string()));
                if (file.open(QIODevice::WriteOnly))
                    file.write(name == std::string_view("model.gguf") ? QByteArray(1000, 'x')
                                                                      : manifest);
            }
        };
        model = std::make_unique<LocalLanguageModel>(std::move(options));
    }
    void TearDown() override {
        view.reset();
        model.reset();
        UserDefaults::standard().remove(u"LocalLanguageModel.serverURL"_qs);
        UserDefaults::standard().remove(u"LocalLanguageModel.model"_qs);
        ModelsAISettingsPageTest::TearDown();
    }
    void openPage() {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/ModelsAIPageWithModel.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { id: scene; required property MeetingActivity activity\n"
                            "  required property LocalLanguageModel languageModel\n"
                            "  ModelsAISettingsPage { x: 28; y: 24; width: 584\n"
                            "    meetingActivity: scene.activity\n"
                            "    languageModel: scene.languageModel } }\n",
                            {{u"activity"_qs, QVariant::fromValue<QObject*>(activity.get())},
                             {u"languageModel"_qs, QVariant::fromValue<QObject*>(model.get())}}},
            QSize(640, 1100), design::Palette::paperSunken());
        ASSERT_NE(view->root(), nullptr);
        spin(20);
    }

    QTemporaryDir sets_;
    QString engine;
    QByteArray manifest = QByteArray(1000, 'x');
    std::unique_ptr<LocalLanguageModel> model;
    int listings = 0;
    int makes = 0;
};

TEST_F(LanguageModelPageTest, PrivateModeOnAsksForTheModelWithItsSizeBeforeFetchingAnything) {
    // A new user: no provider chosen, so Private Mode's provider is the model of this computer.
    model->writeFirstLaunchDefaults();
    EXPECT_EQ(BYOKSettings::provider(), P::Custom);
    EXPECT_EQ(makes, 0);
    openPage();
    EXPECT_FALSE(shown("languageModelCard"));

    click("privateModeSwitch");
    ASSERT_TRUE(waitFor([&] { return model->downloadBytes() > 0; }));
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(makes, 0);
    EXPECT_TRUE(shown("languageModelCard"));
    // Which model it is, where it comes from, and what it costs, before the yes.
    EXPECT_EQ(text("languageModelRowTitle"), u"SmolLM3 3B");
    EXPECT_EQ(text("languageModelOrigin"),
              u"SmolLM3 3B, made on this computer from HuggingFaceTB/SmolLM3-3B. It writes the "
              u"notes, titles and insights; nothing leaves this computer.");
    EXPECT_EQ(text("languageModelSize"), u"Fetches 6.2 GB; about 1.9 GB stays on this computer");
    EXPECT_TRUE(shown("languageModelConfirmation"));
    EXPECT_EQ(text("languageModelConfirmationText"),
              u"Private Mode writes its notes with this model on this computer. Fetches 6.2 GB; "
              u"about 1.9 GB stays on this computer.");
    // The model's own card says what is missing; no key is asked for.
    EXPECT_FALSE(shown("keyNotice"));
    shoot("ModelsAISettings-language-model-confirm");

    // "Not Now" fetches nothing and leaves the card's own Download.
    click("languageModelNotNowButton");
    EXPECT_FALSE(shown("languageModelConfirmation"));
    EXPECT_TRUE(shown("languageModelDownloadButton"));
    EXPECT_EQ(makes, 0);

    click("languageModelDownloadButton");
    ASSERT_TRUE(waitFor([&] { return model->stateName() == u"downloaded"; }));
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(text("languageModelSize"), u"2 kB on this computer");
    EXPECT_TRUE(shown("languageModelMenuButton"));
    EXPECT_FALSE(shown("languageModelDownloadButton"));
    // Made, but no engine here: the card says so in a sentence.
    EXPECT_EQ(text("languageModelEngine"),
              u"The language model's engine is not installed on this computer.");
    shoot("ModelsAISettings-language-model-made");

    model->deleteDownload();
    spin(20);
    EXPECT_EQ(model->stateName(), u"notDownloaded");
    EXPECT_TRUE(shown("languageModelDownloadButton"));
    EXPECT_FALSE(QFileInfo::exists(model->setFolder()));
}

TEST_F(LanguageModelPageTest, AProviderTheUserChoseIsKeptAndNothingIsAsked) {
    BYOKSettings::setProvider(P::OpenAI);
    model->writeFirstLaunchDefaults();
    EXPECT_EQ(BYOKSettings::provider(), P::OpenAI);
    openPage();
    click("privateModeSwitch");
    spin(50);
    EXPECT_FALSE(shown("languageModelConfirmation"));
    EXPECT_TRUE(shown("keyNotice"));
    EXPECT_EQ(listings, 0);
    EXPECT_EQ(makes, 0);
}

// A user who never chose a provider but saved a key for the one an unset choice reads as writes
// with that provider already: the computer's model does not take its place.
TEST_F(LanguageModelPageTest, AKeyForTheDefaultProviderKeepsItWhenNoProviderWasChosen) {
    ASSERT_FALSE(UserDefaults::standard().contains(BYOKSettings::providerKey));
    ASSERT_TRUE(awaitTask(BYOKKeychain::save(u"sk-ant-kept"_qs, P::Anthropic)));
    model->writeFirstLaunchDefaults();
    EXPECT_FALSE(UserDefaults::standard().contains(BYOKSettings::providerKey));
    EXPECT_EQ(BYOKSettings::provider(), P::Anthropic);
    awaitTask(BYOKKeychain::remove(P::Anthropic));
    model->writeFirstLaunchDefaults();
    EXPECT_EQ(BYOKSettings::provider(), P::Custom);
}

// The card names the model of the set that was made, as its manifest records the checkpoint,
// and before that the one the download makes.
TEST_F(LanguageModelPageTest, TheCardNamesTheModelOfTheSetThatIsMade) {
    manifest = R"({"format": "gguf", "repository": "HuggingFaceTB/SmolLM2-360M-Instruct"})";
    model->writeFirstLaunchDefaults();
    openPage();
    click("privateModeSwitch");
    ASSERT_TRUE(waitFor([&] { return shown("languageModelConfirmation"); }));
    EXPECT_EQ(text("languageModelConfirmationTitle"), u"Download SmolLM3 3B?");
    click("languageModelConfirmButton");
    ASSERT_TRUE(waitFor([&] { return model->stateName() == u"downloaded"; }));
    EXPECT_EQ(text("languageModelRowTitle"), u"SmolLM2 360M Instruct");
    EXPECT_EQ(text("languageModelOrigin"),
              u"SmolLM2 360M Instruct, made on this computer from "
              u"HuggingFaceTB/SmolLM2-360M-Instruct. It writes the notes, titles and insights; "
              u"nothing leaves this computer.");
    shoot("ModelsAISettings-language-model-named");

    model->deleteDownload();
    spin(20);
    EXPECT_EQ(text("languageModelRowTitle"), u"SmolLM3 3B");
}

// The engine of this computer's model ends and comes back on another port: the Custom
// provider's server field on the open page follows it, each time without the page being opened
// again.
TEST_F(LanguageModelPageTest, TheServerFieldFollowsTheEngineToItsNewPort) {
    // A stand-in engine that names port 41001 on its first start and 41002 on its second.
    const QString pids = sets_.path() + "/engine-pids";
    QFile script(engine);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho $$ >> '" + pids + "'\nn=$(wc -l < '" + pids +
                  "')\necho \"language-model: http://127.0.0.1:4100$n/v1 SmolLM3-3B-Q4_K_M.gguf\"\n"
                  "exec sleep 600\n")
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    model->writeFirstLaunchDefaults();
    model->download();
    ASSERT_TRUE(waitFor([&] { return model->stateName() == u"downloaded"; }));

    openPage();
    click("privateModeSwitch");
    ASSERT_TRUE(waitFor([&] { return model->engineName() == u"running"; }));
    EXPECT_TRUE(waitFor([&] { return text("serverField") == u"http://127.0.0.1:41001/v1"; }))
        << text("serverField").toStdString();

    QFile started(pids);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    ASSERT_EQ(::kill(pid_t(started.readLine().trimmed().toLongLong()), SIGKILL), 0);
    EXPECT_TRUE(waitFor([&] { return text("serverField") == u"http://127.0.0.1:41002/v1"; }))
        << text("serverField").toStdString();
    EXPECT_EQ(BYOKSettings::customServerURL(), u"http://127.0.0.1:41002/v1");
    EXPECT_EQ(text("providerTileStatus_custom"), u"Ready");
    shoot("ModelsAISettings-language-model-new-port");

    // The user's own server, typed into the same field, is theirs: the engine stops and the
    // field keeps what they typed.
    retype(u"serverField"_qs, u"http://localhost:11434/v1"_qs);
    model->settingsChanged();
    EXPECT_EQ(model->engineName(), u"stopped");
    EXPECT_EQ(text("serverField"), u"http://localhost:11434/v1");
    EXPECT_EQ(BYOKSettings::customServerURL(), u"http://localhost:11434/v1");
}

}  // namespace
}  // namespace tessarine::testing
