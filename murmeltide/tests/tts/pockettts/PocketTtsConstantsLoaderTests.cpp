/*
 * Checks how a language pack's constants and voices are read from disk, and which error each
 * broken input raises. The fixture writes a small valid pack into a temporary folder; its tests
 * then damage or add a file and load again. The voice file tests skip the disk and hand bytes
 * built in memory to readVoiceLayers, using small helpers that assemble header members as raw
 * JSON. In both groups failureOf turns a thrown LoadError into a plain value, so kind, payload and
 * the size pair can be compared one by one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "PocketTtsPackFiles.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"

using namespace murmeltide::tts::pockettts;
using namespace pockettts_fixtures;
namespace Loader = PocketTtsConstantsLoader;
using Kind = Loader::LoadError::Kind;
namespace fs = std::filesystem;

namespace {

// A copy of the error's fields that outlives the catch block. The two counts matter for size
// failures; the tests don't compare them for other kinds.
struct Failure {
    Kind kind;
    std::string payload;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
};

// An empty result means the call threw nothing. Only LoadError is caught: another exception type
// passes through and fails the test by itself.
template <typename F>
std::optional<Failure> failureOf(F&& f) {
    try {
        f();
    } catch (const Loader::LoadError& e) {
        return Failure{e.kind(), e.payload(), e.expected(), e.actual()};
    }
    return std::nullopt;
}

// The folder carries the running test's name, so the tests of this fixture don't overwrite one
// another's files when they run at the same time.
class PocketTtsPack : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pockettts-pack-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted run or an earlier SetUp call left, including the optional row,
        // which the lines below don't rewrite.
        fs::remove_all(root_);
        writeConstant("bos_emb.bin", floatBytes(std::vector<float>(32, 0.5f)));
        // 2048 floats make two rows of 1024.
        writeConstant("text_embed_table.bin", floatBytes(std::vector<float>(2048, 0.25f)));
        // A piece's id is its place in this list, so the word with its leading space mark has id
        // 2.
        writeConstant("tokenizer.model", tokenizerModel({"\u2581", "hi", "\u2581hi"}));
    }
    void TearDown() override { fs::remove_all(root_); }

    void writeConstant(const std::string& name, const std::string& bytes) {
        writeFile(root_ / "constants_bin" / name, bytes);
    }
    // Only the failure is of interest, so the loaded bundle is dropped.
    std::optional<Failure> loadFailure() {
        return failureOf([&] { (void)Loader::load(root_); });
    }

    fs::path root_;
};

TEST_F(PocketTtsPack, LoadsTheConstantsAndTheirOptionalRow) {
    auto bundle = Loader::load(root_);
    EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 0.5f));
    EXPECT_EQ(bundle.textEmbedTable.size(), 2048u);
    // Each word, the first included, is encoded with a space mark in front, so both become the
    // joined piece 2 and not the pair 0, 1.
    EXPECT_EQ(bundle.tokenizer.encode("hi hi"), (std::vector<std::int32_t>{2, 2}));
    // The missing optional file is no error; the row just stays empty until the file is written
    // below.
    EXPECT_FALSE(bundle.bosBeforeVoice);

    writeConstant("bos_before_voice.bin", floatBytes(std::vector<float>(1024, -1.0f)));
    bundle = Loader::load(root_);
    ASSERT_TRUE(bundle.bosBeforeVoice);
    EXPECT_EQ(*bundle.bosBeforeVoice, std::vector<float>(1024, -1.0f));
}

// Sizes are counted in whole floats of 4 bytes, and leftover bytes are ignored: 131 bytes give 32
// floats and pass, 127 give 31 and fail. The embedding table must hold a nonzero multiple of 1024
// floats, so 6144 bytes, or 1536 floats, are refused. The optional row is checked as strictly as
// the others once its file exists.
TEST_F(PocketTtsPack, RawFilesFollowTheirCountRules) {
    // file, byte count, then the failure (none when `expected` is -1)
    const std::vector<std::tuple<std::string, std::size_t, std::int64_t, std::int64_t>> cases = {
        {"bos_emb", 131, -1, 0},
        {"bos_emb", 127, 32, 31},
        {"text_embed_table", 0, 1024, 0},
        {"text_embed_table", 4, 1024, 1},
        {"text_embed_table", 4096, -1, 0},
        {"text_embed_table", 6144, 1024, 1536},
        {"bos_before_voice", 4092, 1024, 1023},
        {"bos_before_voice", 4099, -1, 0},
    };
    for (const auto& [stem, size, expected, actual] : cases) {
        // Restores the whole pack before each case. Otherwise a file broken by an earlier case
        // could fail first and hide the one under test.
        SetUp();
        writeConstant(stem + ".bin", std::string(size, '\0'));
        const auto failure = loadFailure();
        if (expected < 0) {
            // The payload is read only if the expectation fails, which is when failure holds a
            // value; googletest doesn't evaluate the streamed part otherwise.
            EXPECT_FALSE(failure) << stem << " " << size << ": " << failure->payload;
            continue;
        }
        ASSERT_TRUE(failure) << stem << " " << size;
        EXPECT_EQ(failure->kind, Kind::invalidSize);
        EXPECT_EQ(failure->payload, stem);
        EXPECT_EQ(failure->expected, expected) << stem << " " << size;
        EXPECT_EQ(failure->actual, actual) << stem << " " << size;
    }
}

TEST_F(PocketTtsPack, MissingAndBrokenFilesAreNamedInOrder) {
    // The length byte announces 5 bytes but only two follow.
    writeConstant("tokenizer.model", "\x0A\x05hi");  // cut inside a piece
    auto failure = loadFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::tokenizerLoadFailed);
    // The wording comes from the tokenizer's reader, so it is only required to be present.
    EXPECT_FALSE(failure->payload.empty());

    fs::remove(root_ / "constants_bin" / "tokenizer.model");
    failure = loadFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::fileNotFound);
    // The tokenizer is reported with its extension, whereas the raw float files are reported by
    // their stem.
    EXPECT_EQ(failure->payload, "tokenizer.model");

    fs::remove(root_ / "constants_bin" / "bos_emb.bin");
    fs::remove(root_ / "constants_bin" / "text_embed_table.bin");
    failure = loadFailure();
    ASSERT_TRUE(failure);
    // All three required files are gone by now, so the name reported shows that bos_emb is looked
    // for first.
    EXPECT_EQ(failure->payload, "bos_emb");
}

// Characters other than letters, digits and the underscore are dropped before the file name is
// formed, so each spelling in the first loop reduces to "alba", even those with path separators.
TEST_F(PocketTtsPack, VoicesLoadUnderTheirSanitisedNames) {
    // Two layers of three positions, with offsets 5 and -7; a negative offset is read as it
    // stands.
    writeConstant("alba.safetensors", voiceFile(2, 3, {5, -7}));
    for (const char* name : {"alba", "al ba!", "../../alba", "a-l.b/a"}) {
        const auto voice = Loader::loadVoice(name, root_);
        ASSERT_TRUE(voice.cacheSnapshot) << name;
        // This voice comes entirely as a cache snapshot, so there is no audio prompt to run.
        EXPECT_EQ(voice.promptLength, 0);
        EXPECT_TRUE(voice.audioPrompt.empty());
        const auto& snapshot = *voice.cacheSnapshot;
        EXPECT_EQ(snapshot.cacheSeqLen, 3);
        ASSERT_EQ(snapshot.layers.size(), 2u);
        EXPECT_EQ(snapshot.layers[0].offset, 5);
        EXPECT_EQ(snapshot.layers[1].offset, -7);
        // Each position takes 2 * 16 * 64 = 2048 floats.
        ASSERT_EQ(snapshot.layers[1].cache.size(), 3u * 2048);
        EXPECT_FLOAT_EQ(snapshot.layers[1].cache[1001], 1.001f);
    }

    // A name with nothing left after the clean-up is reported in its original form, invalid UTF-8
    // included; otherwise the payload is the file name looked for. The last case spells "alba" in
    // full-width letters: these are kept and not folded to ASCII, or the existing file would be
    // found.
    const std::vector<std::tuple<std::string, std::string>> missing = {
        {"", "invalid voice name: "},
        {"../..!", "invalid voice name: ../..!"},
        {"\xFF\xFE", "invalid voice name: \xFF\xFE"},
        {"marius", "marius.safetensors"},
        {"\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x82\xEF\xBD\x81",
         "\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x82\xEF\xBD\x81.safetensors"},
    };
    for (const auto& [name, payload] : missing) {
        const auto failure = failureOf([&] { (void)Loader::loadVoice(name, root_); });
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->kind, Kind::fileNotFound);
        EXPECT_EQ(failure->payload, payload);
    }
    // Letters and digits outside ASCII count as well, so the name comes back unchanged.
    EXPECT_EQ(Loader::sanitizeVoiceName("v\xC3\xB6ice_2\xD9\xA3"), "v\xC3\xB6ice_2\xD9\xA3");
}

// Shape and offsets are pasted in as JSON text, which lets a case pass strings, wrong lengths or
// negative numbers. Offsets count from the start of the data section, not of the file.
std::string entry(const std::string& key, const std::string& dtype, const std::string& shape,
                  const std::string& offsets) {
    return "\"" + key + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape +
           ",\"data_offsets\":" + offsets + "}";
}
// One position is 2 * 16 * 64 floats of 4 bytes, hence 8192 bytes. With begin left at 0 several
// entries share the same bytes, which doesn't keep the cases below from reaching the check they
// aim at.
std::string cache(const std::string& layer, int positions = 1, std::size_t begin = 0) {
    return entry("transformer.layers." + layer + ".self_attn/cache", "F32",
                 "[2,1," + std::to_string(positions) + ",16,64]",
                 "[" + std::to_string(begin) + "," +
                     std::to_string(begin + std::size_t(positions) * 8192) + "]");
}
// The span is always 8 bytes, the size of one 64-bit integer, even when a case swaps the dtype or
// shape to break just that rule.
std::string offset(const std::string& layer, std::size_t begin = 0,
                   const std::string& dtype = "I64", const std::string& shape = "[1]") {
    return entry("transformer.layers." + layer + ".self_attn/offset", dtype, shape,
                 "[" + std::to_string(begin) + "," + std::to_string(begin + 8) + "]");
}
// A file whose data section holds `dataBytes` bytes, enough for the spans above.
std::string file(const std::string& members, std::size_t dataBytes = 3 * 8192 + 64) {
    return safetensors("{" + members + "}", std::string(dataBytes, '\0'));
}

TEST(PocketTtsVoiceFile, BrokenFilesFailWithTheirMessage) {
    // Named because the expected numbers depend on its length: the file ends after 8 + header + 4
    // bytes, while the tensor would end one byte later.
    const std::string pastEnd = "{" + entry("k", "F32", "[1]", "[0,5]") + "}";
    // The header length is read as unsigned, so -1 becomes 2^64 - 1 and the value below becomes
    // 2^63. Both exceed the signed range and must be refused before they are used in sums.
    std::string huge = int64Bytes(-1) + "{}";
    std::string topBit = int64Bytes(std::int64_t(1) << 63) + "{}";
    // Stands for the largest length allowed, and also for an end that can't be represented: in
    // "end near 2^63", 8 + 72 + 9223372036854775800 passes this limit, so the reported end stops
    // there.
    const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
    // Each row holds a label, the file's bytes, the kind, the whole message and the size pair. The
    // pair gives what was wanted and what was found: layers 0, 1, 3 report 2 and 3, and a 4-byte
    // offset span reports 8 and 4. The set of cache layers is compared with the set of offset
    // layers before gaps are looked for.
    const std::vector<
        std::tuple<std::string, std::string, Kind, std::string, std::int64_t, std::int64_t>>
        cases = {
            {"seven bytes", std::string(7, '\0'), Kind::invalidSize, "v.safetensors: too small", 8,
             7},
            {"2^64-1 header", huge, Kind::invalidSize,
             "v.safetensors: header length 18446744073709551615 exceeds Int.max", maxInt, 10},
            {"2^63 header", topBit, Kind::invalidSize,
             "v.safetensors: header length 9223372036854775808 exceeds Int.max", maxInt, 10},
            {"cut header", int64Bytes(100) + "{}", Kind::invalidSize,
             "v.safetensors: header overflow", 10, 100},
            {"array header", safetensors("[1]", ""), Kind::malformed,
             "v.safetensors: header is not a JSON object", 0, 0},
            {"empty entry", file("\"k\":{}"), Kind::malformed, "v.safetensors: malformed entry 'k'",
             0, 0},
            {"one offset", file(entry("k", "F32", "[1]", "[0]")), Kind::malformed,
             "v.safetensors: malformed entry 'k'", 0, 0},
            {"string shape", file(entry("k", "F32", "[\"1\"]", "[0,4]")), Kind::malformed,
             "v.safetensors: bad shape for 'k'", 0, 0},
            {"string offset", file(entry("k", "F32", "[1]", "[0,\"4\"]")), Kind::malformed,
             "v.safetensors: bad offsets for 'k'", 0, 0},
            {"offset past 2^63", file(entry("k", "F32", "[1]", "[0,9223372036854775808]")),
             Kind::malformed, "v.safetensors: bad offsets for 'k'", 0, 0},
            {"negative span", file(entry("k", "F32", "[1]", "[8,4]")), Kind::invalidSize,
             "v.safetensors: negative span for 'k'", 8, 4},
            {"negative begin", file(entry("k", "F32", "[1]", "[-8,4]")), Kind::invalidSize,
             "v.safetensors: negative offset for 'k'", 0, -8},
            {"past the end", safetensors(pastEnd, "abcd"), Kind::invalidSize,
             "v.safetensors: tensor 'k' overflows file", std::int64_t(8 + pastEnd.size() + 4),
             std::int64_t(8 + pastEnd.size() + 5)},
            {"end near 2^63", file(entry("k", "F32", "[1]", "[0,9223372036854775800]")),
             Kind::invalidSize, "v.safetensors: tensor 'k' overflows file", 8 + 72 + 3 * 8192 + 64,
             maxInt},
            {"no caches", file(offset("0")), Kind::invalidSize,
             "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
            {"indices differ", file(cache("0") + "," + cache("1") + "," + offset("0")),
             Kind::malformed,
             "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])", 0,
             0},
            {"gap at 2",
             file(cache("0") + "," + cache("1") + "," + cache("3") + "," + offset("0") + "," +
                  offset("1") + "," + offset("3")),
             Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
            {"no layer 0",
             file(cache("1") + "," + cache("2") + "," + offset("1") + "," + offset("2")),
             Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 0)", 0, 1},
            {"bad cache shape",
             file(entry("transformer.layers.0.self_attn/cache", "F32", "[2,1,1,16]", "[0,4]") +
                  "," + offset("0")),
             Kind::malformed, "v.safetensors: unexpected cache shape [2, 1, 1, 16]", 0, 0},
            {"shape mismatch",
             file(cache("0", 2) + "," + cache("1", 1) + "," + offset("0") + "," + offset("1")),
             Kind::malformed,
             "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 1, 16, 64] vs [2, 1, 2, 16, "
             "64])",
             0, 0},
            {"f16 cache",
             file(
                 entry("transformer.layers.0.self_attn/cache", "F16", "[2,1,1,16,64]", "[0,4096]") +
                 "," + offset("0")),
             Kind::malformed, "v.safetensors: layer 0 cache dtype F16 (want F32)", 0, 0},
            {"i32 offset", file(cache("0") + "," + offset("0", 0, "I32")), Kind::malformed,
             "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)", 0, 0},
            {"offset shape", file(cache("0") + "," + offset("0", 0, "I64", "[1,1]")),
             Kind::malformed, "v.safetensors: layer 0 offset shape/dtype unexpected ([1, 1], I64)",
             0, 0},
            {"short offset span",
             file(cache("0") + "," +
                  entry("transformer.layers.0.self_attn/offset", "I64", "[1]", "[0,4]")),
             Kind::invalidSize, "v.safetensors: layer 0 offset span too short", 8, 4},
        };
    for (const auto& [label, bytes, kind, message, expected, actual] : cases) {
        const auto failure = failureOf([&] { (void)Loader::readVoiceLayers(bytes, "v"); });
        ASSERT_TRUE(failure) << label;
        EXPECT_EQ(failure->kind, kind) << label;
        EXPECT_EQ(failure->payload, message) << label;
        // Malformed cases carry zeros in the table merely as fillers, so the pair is compared for
        // size failures alone.
        if (kind == Kind::invalidSize) {
            EXPECT_EQ(failure->expected, expected) << label;
            EXPECT_EQ(failure->actual, actual) << label;
        }
    }
    // Kept out of the table because the JSON parser's own words follow the prefix, so the whole
    // message can't be fixed.
    const auto parse =
        failureOf([&] { (void)Loader::readVoiceLayers(safetensors("{\"a\":", ""), "v"); });
    ASSERT_TRUE(parse);
    EXPECT_EQ(parse->kind, Kind::malformed);
    EXPECT_TRUE(parse->payload.starts_with("v.safetensors: header JSON parse failed: "))
        << parse->payload;
}

// "+0" and "00" both parse to layer 0, so two cache entries end as one layer. Their shapes must
// agree, and [2,true,1.9,16,64] does, since true reads as 1 and 1.9 is cut to 1. Both point at the
// same bytes, so the result doesn't depend on which spelling is kept.
TEST(PocketTtsVoiceFile, LenientReadingsOfTheHeader) {
    // Ignored members, a leading plus sign, booleans and fractions as integers, keys with no
    // index or another suffix, two spellings of one layer.
    const std::string members =
        "\"__metadata__\":{\"dtype\":1},\"s\":\"x\",\"n\":3,\"a\":[1],"
        "\"transformer.layers.x.self_attn/"
        "cache\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,0]},"
        "\"transformer.layers.0.mlp/"
        "weight\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,0]},"
        "\"transformer.layers.+0.self_attn/"
        "cache\":{\"dtype\":\"F32\",\"shape\":[2,true,1.9,16,64],\"data_offsets\":[0,8192]},"
        "\"transformer.layers.00.self_attn/"
        "cache\":{\"dtype\":\"F32\",\"shape\":[2,1,1,16,64],\"data_offsets\":[0,8192]},"
        "\"transformer.layers.0.self_attn/"
        "offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[8192,8200]},"
        "\"transformer.layers\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,0]}";
    std::string data(8200, '\0');
    // The offset follows the 8192 cache bytes, matching the [8192,8200] span in the header.
    data.replace(8192, 8, int64Bytes(-2));
    const auto snapshot = Loader::readVoiceLayers(safetensors("{" + members + "}", data), "v");
    EXPECT_EQ(snapshot.cacheSeqLen, 1);
    ASSERT_EQ(snapshot.layers.size(), 1u);
    EXPECT_EQ(snapshot.layers[0].offset, -2);
    EXPECT_EQ(snapshot.layers[0].cache.size(), 2048u);
}

// A parser that used stack space for each of the 100000 nested arrays could run out of it.
TEST(PocketTtsVoiceFile, DeepJsonIsAParseFailureOrIgnoredNotACrash) {
    const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto failure =
        failureOf([&] { (void)Loader::readVoiceLayers(safetensors(deep, ""), "v"); });
    ASSERT_TRUE(failure);
    // The header parses, and the member is skipped because its value is an array and not an
    // object. What remains is a file without caches, which gives this message.
    EXPECT_EQ(failure->payload, "v.safetensors: no transformer.layers.*.self_attn/cache entries");
}

}  // namespace
