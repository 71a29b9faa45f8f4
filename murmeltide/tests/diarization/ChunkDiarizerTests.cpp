// The chunk diarizer on synthesised tone voices, and its segmentation, embedding and audio
// checks on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"
#include "murmeltide/diarization/chunk/DiarizerManager.hpp"
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using Kind = DiarizerError::Kind;

// Arguments in the calls below are the sample buffer, a voice number, and the start and end in
// seconds.
constexpr auto sound = testing::soundVoice;

// Supplies tiny models written under the test's own root, a diarizer that already has them loaded,
// and conversions of audio and results into the forms the checks compare.
class ChunkDiarizer : public testing::OfflineModelsTest {
protected:
    DiarizerModels models() { return DiarizerModels::load(testing::writeVoiceDiarizerSet(root)); }
    // Each call builds a separate diarizer, so speakers learned in one are unknown to the next.
    DiarizerManager ready(DiarizerConfig config = {}) {
        DiarizerManager d(config);
        d.loadModels(models());
        return d;
    }
    // The samples of a WAV file written and read back, as a caller would have them.
    std::vector<float> throughWav(const std::vector<float>& samples, const std::string& name) {
        fs::create_directories(root);
        const auto bytes = AudioWAV::data(samples, 16000, false);
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return AudioConverter(16000.0, false).resampleAudioFile(root / name);
    }
    // Copies the found segments into the form the error-rate computation takes, keeping the
    // diarizer's own ids; matching them to the reference names is left to that computation.
    static std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& r) {
        std::vector<DERSpeakerSegment> out;
        for (const auto& s : r.segments)
            out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
        return out;
    }
};

// Two voices alternate over 25 seconds, with turns that cross chunk borders, so ids have to be
// carried from chunk to chunk. A later call must recognise both voices again.
TEST_F(ChunkDiarizer, TwentyFiveSecondsInThreeChunksWithStableIdsAndProgress) {
    std::vector<float> samples(16000 * 25, 0.0f);
    sound(samples, 0, 0, 6);
    sound(samples, 1, 6, 13);
    sound(samples, 0, 13, 18);
    sound(samples, 1, 18, 25);
    const auto audio = throughWav(samples, "two.wav");
    auto d = ready();
    std::vector<double> progress;
    const auto result = d.diarize(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    // Chunks end at 10 and 20 of 25 seconds, giving 0.4 and 0.8. The third runs past the end and
    // is held at 1.0, and completion sends another 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));

    const std::vector<DERSpeakerSegment> reference = {
        {"a", 0, 6}, {"b", 6, 13}, {"a", 13, 18}, {"b", 18, 25}};
    const DERResult der = DiarizationDER::compute(reference, hypothesis(result), 0.01, 0.5);
    EXPECT_LT(der.der, 0.05) << "confusion " << der.confusion << " miss " << der.miss;
    EXPECT_EQ(d.speakerManager().speakerIds(), (std::vector<std::string>{"1", "2"}));
    // Both found ids were matched to a reference name, so neither voice was split or lost.
    EXPECT_EQ(der.mapping.size(), 2u);

    // A second call on the same diarizer hears the same voices under the same ids.
    std::vector<float> again(16000 * 10, 0.0f);
    sound(again, 1, 0, 5);
    sound(again, 0, 5, 10);
    const auto second = d.diarize(again, 16000, 100.0);
    ASSERT_FALSE(second.segments.empty());
    // This audio opens with the voice the reference calls "b". The mapping from the first call
    // tells which id that voice received, so the check does not depend on the numbering order.
    EXPECT_EQ(second.segments.front().speakerId, der.mapping.at("2") == "b" ? "2" : "1");
    // The start time passed in shifts the reported segments, so none may begin before 100 seconds.
    EXPECT_GE(second.segments.front().startTimeSeconds, 100.0f);
    EXPECT_EQ(d.speakerManager().speakerCount(), 2);
    // Without debug mode the result carries neither the speaker database nor timings.
    EXPECT_FALSE(second.speakerDatabase);
    EXPECT_FALSE(second.timings);
}

// Seeds a known speaker, checks the additional results of debug mode, then shows what remains
// after cleanup.
TEST_F(ChunkDiarizer, KnownSpeakersDebugDataAndLifecycle) {
    std::vector<float> alone(16000 * 10, 0.0f);
    sound(alone, 2, 0, 10);
    DiarizerConfig config;
    // Needed for the database and the timings examined below.
    config.debugMode = true;
    auto d = ready(config);
    // The voice's own embedding, seeded as a known speaker "7".
    const auto voice = d.extractEmbedding(alone);
    ASSERT_EQ(voice.size(), 256u);
    d.initializeKnownSpeakers({Speaker("7", "Guest", voice, 10.0f)});
    const auto result = d.diarize(alone);
    ASSERT_FALSE(result.segments.empty());
    // The voice must be matched to the seeded speaker and not registered anew under a number of
    // its own.
    EXPECT_EQ(result.segments.front().speakerId, "7");
    ASSERT_TRUE(result.speakerDatabase && result.timings);
    EXPECT_TRUE(result.speakerDatabase->contains("7"));
    // The samples are handed over in memory, so no loading time is counted.
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    EXPECT_GT(result.timings->totalProcessingSeconds, result.timings->totalInferenceSeconds);

    // Nothing at all: only the final progress value.
    std::vector<double> progress;
    EXPECT_TRUE(d.diarize(std::vector<float>{}, 16000, 0, [&](double p) {
                     progress.push_back(p);
                 }).segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});

    d.cleanup();
    try {
        d.diarize(alone);
        ADD_FAILURE() << "diarized without models";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.kind(), Kind::notInitialized);
    }
    // Cleanup drops the models but keeps the speakers, so known voices are still there if models
    // are loaded again.
    EXPECT_TRUE(d.speakerManager().hasSpeaker("7"));
}

