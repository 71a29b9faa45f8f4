/*
 * Drives the voice cloner in both directions: reference audio goes through an encoder model and
 * comes out as rows of 1024 floats, and those rows go to a raw file and back. The encoder is a
 * small script whose output can be computed by hand from its input, so a wrong row, a missed
 * resample or a wrong crop shows up as a wrong number. The fixture gives a test its own scratch
 * folder and turns a PocketTTSError into its message text. Many checks compare whole messages, so
 * rewording one in the cloner breaks tests here.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "PocketTtsPackFiles.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
namespace Cloner = PocketTtsVoiceCloner;
namespace fs = std::filesystem;

namespace {

// A stand-in of the Mimi encoder: row t of the conditioning is the mean of audio frame t plus
// d / 1000 in column d, so every row shows which audio it came from.
void writeEncoder(const fs::path& folder, const std::string& outputType,
                  const std::string& outputName = "conditioning") {
    // The script computes in 32-bit float and converts at the end for Float16, so the tensor has
    // the type that the description next to it declares.
    const std::string cast = outputType == "Float16" ? ".to(dtype=5)" : "";
    // The reshape needs exactly 125 * 1920 = 240000 samples, so the cloner has to pad shorter
    // audio and crop longer audio before it runs the model.
    murmeltide::testing::writeCompiledModel(
        folder,
        R"(
def forward(self, audio: Tensor) -> Tensor:
    frames = audio.reshape([1, 125, 1920]).mean(dim=2, keepdim=True)
    columns = torch.arange(1024, dtype=6).reshape([1, 1, 1024]) / 1000.0
    return (frames + columns))" +
            cast + "\n",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 1, 240000]}],
  "outputs": [{"name": ")" +
            outputName + R"(", "dataType": ")" + outputType + R"(", "shape": [1, 125, 1024]}]})");
}

class PocketTtsCloning : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep parallel runs and neighbouring tests out
        // of each other's files.
        dir_ = fs::temp_directory_path() /
               ("pockettts-clone-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids get reused, so a folder left by an aborted run is cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The folder name carries the type, so a Float32 and a Float16 encoder can exist side by side
    // in one test.
    std::shared_ptr<MLModel> encoder(const std::string& type = "Float32") {
        writeEncoder(dir_ / ("mimi_" + type + ".mlmodelc"), type);
        return MLModel::load(dir_ / ("mimi_" + type + ".mlmodelc"));
    }
    // Other exception types pass through and fail the test. A wrong kind is recorded, but the
    // message is still returned for the caller to compare.
    static std::string failureOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.kind(), PocketTTSError::Kind::processingFailed);
            return e.payload();
        }
        return "no failure";
    }
    fs::path dir_;
};

// Frame f of the samples holds the value f / 100.
std::vector<float> rampedFrames(std::size_t samples) {
    std::vector<float> audio(samples);
    // The integer division gives all 1920 samples of a frame one value: samples 9600 to 11519 are
    // frame 5 and hold 0.05, which is then also their mean.
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] = float(i / 1920) / 100.0f;
    return audio;
}

TEST_F(PocketTtsCloning, RowsCoverTheRealAudio) {
    const auto model = encoder();
    // samples, rows
    for (const auto& [samples, rows] : std::vector<std::tuple<std::size_t, std::int64_t>>{
             {24000, 13}, {72000, 38}, {240000, 125}, {300000, 125}}) {
        // A started frame counts as a row: 24000 / 1920 = 12.5 gives 13 and 72000 / 1920 = 37.5
        // gives 38. 300000 samples would be 157 rows, but the encoder's window ends at 125.
        const auto voice = Cloner::cloneVoice(rampedFrames(samples), *model);
        EXPECT_EQ(voice.promptLength, rows) << samples;
        ASSERT_EQ(voice.audioPrompt.size(), std::size_t(rows) * 1024) << samples;
        EXPECT_FALSE(voice.cacheSnapshot);
        // Row 5, column 7 of the flat row-major prompt. The shortest case has 13 rows, so the
        // index is in range for all four.
        EXPECT_NEAR(voice.audioPrompt[1024 * 5 + 7], 0.05f + 0.007f, 1e-5);
    }
    // One sample below the minimum is refused, although 23999 / 24000 s prints as 1.0 with one
    // decimal.
    EXPECT_EQ(failureOf([&] { Cloner::cloneVoice(rampedFrames(23999), *model); }),
              "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(failureOf([&] { Cloner::cloneVoice(std::vector<float>{}, *model); }),
              "Audio too short for voice cloning: 0.0s (minimum 1.0s required)");

    // An encoder that answers under another name gives no conditioning.
    writeEncoder(dir_ / "renamed.mlmodelc", "Float32", "latents");
    const auto renamed = MLModel::load(dir_ / "renamed.mlmodelc");
    EXPECT_EQ(failureOf([&] { Cloner::cloneVoice(rampedFrames(24000), *renamed); }),
              "Failed to get conditioning output from encoder");

    // Half-precision output reads the same rows within its precision.
    const auto half = Cloner::cloneVoice(rampedFrames(72000), *encoder("Float16"));
    // Fatal on purpose, because the next line indexes row 30. Near 1.3 half precision moves in
    // steps of about 0.001, hence the wider tolerance.
    ASSERT_EQ(half.promptLength, 38);
    EXPECT_NEAR(half.audioPrompt[1024 * 30 + 1000], 0.30f + 1.0f, 1e-2);
}

TEST_F(PocketTtsCloning, ReferenceFilesAreDecodedOrRefused) {
    const auto model = encoder();
    // 96000 samples at 48 kHz are 2 s. After resampling, 48000 / 1920 gives 25 rows; without it
    // there would be 50.
    std::vector<float> tone(48000 * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(float(i) * 0.05f);
    const auto wav = AudioWAV::data(tone, 48000, false);
    pockettts_fixtures::writeFile(dir_ / "ref.wav", std::string(wav.begin(), wav.end()));
    const auto voice = Cloner::cloneVoice(dir_ / "ref.wav", *model);
    EXPECT_EQ(voice.promptLength, 25);  // 2 s at 24 kHz

    // 3 s of 44.1 kHz stereo FLAC: 72000 samples at 24 kHz.
    const fs::path flac = dir_ / "ref.flac";
    // Needs ffmpeg on the PATH. The quotes keep a temporary path with spaces in one piece.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f lavfi -i "
        "sine=frequency=220:sample_rate=44100:duration=3 "
        "-ac 2 -c:a flac '" +
        flac.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Cloner::cloneVoice(flac, *model).promptLength, 38);

    pockettts_fixtures::writeFile(dir_ / "notaudio.wav", "this is not audio at all");
    // The rest of the message is left open, so just the prefix is compared.
    EXPECT_TRUE(failureOf([&] {
                    Cloner::loadAudio(dir_ / "notaudio.wav");
                }).starts_with("Failed to load audio file: "));
    EXPECT_TRUE(failureOf([&] {
                    Cloner::loadAudio(dir_ / "missing.wav");
                }).starts_with("Failed to load audio file: "));
}

TEST_F(PocketTtsCloning, ConditioningIsReadThroughItsStrides) {
    // A [1, 3, 2] view over a [1, 2, 3] buffer: element (r, c) sits at c * 3 + r.
    std::vector<float> buffer = {0, 1, 2, 10, 11, 12};
    // The strides step 1 per row and 3 per column, so (1, 1) is buffer[4] = 11. Reading the buffer
    // straight through would give 0, 1, 2 instead of 0, 10, 1.
    auto strided =
        MLMultiArray::wrap(buffer.data(), {1, 3, 2}, MLMultiArrayDataType::float32, {6, 1, 3});
    EXPECT_EQ(Cloner::extractConditioning(*strided, 3, 2),
              (std::vector<float>{0, 10, 1, 11, 2, 12}));
    // Asking for fewer rows than the array holds returns the leading ones.
    EXPECT_EQ(Cloner::extractConditioning(*strided, 1, 2), (std::vector<float>{0, 10}));

    // These values are exact in half precision, so the comparison below can be exact too.
    std::vector<std::uint16_t> halves = {floatToHalf(0.5f), floatToHalf(-2), floatToHalf(4),
                                         floatToHalf(8)};
    auto half = MLMultiArray::wrap(halves.data(), {1, 2, 2}, MLMultiArrayDataType::float16);
    EXPECT_EQ(Cloner::extractConditioning(*half, 2, 2), (std::vector<float>{0.5f, -2, 4, 8}));
}

TEST_F(PocketTtsCloning, VoiceFilesRoundTripAndBadSizesAreRefused) {
    std::vector<float> prompt(3 * 1024);
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = float(i) * 0.5f - 7;
    const fs::path file = dir_ / "voice.bin";
    // The file already exists with other content, so saving has to replace it and not append.
    pockettts_fixtures::writeFile(file, "an older voice");
    Cloner::saveVoice(prompt, file);
    // Rows are stored without a header: 1024 floats of 4 bytes are 4096 bytes a row.
    EXPECT_EQ(fs::file_size(file), 3u * 4096);
    const auto loaded = Cloner::loadVoice(file);
    EXPECT_EQ(loaded.promptLength, 3);
    EXPECT_EQ(loaded.audioPrompt, prompt);
    // One entry in the folder means that saving left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A write that cannot happen leaves the earlier file whole.
    fs::create_directories(dir_ / "locked");
    Cloner::saveVoice(prompt, dir_ / "locked" / "v.bin");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write despite the permissions, so the refusal can be tested just for other users.
    if (::geteuid() != 0) {
        EXPECT_THROW(Cloner::saveVoice({1, 2}, dir_ / "locked" / "v.bin"), FileError);
        EXPECT_EQ(fs::file_size(dir_ / "locked" / "v.bin"), 3u * 4096);
    }
    // Without write permission on the folder, TearDown could not delete the file in it.
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    EXPECT_THROW(Cloner::saveVoice(prompt, dir_ / "no-such-folder" / "v.bin"), FileError);

    // The size is judged in whole floats: 4100 bytes are 1025 floats, one more than a row. 126
    // rows are one past the limit, and 4 GiB / 4096 gives the 1048576 frames of the last message.
    const std::vector<std::tuple<std::uint64_t, std::string>> sizes = {
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {3, "Invalid voice file size: 3 bytes (not divisible by embedding dim 1024)"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {126 * 4096, "Voice file too large: 126 frames (max 125)"},
        {std::uint64_t(4) << 30, "Voice file too large: 1048576 frames (max 125)"},
    };
    for (const auto& [size, message] : sizes) {
        const fs::path sized = dir_ / "sized.bin";
        { std::ofstream(sized, std::ios::binary | std::ios::trunc); }
        fs::resize_file(sized, size);  // sparse: the large one is refused without being read
        EXPECT_EQ(failureOf([&] { Cloner::loadVoice(sized); }), message) << size;
    }
    // 4098 bytes hold 1024 whole floats and 2 spare bytes. The spare bytes are dropped, so this is
    // accepted as one row.
    pockettts_fixtures::writeFile(dir_ / "odd.bin", std::string(4098, '\0'));
    EXPECT_EQ(Cloner::loadVoice(dir_ / "odd.bin").promptLength, 1);
    EXPECT_THROW(Cloner::loadVoice(dir_ / "absent.bin"), FileError);
}

}  // namespace
