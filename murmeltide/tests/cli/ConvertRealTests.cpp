// The Silero VAD authors' real package, fetched from PyPI once per machine into the checkpoint
// cache, converted by murmeltide-cli convert and run by `vad` on synthesized speech, beside the
// authors' own TorchScript model on the same samples. MURMELTIDE_SKIP_REAL_MODELS=1 leaves it
// out where PyPI cannot be reached.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sentences by espeak-ng, 16 kHz, each between two seconds of silence; the spans where each is
// heard (its first and last sample above the noise floor).
struct Speech {
    std::vector<float> samples;
    std::vector<std::pair<double, double>> spans;
};

Speech speak(const fs::path& folder, const std::vector<std::string>& sentences) {
    Speech speech;
    speech.samples.assign(32000, 0.0f);
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        const fs::path raw = folder / ("s" + std::to_string(k) + ".f32");
        const std::string command =
            "espeak-ng -v en-us -s 160 --stdout '" + sentences[k] +
            "' | ffmpeg -loglevel error -y -i - -ar 16000 -ac 1 -f f32le '" + raw.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << "espeak-ng and ffmpeg make the speech";
        const std::string bytes = slurp(raw);
        std::vector<float> voice(bytes.size() / sizeof(float));
        std::memcpy(voice.data(), bytes.data(), voice.size() * sizeof(float));
        std::size_t first = 0, last = 0;
        for (std::size_t i = 0; i < voice.size(); ++i) {
            if (std::abs(voice[i]) > 0.02f) {
                first = first == 0 ? i : first;
                last = i;
            }
        }
        const double offset = static_cast<double>(speech.samples.size());
        speech.spans.emplace_back((offset + first) / 16000, (offset + last) / 16000);
        speech.samples.insert(speech.samples.end(), voice.begin(), voice.end());
        speech.samples.insert(speech.samples.end(), 32000, 0.0f);
    }
    return speech;
}

TEST(ConvertReal, TheAuthorsVadMarksTheSpeechAndAgreesWithTheirOwnModel) {
    if (const char* skip = std::getenv("MURMELTIDE_SKIP_REAL_MODELS"); skip && *skip == '1')
        GTEST_SKIP() << "MURMELTIDE_SKIP_REAL_MODELS=1";
    testing::TempFolder work;
    const fs::path models = fs::path(work.path()) / "models";
    // The machine's own checkpoint cache: the package is fetched from PyPI once and reused.
    const auto converted = testing::runTool(
        MURMELTIDE_CLI, {"convert", "silero-vad", "--models", models.string(), "--keep-checkpoint"},
        work.path());
    ASSERT_EQ(converted.status, 0)
        << "the Silero VAD's package could not be fetched from PyPI or converted (set "
           "MURMELTIDE_SKIP_REAL_MODELS=1 to leave the real models out): "
        << converted.err;

    const Speech speech =
        speak(work.path(), {"The meeting starts at nine and we will talk about the budget.",
                            "After that, everyone shares what they plan for next week.",
                            "Thank you all for coming today."});
    const fs::path file = fs::path(work.path()) / "speech.wav";
    const auto bytes = AudioWAV::data(speech.samples, 16000, false);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    const auto vad = testing::runTool(
        MURMELTIDE_CLI, {"vad", "--offline", "--models", models.string(), file.string()},
        work.path());
    ASSERT_EQ(vad.status, 0) << vad.err;
    std::vector<std::pair<double, double>> segments;
    std::istringstream lines(vad.out);
    for (double start, end; lines >> start >> end;)
        segments.emplace_back(start, end);
    // One segment a sentence, on it within a chunk and the segmentation's widening; the
    // two-second silences between them stay silence.
    ASSERT_EQ(segments.size(), speech.spans.size()) << vad.out;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        EXPECT_NEAR(segments[k].first, speech.spans[k].first, 0.4) << vad.out;
        EXPECT_NEAR(segments[k].second, speech.spans[k].second, 0.5) << vad.out;
    }

    // The same samples through the authors' TorchScript model, step by step.
    fs::path wheel;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const fs::path cache = xdg && fs::path(xdg).is_absolute()
                               ? fs::path(xdg)
                               : fs::path(std::getenv("HOME")) / ".cache";
    for (const auto& entry : fs::directory_iterator(cache / "murmeltide/checkpoints/silero-vad"))
        if (entry.path().extension() == ".whl")
            wheel = entry.path();
    const auto agreement = testing::runTool(
        "/usr/bin/python3",
        {VAD_CHECKPOINTS, "agreement", wheel.string(),
         (models / "silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc/model.pt").string(),
         file.string()},
        work.path());
    ASSERT_EQ(agreement.status, 0) << agreement.err;
    EXPECT_LT(std::stod(agreement.out), 1e-4) << "largest difference of a chunk's probability";
}

}  // namespace
}  // namespace murmeltide
