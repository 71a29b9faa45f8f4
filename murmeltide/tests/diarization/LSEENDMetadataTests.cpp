/*
 * Checks how LS-EEND config text becomes LSEENDMetadata and how unusable text is refused. The
 * first two tests start from one valid JSON object, alter it, dump it and decode the text, so a
 * refusal can be traced to the key that was changed. Refusals are judged by the kind and message
 * of LSEENDError. The last test starts from the optional string map in which the config text is
 * carried.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "murmeltide/diarization/lseend/LSEENDMetadata.hpp"

namespace murmeltide {
namespace {

using Kind = LSEENDError::Kind;

// A small model's config in snake_case.
nlohmann::json snakeConfig() {
    // The sizes agree with each other: a hop of 80 samples at 8000 Hz is 10 ms, and ten of them
    // make the 0.1 s frame. The unknown last key must not disturb decoding.
    return {{"chunk_size", 10},
            {"frame_duration_seconds", 0.1},
            {"max_speakers", 4},
            {"sample_rate", 8000},
            {"max_nspks", 6},
            {"hop_length", 80},
            {"win_length", 200},
            {"n_mels", 23},
            {"context_size", 7},
            {"subsampling", 10},
            {"conv_delay", 2},
            {"n_units", 16},
            {"n_heads", 4},
            {"enc_n_layers", 2},
            {"dec_n_layers", 1},
            {"conv_kernel_size", 3},
            {"something_else", "ignored"}};
}

// Turns the outcome of a decode into text. "accepted" contains none of the expected fragments, so
// a config that wrongly decodes fails the comparison. An exception of another type is not caught
// here and fails the test.
std::string failure(const std::string& text) {
    try {
        LSEENDMetadata::decode(text);
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), Kind::initializationFailed);
        return e.what();
    }
    return "accepted";
}

TEST(LSEENDMetadata, SnakeAndCamelCaseKeysAndDerivedSizes) {
    const auto m = LSEENDMetadata::decode(snakeConfig().dump());
    EXPECT_EQ(m.chunkSize, 10);
    EXPECT_FLOAT_EQ(m.frameDurationSeconds, 0.1f);
    EXPECT_EQ(m.maxNspks, 6);
    EXPECT_EQ(m.encNLayers, 2);
    EXPECT_EQ(m.convKernelSize, 3);
    // Ten output frames lie ten mel frames apart, which makes nine gaps; with seven context frames
    // on both sides and one more frame that is 90 + 14 + 1 = 105.
    EXPECT_EQ(m.featureFrames(), 9 * 10 + 2 * 7 + 1);
    EXPECT_EQ(m.headDim(), 4);
    // The window of 200 samples is rounded up to the next power of two.
    EXPECT_EQ(m.fftSize(), 256);
    // The encoded form (lowerCamelCase, in declaration order) decodes to the same metadata.
    const std::string encoded = m.encode();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It also holds the float to the short form 0.1, not the longer digits of its value widened to
    // double.
    EXPECT_EQ(encoded.rfind("{\"chunkSize\":10,\"frameDurationSeconds\":0.1,\"maxSpeakers\":4,", 0),
              0u)
        << encoded;
    EXPECT_EQ(LSEENDMetadata::decode(encoded), m);
    // Mixed spellings: what a key's camel form names, it fills.
    auto mixed = snakeConfig();
    // The snake_case key is erased first, so the other spelling is the only source of the value.
    mixed.erase("enc_n_layers");
    mixed["encNLayers"] = 2;
    mixed.erase("max_nspks");
    mixed["Max_NSPKS"] = 6;
    EXPECT_EQ(LSEENDMetadata::decode(mixed.dump()), m);

    LSEENDMetadata w;
    // Zero stays zero, exact powers of two stay as they are, and others go up: 3 to 4, 400 to 512.
    for (const auto& [window, fft] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 0}, {1, 1}, {2, 2}, {3, 4}, {400, 512}}) {
        w.winLength = window;
        EXPECT_EQ(w.fftSize(), fft) << window;
    }
}

TEST(LSEENDMetadata, UnusableConfigsFailToInitialise) {
    EXPECT_EQ(failure("not json"), "The LS-EEND model's config is not a JSON object");
    EXPECT_EQ(failure("[1, 2]"), "The LS-EEND model's config is not a JSON object");
    // Each row pairs a fragment of the message with one change. Strings and fractions are not
    // converted to integers. The largest unsigned 64-bit hop must be reported as 2147483648, one
    // above the 32-bit signed maximum, and not wrap to -1. With 32 heads for 16 units, the integer
    // size of a head would be 0.
    const std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> rows = {
        {"no key \"nHeads\"", [](auto& j) { j.erase("n_heads"); }},
        {"no key \"frameDurationSeconds\"", [](auto& j) { j.erase("frame_duration_seconds"); }},
        {"no integer \"chunkSize\"", [](auto& j) { j["chunk_size"] = "10"; }},
        {"no integer \"chunkSize\"", [](auto& j) { j["chunk_size"] = 2.5; }},
        {"\"chunkSize\" 0", [](auto& j) { j["chunk_size"] = 0; }},
        {"\"nHeads\" -4", [](auto& j) { j["n_heads"] = -4; }},
        {"\"nMels\" 2147483648", [](auto& j) { j["n_mels"] = 2147483648LL; }},
        {"\"hopLength\" 2147483648", [](auto& j) { j["hop_length"] = 18446744073709551615ULL; }},
        {"\"contextSize\" -1", [](auto& j) { j["context_size"] = -1; }},
        {"more heads than units", [](auto& j) { j["n_heads"] = 32; }},
        {"frame duration", [](auto& j) { j["frame_duration_seconds"] = 0; }},
        {"no number \"frameDurationSeconds\"",
         [](auto& j) { j["frame_duration_seconds"] = nullptr; }},
    };
    for (const auto& [expected, change] : rows) {
        // A fresh config for each row keeps the changes from adding up.
        auto j = snakeConfig();
        change(j);
        EXPECT_NE(failure(j.dump()).find(expected), std::string::npos)
            << expected << ": " << failure(j.dump());
    }
    // Zero context and delay are sizes a model may have.
    auto j = snakeConfig();
    j["context_size"] = 0;
    j["conv_delay"] = 0;
    EXPECT_EQ(LSEENDMetadata::decode(j.dump()).featureFrames(), 91);
}

TEST(LSEENDMetadata, ConfigComesFromTheCreatorDefinedText) {
    const std::string none = "No `config` found in model metadata";
    // No map, an empty map and a map without the key must all give the same error.
    for (const auto& metadata : std::vector<std::optional<std::map<std::string, std::string>>>{
             std::nullopt, std::map<std::string, std::string>{},
             std::map<std::string, std::string>{{"other", "{}"}}}) {
        try {
            LSEENDMetadata::fromCreatorDefined(metadata);
            ADD_FAILURE() << "accepted";
        } catch (const LSEENDError& e) {
            EXPECT_EQ(e.kind(), Kind::initializationFailed);
            EXPECT_EQ(std::string(e.what()), none);
        }
    }
    EXPECT_EQ(LSEENDMetadata::fromCreatorDefined(
                  std::map<std::string, std::string>{{"config", snakeConfig().dump()}})
                  .nMels,
              23);
}

}  // namespace
}  // namespace murmeltide
