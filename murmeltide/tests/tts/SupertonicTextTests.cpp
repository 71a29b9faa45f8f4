// The Supertonic-3 text side and file formats: normalisation, ids and mask, chunking, voice
// styles, "tts.json", the indexer and the error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "SupertonicErrorOf.hpp"
#include "SupertonicFixtures.hpp"
#include "murmeltide/tts/supertonic/Supertonic3.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Synthesizer.hpp"
#include "murmeltide/tts/supertonic/Supertonic3UnicodeProcessor.hpp"

using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;
using Kind = Supertonic3Error::Kind;
using P = Supertonic3UnicodeProcessor;

TEST(SupertonicText, PreprocessNormalisesInOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "<en>Hello world.</en>"},
        {"Hi!", "<en>Hi!</en>"},
        {"Wait\u2026", "<en>Wait...</en>"},  // NFKD makes the ellipsis three full stops
        {"", "<en></en>"},
        {"\U0001F600\U0001F680\u2600", "<en></en>"},
        {"Hello , world .", "<en>Hello, world.</en>"},
        {"mail me @ home", "<en>mail me at home.</en>"},
        {"e.g., this", "<en>for example, this.</en>"},
        {"\u201CQuoted\u201D", "<en>\"Quoted\"</en>"},
        {"\u2018it\u2019s\u2019", "<en>'it's'</en>"},
        {"non\u2011breaking", "<en>non\u2010breaking.</en>"},
        {"a_b [c]|d/e#f \u2192 g\\h\u00A9", "<en>a b c d e f gh.</en>"},
        {"say \"\"\"hi\"\" ''x''",
         "<en>say \"hi\"'x'</en>"},  // the space goes before the quotes merge
        {"  tab\t\n\n new\u3000line  ", "<en>tab new line.</en>"},
        {"\u2014dash\u2013", "<en>-dash-.</en>"},
        {"\uFB01ne", "<en>fine.</en>"},  // the ligature decomposes
    };
    // The input is streamed into the failure message because the loop would otherwise not show
    // which case broke.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(P::preprocess(in, "en"), out) << in;
    EXPECT_EQ(P::preprocess("Bonjour", "fr"), "<fr>Bonjour.</fr>");
}

// Tagging "Hi." gives 4 + 3 + 5 = 12 characters, so 12 ids and 12 ones in the mask are followed by
// padding zeros up to position 128.
TEST(SupertonicText, IdsAndMaskHold128PositionsAndUnknownScalarsAreMinusOne) {
    const P processor(P::decodeIndexer(supertonicIndexerJson()));
    const auto hi = processor.process({"Hi."}, {"en"});
    ASSERT_EQ(hi.textIds.size(), 1u);
    const std::string tagged = "<en>Hi.</en>";
    std::vector<std::int64_t> ids(128, 0);
    // A byte can stand for its id here because the tagged text is ASCII and the fixture's table
    // maps these characters to their own codes.
    for (std::size_t i = 0; i < tagged.size(); ++i)
        ids[i] = static_cast<unsigned char>(tagged[i]);
    EXPECT_EQ(hi.textIds[0], ids);
    std::vector<float> mask(128, 0.0f);
    std::fill(mask.begin(), mask.begin() + 12, 1.0f);
    ASSERT_EQ(hi.textMask[0].size(), 1u);
    EXPECT_EQ(hi.textMask[0][0], mask);

    // 130 scalars after tagging: cut at 128, all ones.
    const auto longText = processor.process({std::string(120, 'a') + "."}, {"en"});
    EXPECT_EQ(longText.textIds[0].size(), 128u);
    // The closing tag starts at 4 + 121 = 125, so position 127 is the first letter of its language
    // code, and the last two scalars are cut off.
    EXPECT_EQ(longText.textIds[0][127], 'e');  // inside the closing tag
    EXPECT_EQ(longText.textMask[0][0], std::vector<float>(128, 1.0f));
    // Beyond the table's 0x250 entries.
    EXPECT_EQ(processor.process({"\u0436"}, {"na"}).textIds[0][4], -1);

    // Codes are matched exactly: neither upper case nor a trailing space is forgiven.
    for (const char* code : {"EN", "", "xx", "en "})
        EXPECT_EQ(supertonicErrorOf([&] { processor.process({"a"}, {code}); }).kind(),
                  Kind::unsupportedLanguage)
            << code;
    // One bad code fails the whole batch, even though the first text is valid. The message names
    // the offending code and lists the accepted ones in a fixed order.
    EXPECT_STREQ(
        supertonicErrorOf([&] {
            processor.process({"a", "b"}, {"en", "xx"});
        }).what(),
        "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, "
        "el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, "
        "uk, vi, na");
}