// The speaker thresholds are scaled from the clustering threshold: 0.5 gives 0.6 for assigning a
// speaker and 0.4 for updating an embedding. The durations are passed on unchanged.
TEST(ChunkDiarizerSetup, TheDatabaseTakesItsSettingsFromTheConfiguration) {
    DiarizerConfig config;
    config.clusteringThreshold = 0.5f;
    config.minSpeechDuration = 1.5f;
    config.minEmbeddingUpdateDuration = 3.5f;
    const DiarizerManager d(config);
    const SpeakerManagerConfig& db = d.speakerManager().config;
    // The product is written out in float because the comparison is exact; a double 0.6 would
    // differ in its last digits.
    EXPECT_EQ(db.speakerThreshold, 0.5f * 1.2f);
    EXPECT_EQ(db.embeddingThreshold, 0.5f * 0.8f);
    EXPECT_EQ(db.minSpeechDuration, 1.5f);
    EXPECT_EQ(db.minEmbeddingUpdateDuration, 3.5f);
    // A speaker manager made on its own keeps a default of 2.0, so the 3.5 above can only have
    // come from the configuration.
    EXPECT_EQ(SpeakerManager().config.minEmbeddingUpdateDuration, 2.0f);
}

TEST(ChunkDiarizerSetup, ChunkBufferIsZeroedThenFilledToItsLength) {
    // A buffer of the wrong length is made anew; a stale one is cleared before the copy, and
    // samples beyond the chunk length are left out.
    std::vector<float> buffer = {9, 9, 9, 9, 9, 9};
    DiarizerManager::copyChunk(buffer, 4, std::vector<float>{1, 2});
    EXPECT_EQ(buffer, (std::vector<float>{1, 2, 0, 0}));
    // The 2 left from the copy before must be gone, or a short last chunk would carry sound from
    // the previous one.
    DiarizerManager::copyChunk(buffer, 4, std::vector<float>{5});
    EXPECT_EQ(buffer, (std::vector<float>{5, 0, 0, 0}));
    DiarizerManager::copyChunk(buffer, 4, std::vector<float>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(buffer, (std::vector<float>{1, 2, 3, 4}));
}

// Uses a model whose "segments" output has been renamed. Both entry points must report a
// processing error of their own instead of failing inside the model code.
TEST_F(ChunkDiarizer, ASegmentationModelWithoutItsSegmentsOutputIsNamed) {
    const std::vector<float> audio(16000 * 10, 0.1f);
    DiarizerManager unloaded;
    try {
        unloaded.extractEmbedding(audio);
        ADD_FAILURE() << "an embedding without models";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.kind(), Kind::notInitialized);
    }

    const fs::path set = testing::writeVoiceDiarizerSet(root);
    testing::renameModelOutput(set / "pyannote_segmentation.mlmodelc", "segments", "spare");
    DiarizerManager d;
    d.initialize(DiarizerModels::load(set));
    // The messages differ because extracting an embedding first needs the frame count from the
    // output's shape, while diarizing asks for the output itself.
    const std::pair<std::function<void()>, const char*> steps[] = {
        {[&] { d.extractEmbedding(audio); },
         "Processing failed: Cannot determine segmentation frame count from model output shape"},
        {[&] { d.diarize(audio); },
         "Processing failed: Missing segments output from segmentation model"}};
    for (const auto& [step, message] : steps) {
        try {
            step();
            ADD_FAILURE() << message;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), Kind::processingFailed);
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Neither failed step may leave a half-registered speaker behind.
    EXPECT_EQ(d.speakerManager().speakerCount(), 0);
}

