/*
 * Pins the model catalogue to literal values: repository names, the file sets each repository and
 * variant needs, and the rules that build single file names. Nothing is fetched or read from disk;
 * the tests compare what the functions return with names written out here. The names are spelled
 * out rather than computed, so a changed rule shows up as a difference. StreamingConfig stands in
 * for the diarizer's configuration, which the Sortformer functions read by field name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "murmeltide/hub/ModelNames.hpp"

namespace murmeltide {
namespace {

TEST(Catalogue, RepositoryNamesFollowTheirRules) {
    struct Row {
        Repo repo;
        const char* folder;
        const char* remote;
        std::optional<std::string> sub;
    };
    // The local folder cannot be derived from the other columns: parakeetV3 drops the "-coreml" of
    // its remote name while parakeetCtc110m keeps it, and nemotronStreaming560 is stored under
    // "560ms" though its remote sub-folder is "nemotron_coreml_560ms".
    const Row rows[] = {
        {Repo::vad, "silero-vad", "Kestrelhaven/silero-vad-coreml", std::nullopt},
        {Repo::parakeetV3, "parakeet-tdt-0.6b-v3", "Kestrelhaven/parakeet-tdt-0.6b-v3-coreml",
         std::nullopt},
        {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "Kestrelhaven/parakeet-ctc-110m-coreml",
         std::nullopt},
        {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "Kestrelhaven/kokoro-82m-coreml", "ANE-zh"},
        {Repo::nemotronStreaming560, "nemotron-streaming/560ms",
         "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms"},
        {Repo::lseendCallHome, "ls-eend/ch", "Kestrelhaven/ls-eend-coreml", "optimized/ch"},
        {Repo::parakeetJa, "parakeet-ja", "Kestrelhaven/parakeet-0.6b-ja-coreml", std::nullopt},
        {Repo::nemotronMultilingual, "nemotron-multilingual",
         "Kestrelhaven/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt},
        {Repo::styletts2, "styletts2", "Kestrelhaven/StyleTTS-2-coreml", "iteration_3/compiled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(repo::rawValue(row.repo));
        EXPECT_EQ(repo::folderName(row.repo), row.folder);
        EXPECT_EQ(repo::remotePath(row.repo), row.remote);
        EXPECT_EQ(repo::subPath(row.repo), row.sub);
    }
    // Here the raw value is the remote path and the sub-folder joined by a slash:
    // "Kestrelhaven/ls-eend-coreml" and "optimized/ch".
    EXPECT_EQ(repo::rawValue(Repo::lseendCallHome), "Kestrelhaven/ls-eend-coreml/optimized/ch");
    // The Nemotron name is not remote path + sub-folder.
    EXPECT_EQ(repo::rawValue(Repo::nemotronStreaming2240),
              "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml/2240ms");
}

TEST(Catalogue, RawValuesRoundTripExactly) {
    const auto& all = repo::allCases();
    // A repository added to or removed from the catalogue changes this count, and the two checks
    // below fix which come first and last.
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(all.front(), Repo::vad);
    EXPECT_EQ(all.back(), Repo::smolLM2_135M);
    // This also proves the raw values distinct: two repositories sharing one could not both come
    // back as themselves.
    for (Repo r : all)
        EXPECT_EQ(repo::fromRawValue(repo::rawValue(r)), r);
    EXPECT_EQ(repo::fromRawValue("Kestrelhaven/silero-vad-coreml"), Repo::vad);
    // The lookup is exact: a capital letter or a missing owner prefix gives nullopt, not the
    // nearest match.
    EXPECT_EQ(repo::fromRawValue("Kestrelhaven/Silero-vad-coreml"), std::nullopt);
    EXPECT_EQ(repo::fromRawValue("silero-vad-coreml"), std::nullopt);
    EXPECT_EQ(repo::fromRawValue(""), std::nullopt);
}

TEST(Catalogue, RequiredSetsHonourVariantsExactly) {
    using ModelNames::requiredModels;
    // The variant swaps the encoder and leaves the rest of the set, such as the joint model, in
    // place.
    const auto v3int4 = requiredModels(Repo::parakeetV3, "int4");
    EXPECT_TRUE(v3int4.contains("EncoderInt4.mlmodelc"));
    EXPECT_FALSE(v3int4.contains("Encoder.mlmodelc"));
    EXPECT_TRUE(v3int4.contains("JointDecisionv3.mlmodelc"));
    // Variants are case-sensitive, and one that is not recognised falls back to the default set
    // instead of failing: "INT4" gets the plain encoder.
    EXPECT_TRUE(requiredModels(Repo::parakeetV3, "INT4").contains("Encoder.mlmodelc"));
    EXPECT_TRUE(requiredModels(Repo::parakeetV3).contains("Encoder.mlmodelc"));

    // The same fallback: "Offline" yields the default diarizer set, while "offline" selects its
    // own five models.
    EXPECT_EQ(requiredModels(Repo::diarizer, "Offline"), ModelNames::Diarizer::requiredModels());
    EXPECT_EQ(requiredModels(Repo::diarizer, "offline").size(), 5u);

    // For this repository the variant is itself the file path, and the set holds that one file.
    // Without a variant it is seven files, all of them under v3/fp16/.
    EXPECT_EQ(requiredModels(Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc"),
              NameSet{"v3/fp16/Sortformer_v2.1.mlmodelc"});
    const auto sortformer = requiredModels(Repo::sortformer);
    EXPECT_EQ(sortformer.size(), 7u);
    for (const auto& n : sortformer)
        EXPECT_EQ(n.rfind("v3/fp16/", 0), 0u) << n;

    // Without a variant the set is not limited to the repository asked for: the ami repository
    // also lists dih3 files. A variant names one file, and the ".mlmodelc" it lacks is appended.
    const auto lseend = requiredModels(Repo::lseendAmi);
    EXPECT_EQ(lseend.size(), 20u);
    EXPECT_TRUE(lseend.contains("500ms/ls_eend_dih3_500ms.mlmodelc"));
    EXPECT_EQ(requiredModels(Repo::lseendAmi, "200ms/ls_eend_ami_200ms"),
              NameSet{"200ms/ls_eend_ami_200ms.mlmodelc"});

    EXPECT_EQ(requiredModels(Repo::styletts2, "t128"),
              (NameSet{"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}));
    EXPECT_EQ(requiredModels(Repo::styletts2, "t512"), ModelNames::StyleTTS2::requiredModels());
    EXPECT_EQ(requiredModels(Repo::styletts2, "all").size(), 14u);
    // 100 is not a bucket, and the answer is an empty set; it is not rounded up to 128.
    EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(100).empty());

    const auto supertonic = requiredModels(Repo::supertonic3, "ane-int8");
    EXPECT_EQ(supertonic.size(), 8u);
    // This variant needs one estimator for each of the three lengths, so a set with just one of
    // them is incomplete.
    for (int bucket : {128, 256, 512}) {
        EXPECT_TRUE(supertonic.contains("VectorEstimatorVariants/VectorEstimator_L" +
                                        std::to_string(bucket) + "_int8.mlmodelc"));
    }
    EXPECT_TRUE(requiredModels(Repo::supertonic3, "dyn-q4")
                    .contains("VectorEstimatorVariants/VectorEstimator_q4.mlmodelc"));
    // Without a variant the estimator lies at the top level, not in VectorEstimatorVariants.
    EXPECT_TRUE(requiredModels(Repo::supertonic3).contains("VectorEstimator.mlmodelc"));

    EXPECT_TRUE(
        requiredModels(Repo::senseVoiceSmall, "int8").contains("SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_TRUE(requiredModels(Repo::senseVoiceSmall, "FP32").contains("SenseVoiceSmall.mlmodelc"));
    EXPECT_EQ(requiredModels(Repo::kokoroAneZh).size(), 10u);
}

TEST(Catalogue, SelectionRules) {
    namespace U = ModelNames::ParakeetUnified;
    const auto fp16 = U::requiredModels(std::string("offline-fp16"));
    EXPECT_EQ(fp16.size(), 5u);
    EXPECT_TRUE(fp16.contains("parakeet_unified_encoder.mlmodelc"));
    // "offline" without a suffix means the int8 encoder; fp16 has to be asked for.
    EXPECT_TRUE(U::requiredModels(std::string("offline"))
                    .contains("parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_EQ(U::requiredModels(std::string("streaming-fp16")).size(), 4u);
    EXPECT_EQ(U::streamingEncoderFileName(UnifiedEncoderPrecision::int8, "70_13_13"),
              U::streamingEncoderInt8File);

    namespace L = ModelNames::LSEEND;
    // Raw values without a step give nullopt, while 3 stands for 300 ms.
    EXPECT_EQ(L::stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(L::stepSizeFromRawValue(3), L::StepSize::step300ms);
    // The step appears twice, as the folder and as the end of the file name, and callhome is
    // shortened to "ch".
    EXPECT_EQ(L::fileName(L::Variant::callhome, L::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    EXPECT_EQ(L::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});

    namespace S = ModelNames::Sortformer;
    EXPECT_EQ(S::bundle(S::Variant::highContextV2_1, S::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaHigh_v2.1.mlmodelc");
    // Keeps the defaultBundle constant in step with what the default variant and default precision
    // produce.
    EXPECT_EQ(S::bundle(S::defaultVariant), S::defaultBundle);

    namespace T = ModelNames::Supertonic3;
    // The length comes before the precision in the name: "_L128" and then "_int8". Either one
    // moves the file into VectorEstimatorVariants.
    EXPECT_EQ(T::vectorEstimatorName(std::nullopt, 256), "VectorEstimator_L256");
    EXPECT_EQ(T::vectorEstimatorName(std::string("int8"), 128), "VectorEstimator_L128_int8");
    EXPECT_EQ(T::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
    EXPECT_EQ(T::vectorEstimatorFile(std::nullopt, 256),
              "VectorEstimatorVariants/VectorEstimator_L256.mlmodelc");

    namespace P = ModelNames::PocketTTS;
    EXPECT_TRUE(P::requiredModels(PocketTtsPrecision::int8).contains("flowlm_stepv2.mlmodelc"));
    // Compared as a whole set, this placement shows that flowlm_stepv2 is not needed here.
    EXPECT_EQ(P::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
              (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
}

// The fields the catalogue reads of the streaming diarizer's configuration.
struct StreamingConfig {
    // Unset means no variant was chosen, and bundle then has no file to name.
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    std::int64_t subsamplingFactor = 8;
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 188;
    std::int64_t spkcacheLen = 188;
    int numSpeakers = 4;
};

TEST(Catalogue, SortformerConfigurationsMatchOnWindowAndCaches) {
    namespace S = ModelNames::Sortformer;
    const StreamingConfig base;
    StreamingConfig speakers = base;
    speakers.numSpeakers = 2;
    // The number of speakers plays no part in compatibility.
    EXPECT_TRUE(S::isCompatible(base, speakers));
    StreamingConfig shifted = base;
    shifted.chunkLen = 7;
    // The parts differ but the sum does not: 6 + 1 + 7 and 7 + 1 + 6 are both 14 chunks, times the
    // same subsampling factor of 8.
    shifted.chunkRightContext = 6;  // the same window
    EXPECT_TRUE(S::isCompatible(base, shifted));
    StreamingConfig fifo = base;
    fifo.fifoLen = 40;
    EXPECT_FALSE(S::isCompatible(base, fifo));
    StreamingConfig huge = base;
    // Multiplying the window by this factor leaves the 64-bit range. That has to throw, since
    // signed overflow is undefined in C++ and a wrapped value could pass for a match.
    huge.subsamplingFactor = INT64_MAX;
    EXPECT_THROW(S::isCompatible(base, huge), std::overflow_error);

    EXPECT_EQ(S::bundle(base), std::nullopt);
    StreamingConfig chosen = base;
    chosen.modelVariant = S::Variant::balancedV2;
    chosen.precision = S::ModelPrecision::palettized;
    // The enumerator's name does not appear in the file name: balancedV2 maps to the "Low_v2"
    // file. The folder starts with "v3" even for a v2 model.
    EXPECT_EQ(S::bundle(chosen), "v3/palettized/SortformerNvidiaLow_v2.mlmodelc");
}

}  // namespace
}  // namespace murmeltide