// A piece that fits the limit stays whole; a longer one is split at the next finer boundary, and
// neighbours are packed together again while they fit.
TEST(SupertonicText, ChunkingGoesParagraphsSentencesClausesWords) {
    const std::string s30a = "Aaaa aaaa aaaa aaaa aaaa aaaa.";  // 30 characters each
    const std::string s30b = "Bbbb bbbb bbbb bbbb bbbb bbbb.";
    const std::string s30c = "Cccc cccc cccc cccc cccc cccc.";
    struct Case {
        std::string text;
        std::int64_t limit;
        std::vector<std::string> chunks;
    };
    // With limit 70, two sentences joined by a space take 61 characters and a third would make 92,
    // so it starts a new chunk. "Dr." does not end a sentence but lower-case "mr." does, which is
    // why "mr." stands alone although "mr. Smith" has only 9 characters. Clauses split at each
    // comma and rejoin with ", ", turning "1,000" into "1, 000". A single word over the limit is
    // kept whole, so a chunk can be longer than the limit.
    const std::vector<Case> cases = {
        {"", 70, {}},
        {" \n\t ", 70, {}},
        {"One.\n\nTwo.", 70, {"One.", "Two."}},
        {"One.\n  \n\nTwo.\n\n", 70, {"One.", "Two."}},
        {s30a + " " + s30b + " " + s30c, 70, {s30a + " " + s30b, s30c}},
        {"Dr. Smith came. He sat.", 10, {"Dr. Smith", "came.", "He sat."}},
        {"mr. Smith came.", 10, {"mr.", "Smith", "came."}},
        {"Costs 1,000 now, and more later on", 30, {"Costs 1, 000 now", "and more later on"}},
        {std::string(80, 'x'), 70, {std::string(80, 'x')}},
        {"Hi there " + std::string(80, 'y') + " end",
         70,
         {"Hi there", std::string(80, 'y'), "end"}},
        // Characters, not bytes or scalars: five clusters of two scalars each fit a limit of 5.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301", 5, {"e\u0301e\u0301e\u0301e\u0301e\u0301"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(P::chunkText(c.text, c.limit), c.chunks) << c.text;
}

// Whole messages are compared, so a change of wording, punctuation or number order in one of these
// factories shows up here.
TEST(SupertonicText, ErrorTextsAreFixed) {
    const std::vector<std::pair<Supertonic3Error, std::string>> cases = {
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 8, 15}),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 15]"},
        {Supertonic3Error::textTooLong(80, 70),
         "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::notInitialized(),
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad"),
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {Supertonic3Error::configLoadFailed("x"), "Supertonic3 tts.json load failed: x"},
    };
    // Since text is a std::string, this compares characters and not pointers.
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.what(), text);
}

// The raw value must match in case, while the lookup by name also takes lower case.
TEST(SupertonicText, VoiceNames) {
    using V = Supertonic3Voice;
    namespace sv = supertonic3Voice;
    EXPECT_EQ(sv::fromRawValue("F1"), V::f1);
    EXPECT_EQ(sv::fromRawValue("f1"), std::nullopt);
    EXPECT_EQ(sv::fromName("f1"), V::f1);
    EXPECT_EQ(sv::fromName("M5"), V::m5);
    // Unknown names give an empty optional instead of an exception. Path pieces, inner spaces and
    // a trailing space are refused, not trimmed away.
    for (const char* bad : {"F6", "", "../x", "af heart", "\u65E5\u672C", "F1 "})
        EXPECT_EQ(sv::fromName(bad), std::nullopt) << bad;
    EXPECT_EQ(sv::stylePath(V::m3), "voice_styles/M3.json");
    EXPECT_EQ(sv::defaultVoice, V::m1);
}