// Every row has chunk settings or a sample rate from which no positive, finite step can be formed.
// Accepting one could mean a loop that never advances.
TEST_F(ChunkDiarizer, ChunkSettingsThatGiveNoStepAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float duration, overlap;
        int rate;
    };
    // An overlap equal to the duration gives a step of 0 and a larger one a negative step; 0.4 s
    // rounds down to 0. Infinity, NaN and 1e30 cannot become a usable whole number of samples.
    const Row rows[] = {{10, 10, 16000},
                        {10, 12, 16000},
                        {0.4f, 0, 16000},
                        {inf, 0, 16000},
                        {std::nanf(""), 0, 16000},
                        {10, std::nanf(""), 16000},
                        {1e30f, 0, 16000},
                        {10, 0, 0},
                        {10, 0, -5}};
    std::vector<float> audio(16000, 0.1f);
    for (const Row& row : rows) {
        DiarizerConfig config;
        config.chunkDuration = row.duration;
        config.chunkOverlap = row.overlap;
        auto d = ready(config);
        try {
            d.diarize(audio, row.rate);
            ADD_FAILURE() << row.duration << " " << row.overlap << " " << row.rate;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), Kind::processingFailed);
        }
    }
    // 9.6 s rounds to 10 s and 10.5 s to 11 s: one chunk of 16 s audio or two.
    DiarizerConfig rounding;
    rounding.chunkDuration = 10.5f;
    std::vector<double> progress;
    ready(rounding).diarize(std::vector<float>(16000 * 16, 0.0f), 16000, 0,
                            [&](double p) { progress.push_back(p); });
    // The first of two chunks ends at 11 of 16 seconds, or 0.6875. Rounding down to 10 would have
    // given 0.625.
    EXPECT_NEAR(progress.front(), 11.0 / 16, 1e-12);
}

