/*
 * Tests how the local AI settings are read from and written to the process-wide user defaults. The
 * read test stores raw values directly, including misspelt and wrongly typed ones, and checks the
 * two derived answers, private mode and Parakeet use. The write test goes through the setters and
 * checks the stored text, the write observer and the posted notifications.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"

namespace tessarine {
namespace {

// The defaults are shared by the whole process, so the keys are removed before and after each
// test; otherwise one test's choices would leak into the next.
class LocalAISettingsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        // The observer is static state and may capture a test's local by reference, so it must not
        // outlive the test.
        LocalAISettings::setWriteObserver(nullptr);
    }
    static void clear() {
        for (QLatin1String key :
             {LocalAISettings::processingModeKey, LocalAISettings::transcriptionModelKey,
              LocalAISettings::parakeetDownloadedKey})
            UserDefaults::standard().remove(key);
    }
};

TEST_F(LocalAISettingsTest, ReadsOnlyTheExactRawValuesAndDefaultsEverythingElse) {
    struct Case {
        QVariantMap stored;
        bool privateMode;
        bool parakeet;
    };
    // Outside private mode, Parakeet needs both the exact model text and a true downloaded flag;
    // either alone gives false. Private mode drops the model condition, but the flag is still
    // needed, as the second row shows. Key names are spelled out here, so renaming a stored key
    // breaks these rows.
    const Case cases[] = {
        {{}, false, false},
        {{{"LocalAI.processingMode", "privateOffline"}}, true, false},
        {{{"LocalAI.processingMode", "privateoffline"}}, false, false},
        {{{"LocalAI.processingMode", true}}, false, false},
        {{{"LocalAI.transcriptionModel", "parakeetV3"}}, false, false},
        {{{"LocalAI.parakeetDownloaded", true}}, false, false},
        // Private Mode transcribes nowhere else: the set on this computer is used whatever the
        // choice made for the cloud.
        {{{"LocalAI.processingMode", "privateOffline"},
          {"LocalAI.transcriptionModel", "appleSpeech"},
          {"LocalAI.parakeetDownloaded", true}},
         true,
         true},
        {{{"LocalAI.transcriptionModel", "parakeetV3"}, {"LocalAI.parakeetDownloaded", true}},
         false,
         true},
        {{{"LocalAI.transcriptionModel", "ParakeetV3"}, {"LocalAI.parakeetDownloaded", true}},
         false,
         false},
        // A downloaded flag stored as text is no truth value.
        {{{"LocalAI.transcriptionModel", "parakeetV3"}, {"LocalAI.parakeetDownloaded", "true"}},
         false,
         false},
    };
    for (const Case& c : cases) {
        // Each row starts from empty defaults, or the keys of the row before would still count.
        clear();
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            UserDefaults::standard().set(it.key(), it.value());
        EXPECT_EQ(LocalAISettings::isPrivateMode(), c.privateMode)
            << c.stored.keys().join(',').toStdString();
        EXPECT_EQ(LocalAISettings::usesParakeet(), c.parakeet)
            << c.stored.keys().join(',').toStdString();
    }
}

TEST_F(LocalAISettingsTest, WritesStoreRawTextAndTellObserversOncePerWrite) {
    int observed = 0;
    LocalAISettings::setWriteObserver([&] { ++observed; });
    // The spy records only what is posted after it is created, so it has to precede the first
    // write.
    QSignalSpy posted(&NotificationHub::instance(), &NotificationHub::posted);

    EXPECT_FALSE(LocalAISettings::hasStoredTranscriptionModel());
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    // The same value as nothing stored, but now a choice the first-launch set-up respects.
    EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::transcriptionModelKey),
              QStringLiteral("appleSpeech"));
    EXPECT_TRUE(LocalAISettings::hasStoredTranscriptionModel());

    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    EXPECT_EQ(UserDefaults::standard().string(LocalAISettings::processingModeKey),
              QStringLiteral("privateOffline"));
    EXPECT_TRUE(LocalAISettings::isPrivateMode());

    LocalAISettings::setParakeetDownloaded(true);
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    EXPECT_TRUE(LocalAISettings::usesParakeet());

    // Four setter calls were made, the model being set twice, and each one counts once.
    EXPECT_EQ(observed, 4);
    int changes = 0;
    // The hub's signal carries the notification name first, so other notifications are filtered
    // out before counting.
    for (const auto& args : posted)
        changes += args.at(0).toString() == LocalAISettings::changedNotification ? 1 : 0;
    EXPECT_EQ(changes, 4);
}

TEST(AIProcessingModeText, RoundTripsExactlyTheRawValues) {
    for (AIProcessingMode mode : {AIProcessingMode::Cloud, AIProcessingMode::PrivateOffline})
        EXPECT_EQ(aiProcessingModeFromString(toString(mode)), mode);
    // Parsing matches the stored spelling, not the enumerator's name, and a mere prefix such as
    // "parakeet" is refused as well.
    EXPECT_FALSE(aiProcessingModeFromString(u"Cloud"));
    EXPECT_EQ(LocalAISettings::transcriptionModelFromString(u"parakeetV3"),
              LocalAISettings::TranscriptionModel::ParakeetV3);
    EXPECT_FALSE(LocalAISettings::transcriptionModelFromString(u"parakeet"));
}

}  // namespace
}  // namespace tessarine