// Each case starts from a style that loads and changes one thing, so the failure can be traced to
// that change.
TEST(SupertonicText, VoiceStylesAreCheckedForShapeAndForm) {
    TempFolder folder;
    const fs::path dir = folder.path();
    const std::string good = supertonicVoiceStyleJson(0.5f, 1.0f);
    // Works on a fresh copy of the good text and replaces the occurrence counted from zero by nth.
    // If the text to replace is absent, find yields npos and std::string::replace throws, so a
    // changed fixture can't quietly turn a bad case into a good one.
    auto replaced = [&](const std::string& from, const std::string& to, std::size_t nth = 0) {
        std::string s = good;
        std::size_t at = s.find(from);
        while (nth-- > 0)
            at = s.find(from, at + 1);
        return s.replace(at, from.size(), to);
    };
    // One more opening bracket goes in here and one more closing bracket below, which keeps the
    // JSON valid and only deepens the nesting. The 10 is the length of the replaced text from the
    // brackets to the end of "dims".
    std::string fourLevels = replaced(R"("data": [[)", R"("data": [[[)");
    fourLevels.replace(fourLevels.find(R"(]], "dims")"), 10, R"(]]], "dims")");
    struct Case {
        std::string name, json;
        std::optional<Kind> error;
        std::string text;  // a part of the description
    };
    // An empty error means the style must load. The "c.json" case drops the second type member,
    // "h.json" uses a number beyond the range of a float, and "ragged.json" loses one number yet
    // loads, as the dims stay correct.
    const std::vector<Case> cases = {
        {"custom.voice.json", good, std::nullopt, ""},
        {"a.json", replaced("[1, 50, 256]", "[1, 50, 255]"), Kind::voiceStyleShapeMismatch,
         "style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 255]"},
        {"b.json", replaced("[1, 8, 16]", "[8, 16]"), Kind::voiceStyleShapeMismatch,
         "style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {"c.json", replaced(R"(, "type": "float32")", "", 1), Kind::voiceStyleLoadFailed,
         ": decode: "},
        {"d.json", fourLevels, Kind::voiceStyleLoadFailed, ": decode: "},
        {"f.json", replaced("0.500000", "\"x\""), Kind::voiceStyleLoadFailed, ": decode: "},
        {"g.json", "[1, 2]", Kind::voiceStyleLoadFailed, ": decode: "},
        {"h.json", replaced("0.500000", "1e50"), Kind::voiceStyleLoadFailed, ": decode: "},
        {"ragged.json", replaced("0.500000,", ""), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before it is loaded.
        std::ofstream(dir / c.name) << c.json;
        if (!c.error) {
            const Supertonic3VoiceStyle style = Supertonic3VoiceStyle::load(dir / c.name);
            // Only the last extension is dropped: "custom.voice.json" gives the name
            // "custom.voice".
            EXPECT_EQ(style.name, fs::path(c.name).stem().string());
            EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
            EXPECT_EQ(style.dpValues, std::vector<float>(128, 1.0f));
            // 50 * 256 = 12800 values, less the one that the ragged case removes.
            EXPECT_EQ(style.ttlValues.size(), c.name == "ragged.json" ? 12799u : 12800u);
            EXPECT_EQ(style, Supertonic3VoiceStyle::load(dir / c.name));
            continue;
        }
        const Supertonic3Error e =
            supertonicErrorOf([&] { Supertonic3VoiceStyle::load(dir / c.name); });
        EXPECT_EQ(e.kind(), *c.error) << c.name;
        // Only a part is compared, since the full text of a decoding failure also holds details
        // that are not fixed here.
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos)
            << c.name << ": " << e.what();
    }
    // An absent file has the same kind as one that can't be decoded, and the subject carries its
    // full path.
    const Supertonic3Error missing =
        supertonicErrorOf([&] { Supertonic3VoiceStyle::load(dir / "none.json"); });
    EXPECT_EQ(missing.kind(), Kind::voiceStyleLoadFailed);
    EXPECT_EQ(missing.subject(), (dir / "none.json").string());
}