TEST_F(ChunkDiarizer, SegmentationDecodingAndAudioChecks) {
    const SegmentationProcessor processor;
    // Each frame's largest class selects a set of speakers: class 4 means the first two together,
    // class 0 nobody. In the third frame classes 3 and 5 tie and the earlier one wins, which is
    // the third speaker alone. A frame without values counts as silence.
    const auto activity = processor.decodePowerset(
        {{{0, 0, 0, 0, 9, 0, 0}, {9, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 5, 0, 5, 0}, {}}});
    EXPECT_EQ(activity[0][0], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(activity[0][1], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(activity[0][2], (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(activity[0][3], (std::vector<float>{0, 0, 0}));

    // Outputs wider than seven classes, or shorter than their shape, are refused.
    const auto wide = MLMultiArray::make({1, 4, 8}, MLMultiArrayDataType::float32);
    EXPECT_THROW(SegmentationProcessor::readSegmentsOutput(*wide), DiarizerError);

    // All problems are collected rather than stopping at the first, so empty audio reports three.
    const auto empty = AudioValidation::validateAudio({});
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(empty.issues,
              (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                        "Audio too quiet or silent"}));
    std::vector<float> sine(8000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    const auto shortSine = AudioValidation::validateAudio(sine);
    EXPECT_EQ(shortSine.durationSeconds, 0.5f);
    EXPECT_EQ(shortSine.issues, std::vector<std::string>{"Audio too short (minimum 1 second)"});
    // A sine's RMS is its amplitude divided by the square root of 2, here 0.5 / 1.414.
    EXPECT_NEAR(AudioValidation::calculateRMS(sine), 0.354, 1e-3);
    // Two seconds long, so length is no problem. The RMS of a constant signal is its own value,
    // 0.005, which is too quiet.
    EXPECT_EQ(AudioValidation::validateAudio(std::vector<float>(32000, 0.005f)).issues,
              std::vector<std::string>{"Audio too quiet or silent"});
    // The length of a vector of 256 equal values is 16 times the value: 0.005 gives 0.08, which is
    // refused, and 0.007 gives 0.112, which passes.
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.005f)));
    EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.007f)));
    EXPECT_FALSE(
        AudioValidation::validateEmbedding({1.0f, std::numeric_limits<float>::infinity()}));
    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
}

// Compares embeddings by cosine distance, close to 0 for one voice and large for two, and then
// checks the limits on the masks.
TEST_F(ChunkDiarizer, EmbeddingsTellVoicesApartAndRefuseMismatchedMasks) {
    const auto m = models();
    const EmbeddingExtractor extractor(m.embeddingModel);
    // The result follows the masks, one embedding for each, so no masks means an empty result even
    // with audio present.
    EXPECT_TRUE(extractor.getEmbeddings(std::vector<float>(160000), {}, 10).empty());
    std::vector<float> a(160000, 0.0f), b(160000, 0.0f);
    sound(a, 0, 0, 10);
    sound(b, 1, 0, 10);
    // One mask with all 589 frames active, so the whole window counts for the speaker.
    const std::vector<std::vector<float>> full = {std::vector<float>(589, 1.0f)};
    const auto ea = extractor.getEmbeddings(a, full, 10)[0];
    const auto eb = extractor.getEmbeddings(b, full, 10)[0];
    // Half the chunk repeats to fill the window: the same voice.
    const auto half =
        extractor.getEmbeddings(std::vector<float>(a.begin(), a.begin() + 80000), full, 10)[0];
    EXPECT_LT(SpeakerUtilities::cosineDistance(ea, half), 0.05f);
    EXPECT_GT(SpeakerUtilities::cosineDistance(ea, eb), 0.9f);

    // Below the activity threshold: zeros, no prediction; 10 is not above 10.
    const auto quiet = extractor.getEmbeddings(a, {std::vector<float>(589, 9.5f / 589)}, 10)[0];
    EXPECT_EQ(quiet, std::vector<float>(256, 0.0f));
    std::vector<float> ten(589, 0.0f);
    std::fill(ten.begin(), ten.begin() + 10, 1.0f);
    // Ten active frames add up to exactly 10 and still get a real embedding, so the limit itself
    // is included.
    EXPECT_NE(extractor.getEmbeddings(a, {ten}, 10)[0], std::vector<float>(256, 0.0f));
    try {
        // The masks go to the model together, so the second, with 600 frames against 589 in the
        // first, has to be refused before it is copied.
        extractor.getEmbeddings(a, {std::vector<float>(589, 1.0f), std::vector<float>(600, 1.0f)},
                                10);
        ADD_FAILURE() << "a mask of another length was copied";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.kind(), Kind::processingFailed);
    }
}

}  // namespace
}  // namespace murmeltide
