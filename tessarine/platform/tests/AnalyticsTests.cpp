/*
 * Runs the Analytics functions against a RecordingAnalyticsClient installed as the shared client,
 * then reads back the calls it recorded. The fixture resets the configured state and the setting
 * keys around each of its tests, because both are process-wide and would otherwise leak from one
 * test to the next. Most tests call setup() first, since events, screens and common properties
 * reach the client only after it; identify and reset get through without it. Stored settings feed
 * the common properties, which the client attaches to an event as superProperties. The
 * archive-server test starts this same binary again as a child process, because the mode it checks
 * belongs to a whole process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include "foundation/LocalAISettings.h"
#include "foundation/RunMode.h"
#include "foundation/UserDefaults.h"
#include "platform/Analytics.h"
#include "platform/RecordingAnalyticsClient.h"
#include "platform/ReportingSettings.h"

using namespace tessarine;
using Kind = RecordingAnalyticsClient::Kind;

namespace {

// Pins the standard settings to the folder the test environment names, before any test can
// point the data root at a temporary folder.
class StandardDefaultsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { UserDefaults::standard(); }
};
// Static initialisation registers the environment before main runs the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it, and the pointer is kept only to make the
// call happen.
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new StandardDefaultsEnvironment);

// The fixture clears exactly these keys. A test that writes another setting must add its key here,
// or the value stays behind for later tests.
const QStringList kSettingKeys{
    Analytics::firstLoginTrackedUserIdsKey, QStringLiteral("LocalAI.processingMode"),
    QStringLiteral("BYOK.provider"), QStringLiteral("LocalAI.transcriptionModel"),
    QStringLiteral("LocalAI.parakeetDownloaded")};

class AnalyticsFacade : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test may have called setup(), and the tests of behaviour before setup depend
        // on starting unconfigured.
        Analytics::testing::resetConfigured();
        for (const QString& key : kSettingKeys)
            UserDefaults::standard().remove(key);
        setSharedAnalyticsClient(client);
    }
    void TearDown() override {
        // Clears the shared client, so calls made after this test cannot land in its recording.
        setSharedAnalyticsClient(nullptr);
        Analytics::testing::resetConfigured();
        for (const QString& key : kSettingKeys)
            UserDefaults::standard().remove(key);
    }

    size_t countOf(Kind kind) const {
        size_t n = 0;
        for (const auto& call : client->calls())
            n += call.kind == kind ? 1 : 0;
        return n;
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // recording. The fixture holds its own reference in order to read the calls back after handing
    // the client over.
    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();
};

}  // namespace

TEST_F(AnalyticsFacade, SetupConfiguresTheClientAndEveryEventCarriesTheCommonProperties) {
    Analytics::setup();
    ASSERT_TRUE(Analytics::isConfigured());
    const auto configuration = client->configuration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->projectKey, ReportingSettings::analyticsProjectKey());
    EXPECT_EQ(configuration->host, ReportingSettings::analyticsHost());
    EXPECT_TRUE(configuration->captureApplicationLifecycleEvents);
    EXPECT_FALSE(configuration->captureScreenViews);

    Analytics::capture(Analytics::Event::appOpened);
    Analytics::capture(QStringLiteral("processing_retry"), QVariantMap{{"kind", "summary"}});
    const auto opened = client->events(QStringLiteral("app_opened"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(opened[0].properties.has_value()) << "no properties means no map at all";
    // These are the values for unset settings, since SetUp removed the keys: cloud processing, the
    // anthropic provider and the system engine.
    const QVariantMap expected{{"platform", "linux"},
                               {"processing_mode", "cloud"},
                               {"byok_provider", "anthropic"},
                               {"transcription_engine", "system"}};
    // Comparing the whole map means that an added common property fails here too, not only a
    // changed one.
    EXPECT_EQ(opened[0].superProperties, expected);
    const auto retry = client->events(QStringLiteral("processing_retry"));
    ASSERT_EQ(retry.size(), 1u);
    // An event's own properties stay apart from the common ones: this map holds just the kind that
    // was passed in.
    EXPECT_EQ(retry[0].properties, (QVariantMap{{"kind", "summary"}}));

    // Screen views come only from explicit calls.
    EXPECT_TRUE(client->delivered(Kind::Screen).empty());
    Analytics::screen(Analytics::Screen::helpAndSupport);
    const auto screens = client->delivered(Kind::Screen);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].name, QStringLiteral("Help & Support"));
}

TEST_F(AnalyticsFacade, BeforeSetupNothingButIdentityReachesTheClient) {
    // A value that differs from the default gives the registration below something to report, yet
    // it must still not reach the client.
    UserDefaults::standard().set(QStringLiteral("LocalAI.processingMode"), "privateOffline");
    Analytics::registerCommonProperties();
    Analytics::capture(Analytics::Event::appOpened);
    Analytics::screen(Analytics::Screen::main);
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("u-1"));
    Analytics::identify(QStringLiteral("U-1"), QStringLiteral("a@example.com"));
    Analytics::reset();

    EXPECT_EQ(countOf(Kind::Capture), 0u);
    EXPECT_EQ(countOf(Kind::Screen), 0u);
    EXPECT_EQ(countOf(Kind::RegisterSuperProperties), 0u);
    EXPECT_EQ(countOf(Kind::Identify), 1u);
    EXPECT_EQ(countOf(Kind::Reset), 1u);
}

// Runs in two roles. The parent starts this binary with the mode's argument and judges its exit
// code and output; the child, recognised by an environment variable, makes the actual checks.
TEST(AnalyticsArchiveServer, NoEventScreenOrSuperPropertyEverReachesTheClient) {
    // Without this marker the child would take the parent's path and start yet another child.
    if (qEnvironmentVariableIsSet("TESSARINE_ARCHIVE_SERVER_CHILD")) {
        // This copy of the test runs in a process started with "--mcp-serve".
        ASSERT_TRUE(isMCPServeMode());
        auto client = std::make_shared<RecordingAnalyticsClient>();
        setSharedAnalyticsClient(client);
        Analytics::setup();
        Analytics::registerCommonProperties();
        Analytics::capture(Analytics::Event::appOpened);
        Analytics::screen(Analytics::Screen::main);
        Analytics::trackFirstLoginIfNeeded(QStringLiteral("archive-user"));
        EXPECT_FALSE(Analytics::isConfigured());
        // Identity calls are tolerated in this mode; a call of any other kind fails, whichever
        // function caused it.
        for (const auto& call : client->calls()) {
            EXPECT_TRUE(call.kind == Kind::Identify || call.kind == Kind::Reset)
                << "call of kind " << static_cast<int>(call.kind);
        }
        setSharedAnalyticsClient(nullptr);
        return;
    }
    QProcess child;
    // Starting from the parent's environment keeps the variables the test run was given and adds
    // only the marker.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARINE_ARCHIVE_SERVER_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter limits the child to this one test. GoogleTest consumes its own flag and leaves
    // the other argument for the program.
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=AnalyticsArchiveServer.*"), QStringLiteral("--mcp-serve")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A zero exit code alone is not enough, because a filter that matches no test can also exit
    // with zero. The summary line proves that one test ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST_F(AnalyticsFacade, FirstLoginIsSentOncePerLowerCasedId) {
    Analytics::setup();
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("9F1C-ABCD"));
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("9f1c-abcd"));
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("9F1C-ABCD"));
    EXPECT_EQ(client->events(QStringLiteral("first_login")).size(), 1u);
    EXPECT_FALSE(client->events(QStringLiteral("first_login"))[0].properties.has_value());
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("someone-else"));
    EXPECT_EQ(client->events(QStringLiteral("first_login")).size(), 2u);
    // The list keeps lower-cased ids in order of first login, so the three spellings of the first
    // id leave a single entry.
    EXPECT_EQ(UserDefaults::standard().stringArray(Analytics::firstLoginTrackedUserIdsKey),
              (QStringList{"9f1c-abcd", "someone-else"}));
}

// The id is marked as tracked even when the event cannot be sent, so a login after setup does not
// count as the first.
TEST_F(AnalyticsFacade, FirstLoginBeforeSetupIsStoredAndNeverSent) {
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("Early-User"));
    EXPECT_EQ(UserDefaults::standard().stringArray(Analytics::firstLoginTrackedUserIdsKey),
              QStringList{"early-user"});
    Analytics::setup();
    Analytics::trackFirstLoginIfNeeded(QStringLiteral("early-user"));
    EXPECT_TRUE(client->events(QStringLiteral("first_login")).empty());
}

// A bare string and a list holding a non-string are both discarded whole. Had the "u-1" inside
// either been accepted, the login would count as known and no event would be sent.
TEST_F(AnalyticsFacade, MalformedFirstLoginListCountsAsEmpty) {
    const QVariant malformed[] = {QVariant(QStringLiteral("u-1")),
                                  QVariant(QVariantList{1, QStringLiteral("u-1")})};
    for (const QVariant& stored : malformed) {
        // A new client per round keeps the expected count at one; a shared one would hold two
        // events by the second round.
        client = std::make_shared<RecordingAnalyticsClient>();
        setSharedAnalyticsClient(client);
        Analytics::setup();
        UserDefaults::standard().set(Analytics::firstLoginTrackedUserIdsKey, stored);
        Analytics::trackFirstLoginIfNeeded(QStringLiteral("U-1"));
        EXPECT_EQ(client->events(QStringLiteral("first_login")).size(), 1u);
        EXPECT_EQ(UserDefaults::standard().stringArray(Analytics::firstLoginTrackedUserIdsKey),
                  QStringList{"u-1"});
    }
}

TEST_F(AnalyticsFacade, IdentifyLowerCasesTheIdAndSendsTheEmailOnlyWhenPresent) {
    Analytics::setup();
    Analytics::identify(QStringLiteral("AB-12"), std::nullopt);
    // An email that is present but empty is treated like a missing one: no properties map is sent.
    Analytics::identify(QStringLiteral("AB-12"), QString());
    Analytics::identify(QStringLiteral("AB-12"), QStringLiteral("Ada@Example.com"));
    const auto identifies = client->delivered(Kind::Identify);
    ASSERT_EQ(identifies.size(), 3u);
    for (const auto& call : identifies)
        EXPECT_EQ(call.name, QStringLiteral("ab-12"));
    EXPECT_FALSE(identifies[0].properties.has_value());
    EXPECT_FALSE(identifies[1].properties.has_value());
    // Only the id is lower-cased; the email keeps its capitals.
    EXPECT_EQ(identifies[2].properties, (QVariantMap{{"email", "Ada@Example.com"}}));
}

TEST_F(AnalyticsFacade, CommonPropertiesFollowTheSettingsWhenRegisteredAgain) {
    Analytics::setup();
    struct Case {
        QVariantMap settings;
        QString mode, provider, engine;
    };
    // Unknown stored values fall back to the defaults: "offline" gives cloud and "mistral" gives
    // anthropic. The parakeet engine needs both the selected model and the downloaded flag, so
    // either one alone still reports system.
    const Case cases[] = {
        {{{"LocalAI.processingMode", "privateOffline"}}, "privateOffline", "anthropic", "system"},
        {{{"LocalAI.processingMode", "offline"}, {"BYOK.provider", "openrouter"}},
         "cloud",
         "openrouter",
         "system"},
        {{{"BYOK.provider", "mistral"}}, "cloud", "anthropic", "system"},
        // Selected but not downloaded yet.
        {{{"LocalAI.transcriptionModel", "parakeetV3"}}, "cloud", "anthropic", "system"},
        {{{"LocalAI.transcriptionModel", "parakeetV3"}, {"LocalAI.parakeetDownloaded", true}},
         "cloud",
         "anthropic",
         "parakeet"},
        {{{"LocalAI.transcriptionModel", "system"}, {"LocalAI.parakeetDownloaded", true}},
         "cloud",
         "anthropic",
         "system"},
    };
    for (const Case& c : cases) {
        // Each row starts with the keys unset, so a setting it leaves out exercises the default.
        for (const QString& key : kSettingKeys)
            UserDefaults::standard().remove(key);
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) {
            UserDefaults::standard().set(it.key(), it.value());
        }
        Analytics::registerCommonProperties();
        Analytics::capture(Analytics::Event::settingsClosed);
        // The client collects events across all rows, so the newest one belongs to this row.
        const auto event = client->events(QStringLiteral("settings_closed")).back();
        EXPECT_EQ(event.superProperties.value("processing_mode"), c.mode);
        EXPECT_EQ(event.superProperties.value("byok_provider"), c.provider);
        EXPECT_EQ(event.superProperties.value("transcription_engine"), c.engine);
        EXPECT_EQ(event.superProperties.value("platform"), QStringLiteral("linux"));
    }
}

TEST_F(AnalyticsFacade, EveryProcessingSettingWriteRegistersThePropertiesOnce) {
    Analytics::setup();
    // Taken after setup, so registrations made by setup itself are left out of the count.
    const size_t before = countOf(Kind::RegisterSuperProperties);
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    LocalAISettings::setParakeetDownloaded(true);
    // Three setters, one registration each; no explicit call to register is made here.
    EXPECT_EQ(countOf(Kind::RegisterSuperProperties), before + 3);
    Analytics::capture(Analytics::Event::settingsClosed);
    const auto event = client->events(QStringLiteral("settings_closed")).back();
    EXPECT_EQ(event.superProperties.value("processing_mode"), QStringLiteral("privateOffline"));
    EXPECT_EQ(event.superProperties.value("transcription_engine"), QStringLiteral("parakeet"));
}

TEST(AnalyticsNames, EventAndScreenConstantsFollowTheirTexts) {
    const auto& events = Analytics::allEvents();
    const auto& screens = Analytics::allScreens();
    // The exact counts make adding or removing an event or screen a deliberate change that has to
    // be repeated here.
    EXPECT_EQ(events.size(), 85u);
    EXPECT_EQ(screens.size(), 20u);
    static const QRegularExpression snake(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
    // Hyphens are accepted only in names that begin with feedback360.
    static const QRegularExpression hyphenated(QStringLiteral("^feedback360(-[a-z]+)+$"));
    QSet<QString> texts;
    int hyphenatedCount = 0;
    for (const auto& [constant, text] : events) {
        const QString name = text;
        EXPECT_TRUE(snake.match(name).hasMatch() || hyphenated.match(name).hasMatch())
            << text.data();
        hyphenatedCount += name.contains(u'-') ? 1 : 0;
        // The constant is the lowerCamelCase form of its text, hyphens counting as underscores.
        QString camel;
        // A separator is dropped and raises the next character: "app_opened" becomes appOpened,
        // and "feedback360-cycle-created" becomes feedback360CycleCreated.
        bool upper = false;
        for (QChar ch : name) {
            if (ch == u'_' || ch == u'-') {
                upper = true;
                continue;
            }
            camel.append(upper ? ch.toUpper() : ch);
            upper = false;
        }
        EXPECT_EQ(camel, QString(constant)) << text.data();
        texts.insert(name);
    }
    // The set drops duplicates, so reaching the full count proves that no two events share a text.
    EXPECT_EQ(texts.size(), 85);
    EXPECT_EQ(hyphenatedCount, 4);
    EXPECT_EQ(QString(Analytics::Event::feedback360CycleCreated), "feedback360-cycle-created");
    EXPECT_EQ(QString(Analytics::Screen::feedback360Detail), "360 Feedback Detail");
}