TEST(SupertonicText, ConfigurationAndIndexerDecoding) {
    const std::string base =
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
    const Supertonic3Config c = Supertonic3Config::decode(base);
    EXPECT_EQ(c.ae.sampleRate, 24000);
    // 512 * 6 = 3072 samples, and below 24 * 6 = 144 channels: both derive from the same compress
    // factor.
    EXPECT_EQ(c.samplesPerFrame(), 3072);
    EXPECT_EQ(c.latentChannels(), 144);
    EXPECT_EQ(Supertonic3Config::decode(c.encode()), c);
    // Replaces the first match only. That is why latent_dim is addressed as "24}": a bare "24"
    // would hit the sample rate.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = base;
        return s.replace(s.find(from), from.size(), to);
    };
    // Besides missing, zero, negative, quoted and fractional values, the products are bounded:
    // 536870912 fits 32 bits, but times 6 it is 3221225472, above 2147483647.
    for (const std::string& bad :
         {with(R"(, "latent_dim": 24)", ""), with("24000", "0"), with("512", "-1"),
          with("24000", "\"24000\""), with("24000", "4611686018427387904"),
          with("512", "536870912"), with("24}", "2147483647}"), with("24000", "24000.5"),
          std::string("[]"), std::string("{")})
        EXPECT_THROW(Supertonic3Config::decode(bad), Supertonic3Error) << bad;

    EXPECT_EQ(P::decodeIndexer("[3, -1, 9223372036854775807]"),
              (std::vector<std::int64_t>{3, -1, 9223372036854775807LL}));
    // 18446744073709551615 is 2^64 - 1, which no signed 64-bit id can hold; it must fail and not
    // wrap to -1.
    for (const char* bad :
         {"{\"a\": 1}", "[1, 2.5]", "[1, \"2\"]", "[18446744073709551615]", "", "[1"})
        EXPECT_THROW(P::decodeIndexer(bad), Supertonic3Error) << bad;
}

TEST(SupertonicText, TensorMakersCheckCountsAndReadEveryType) {
    namespace MA = Supertonic3MultiArray;
    // An empty shape is a scalar: the product of no dimensions is 1, so one value is right.
    EXPECT_EQ(MA::makeFloat32({2.5f}, {})->count(), 1);
    EXPECT_STREQ(supertonicErrorOf([] {
                     MA::makeInt32({1, 2, 3}, {1, 2});
                 }).what(),
                 "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [1, 2]), got 3");
    EXPECT_EQ(supertonicErrorOf([] { MA::makeFloat32({}, {-1}); }).kind(),
              Kind::invalidTensorShape);
    // 2^40 * 2^40 = 2^80 would wrap to 0 in 64 bits, so the overflow has to be noticed while
    // multiplying.
    EXPECT_EQ(supertonicErrorOf([] {
                  MA::makeFloat32({1.0f}, {1LL << 40, 1LL << 40});
              }).kind(),
              Kind::invalidTensorShape);

    // These values are exact even in float16, so the round trip can be compared without a
    // tolerance.
    const std::vector<float> values{1.5f, -2.0f, 0.25f, 8.0f};
    for (auto type :
         {murmeltide::MLMultiArrayDataType::float16, murmeltide::MLMultiArrayDataType::float32,
          murmeltide::MLMultiArrayDataType::float64}) {
        auto a = murmeltide::MLMultiArray::make({2, 2}, type);
        for (int i = 0; i < 4; ++i)
            a->setNumber(i, values[i]);
        EXPECT_EQ(MA::toFloatArray(*a), values);
    }
    auto ints = murmeltide::MLMultiArray::make({3}, murmeltide::MLMultiArrayDataType::int32);
    ints->setNumber(2, -7);
    // The two elements never set are expected to read as zero.
    EXPECT_EQ(MA::toFloatArray(*ints), (std::vector<float>{0, 0, -7}));
    // A transposed view is read in logical order.
    auto base = MA::makeFloat32(values, {2, 2});
    // Strides 1 and 2 place element (r, c) at r + 2c, so the logical order visits base elements 0,
    // 2, 1, 3.
    auto transposed = murmeltide::MLMultiArray::view(base, 0, {2, 2}, {1, 2});
    EXPECT_EQ(MA::toFloatArray(*transposed), (std::vector<float>{1.5f, 0.25f, -2.0f, 8.0f}));
}
