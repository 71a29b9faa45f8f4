// The engine's model load and its batch recogniser, on the generated model set.
#include <QFile>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "OnDeviceFixture.h"
#include "murmeltide/audio/AudioWAV.hpp"

using namespace tessarine;
using namespace tessarine::testing;

namespace {

// "hello world" in the fixture's vocabulary: tokens 1 and 2, a silent frame, tokens 3 and 4.
std::vector<float> helloWorld() {
    return murmeltide::testing::tdtAudioForFrameTokens({0, 1, 2, 0, 3, 4, 0, 0});
}

QString writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    const auto bytes = murmeltide::AudioWAV::data(samples, 16000, false);
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before its path is handed back. A named stream still open at the return could leave
    // the recogniser reading a file that is not yet complete.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return QString::fromStdString(path.string());
}

}  // namespace

class EngineTest : public OnDeviceTest {};

TEST_F(EngineTest, LoadReportsProgress) {
    // Atomic so that the count stays right whichever thread the engine reports from.
    std::atomic<int> reports{0};
    const auto set = engine->load(modelFolder(), [&](double fraction) {
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
        ++reports;
    });
    ASSERT_TRUE(set);
    EXPECT_GT(reports.load(), 0);
    // The fixture took its pointer in SetUp; asking again after a load must give the same object,
    // not a second engine with its own state.
    EXPECT_EQ(tessarineOnDeviceEngine(), engine);  // one engine for the run
}

TEST_F(EngineTest, FailuresAreStandardErrorsWithTheLibrarysMessage) {
    // Nothing is written into this folder here, so the load has a path that exists but no model
    // files to read.
    const auto empty = root / "LocalModels" / "parakeet-tdt-0.6b-v3";
    std::filesystem::create_directories(empty);
    // Each attempt must throw something derived from std::runtime_error; another type would leave
    // the loop and fail the test. ADD_FAILURE does not throw, so an attempt that returns normally
    // is recorded and the next one still runs.
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { engine->load(empty, {}); }, [&] { engine->makeRecogniser(nullptr); },
             [&] { engine->prepareVoiceActivity(); },  // no model, no hub
         }) {
        try {
            attempt();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STRNE(error.what(), "");
        }
    }
    // This has to come after the loop, whose last attempt needs the model to be absent. The same
    // engine then succeeds, so one failed preparation must not be remembered.
    writeVoiceActivityModel();
    EXPECT_NO_THROW(engine->prepareVoiceActivity());
}

TEST_F(EngineTest, RecognisesAFileIntoTextAndWords) {
    const auto recogniser = engine->makeRecogniser(models());
    const QString wav = writeWav(root / "hello.wav", helloWorld());
    // Twice: every call decodes from a fresh state, so the second gives the same words.
    for (int run = 0; run < 2; ++run) {
        const OnDevice::Recognition r = recogniser->transcribeFile(wav, {});
        EXPECT_EQ(r.text, QStringLiteral("hello world"));
        // An assertion that ends the test, because the lines below index both words.
        ASSERT_EQ(r.words.size(), 2u);
        EXPECT_EQ(r.words[0].text, QStringLiteral("hello"));
        EXPECT_EQ(r.words[1].text, QStringLiteral("world"));
        EXPECT_LT(r.words[0].start, r.words[0].end);
        // Equality is allowed: the second word may start exactly where the first ends, but the two
        // may not overlap.
        EXPECT_LE(r.words[0].end, r.words[1].start);
    }
    // Silence: no text and no words.
    const OnDevice::Recognition silent = recogniser->transcribeFile(
        writeWav(root / "silence.wav", std::vector<float>(32000, 0.0f)), {});
    EXPECT_TRUE(silent.text.isEmpty());
    EXPECT_TRUE(silent.words.empty());
}

TEST_F(EngineTest, UnreadableFilesAndStopRequestsThrow) {
    const auto recogniser = engine->makeRecogniser(models());
    EXPECT_THROW(
        recogniser->transcribeFile(QString::fromStdString((root / "missing.wav").string()), {}),
        std::runtime_error);
    QFile junk(QString::fromStdString((root / "junk.wav").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not audio at all");
    // QFile buffers its writes, so the bytes are sure to be on disk for the recogniser only after
    // the close.
    junk.close();
    EXPECT_THROW(recogniser->transcribeFile(junk.fileName(), {}), std::runtime_error);
    std::stop_source stop;
    // The stop is requested before the call, on the same samples that the recognition test reads
    // successfully, so the expected error comes from the stop and not from the audio.
    stop.request_stop();
    EXPECT_THROW(
        recogniser->transcribeFile(writeWav(root / "hello.wav", helloWorld()), stop.get_token()),
        std::runtime_error);
}
