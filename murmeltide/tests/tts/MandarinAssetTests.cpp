/*
 * Builds the Mandarin front end's binary tables and polyphone text in memory, byte by byte, and
 * checks how their readers accept, refuse and interpret them. Small helpers produce the fields and
 * records, and failure helpers turn a reader's exception into its message so that whole error
 * texts can be compared. The parsed jieba tables then drive the word cutter, whose results depend
 * on scores and on its tie rules. In the binary formats and the catalogue alike, the tests also
 * fix what repeated entries do.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"
#include "murmeltide/tts/mandarin/MandarinPolyphoneCatalog.hpp"

using namespace murmeltide::tts;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

// Copies the raw bytes in the host's order; the value is not checked, so tests can also write
// invalid code points.
std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
// Keeps the exact bit pattern, which the byte-for-byte round trip needs, infinities included.
std::string f32(float v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}
std::string floats(std::initializer_list<float> values) {
    std::string s;
    for (float v : values)
        s += f32(v);
    return s;
}
// One record is 20 bytes: a 4-byte code point and four floats for begin, middle, end and single,
// in that order.
std::string emitRecord(char32_t cp, std::initializer_list<float> row) {
    return u32(static_cast<std::uint32_t>(cp)) + floats(row);
}

// jieba's own start and transition values, as float32 files hold them (its -3.14e100 is -inf).
constexpr float kNever = -std::numeric_limits<float>::infinity();
// Begin and single are the possible first states; middle and end are ruled out by minus infinity.
const std::string kStart = floats({-0.26268660809250016f, kNever, kNever, -1.4652633398537678f});
// Four rows of four, row = state left, column = state entered, both in begin, middle, end, single
// order. The first row allows begin to go on to middle or end, the third lets end be followed by
// begin or single.
const std::string kTrans =
    floats({kNever, -0.916290731874155f, -0.51082562376599f, kNever, kNever, -1.2603623820268226f,
            -0.33344856811948514f, kNever, -0.5897149736854513f, kNever, kNever,
            -0.8085250474669937f, -0.7211965654669841f, kNever, kNever, -0.6658631448798212f});

std::string loadFailure(const std::string& start, const std::string& trans,
                        const std::string& emit) {
    try {
        MandarinJiebaHmmTables::load(start, trans, emit);
    } catch (const JiebaHmmLoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(MandarinJiebaHmmTables, RefusesMalformedFiles) {
    EXPECT_EQ(loadFailure(std::string(12, '\0'), kTrans, ""),
              "Jieba HMM table start has size 12 bytes, expected 16");
    EXPECT_EQ(loadFailure(kStart, std::string(63, '\0'), ""),
              "Jieba HMM table trans has size 63 bytes, expected 64");
    // 19 bytes fall short of one record, and 41 are two records and one byte over.
    for (std::size_t size : {19u, 41u})
        EXPECT_EQ(loadFailure(kStart, kTrans, std::string(size, '\0')),
                  "Jieba HMM table emit (size not a multiple of 20) is truncated");
    // A surrogate is no Unicode scalar value, and 0x110000 lies just past the last one. The second
    // check puts a good record first, so each record is validated, not just the first.
    EXPECT_EQ(loadFailure(kStart, kTrans, emitRecord(0xD800, {0, 0, 0, 0})),
              "Jieba HMM table emit codepoint U+d800 is truncated");
    EXPECT_EQ(loadFailure(kStart, kTrans,
                          emitRecord(U'好', {0, 0, 0, 0}) + emitRecord(0x110000, {0, 0, 0, 0})),
              "Jieba HMM table emit codepoint U+110000 is truncated");
    // An emission table without records is valid; the cutter then works with its floor value for
    // every character.
    EXPECT_EQ(loadFailure(kStart, kTrans, ""), "loaded");
}

TEST(MandarinJiebaHmmTables, SerializeRoundTripsAndLaterRecordsWin) {
    const std::string emit = emitRecord(U'好', {-1, -2, -3, -4}) +
                             emitRecord(U'\U00020000', {-5, -6, -7, -8}) +
                             emitRecord(U'好', {-9, -9, -9, -0.5f});
    MandarinJiebaHmmTables t = MandarinJiebaHmmTables::load(kStart, kTrans, emit);
    // Three records give two entries, since 好 appears twice and its later row replaces the earlier
    // one.
    ASSERT_EQ(t.emit.size(), 2u);
    EXPECT_EQ(t.emit.at(U'好')[3], -0.5);
    // The table holds doubles widened from float32, so the expected value has to pass through
    // float too; the plain decimal would differ.
    EXPECT_EQ(t.start[0], static_cast<double>(-0.26268660809250016f));
    auto files = t.serialize();
    EXPECT_EQ(files.start, kStart);
    EXPECT_EQ(files.trans, kTrans);
    EXPECT_EQ(files.emit,
              emitRecord(U'好', {-9, -9, -9, -0.5f}) + emitRecord(U'\U00020000', {-5, -6, -7, -8}));

    const fs::path dir = fs::temp_directory_path() / ("jieba-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "jieba_hmm_start.bin", std::ios::binary) << files.start;
    std::ofstream(dir / "jieba_hmm_trans.bin", std::ios::binary) << files.trans;
    // With the emission file still absent the failure is a FileError from reading, not the
    // JiebaHmmLoadError used for bad contents.
    EXPECT_THROW(MandarinJiebaHmmTables::loadFromDirectory(dir), murmeltide::FileError);
    std::ofstream(dir / "jieba_hmm_emit.bin", std::ios::binary) << files.emit;
    EXPECT_EQ(MandarinJiebaHmmTables::loadFromDirectory(dir).emit.size(), 2u);
    fs::remove_all(dir);
}

TEST(MandarinJiebaHmm, CutsByTheModelAndItsTieRules) {
    // 我 a single word, 喜欢 begin-end.
    const std::string emit =
        emitRecord(U'我', {-8, -12, -12, -2}) + emitRecord(U'喜', {-3, -9, -12, -9}) +
        emitRecord(U'欢', {-12, -9, -3, -9}) + emitRecord(U'\U00020000', {-12, -12, -12, -1});
    MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(kStart, kTrans, emit));
    EXPECT_EQ(hmm.cut(""), Words{});
    EXPECT_EQ(hmm.cut("x"), Words{"x"});
    // Single, begin, end scores -1.47 - 2 - 0.72 - 3 - 0.51 - 3 = -10.70, while three singles
    // reach about -22.80.
    EXPECT_EQ(hmm.cut("我喜欢"), (Words{"我", "喜欢"}));
    EXPECT_EQ(hmm.cut("喜欢\U00020000"), (Words{"喜欢", "\U00020000"}));
    // With a variation selector 我 is no longer the scalar of its record.
    const Words withSelector = hmm.cut("喜欢我\uFE00");
    std::string joined;
    // Leaves open where the cuts fall and checks that no piece is empty and no byte is lost.
    for (const auto& w : withSelector) {
        EXPECT_FALSE(w.empty());
        joined += w;
    }
    EXPECT_EQ(joined, "喜欢我\uFE00");

    // Characters without records: the floor swallows every table value, all paths tie and the
    // tie rules pair them from the end.
    EXPECT_EQ(hmm.cut("ab"), (Words{"ab"}));
    EXPECT_EQ(hmm.cut("abcd"), (Words{"ab", "cd"}));
    // With an odd length the unpaired character ends up in front: de, then bc, then a alone.
    EXPECT_EQ(hmm.cut("abcde"), (Words{"a", "bc", "de"}));
}

TEST(MandarinJiebaHmm, FirstCharacterIsBeginOrSingleAndEndWinsTheLastTie) {
    // Start values favour middle and end, emissions are equal everywhere: still B or S first.
    MandarinJiebaHmmTables t;
    // Were middle or end open to the first character, their 0 would beat the -5 of begin and
    // single.
    t.start = {-5, 0, 0, -5};
    for (auto& row : t.trans)
        row = {-1, -1, -1, -1};
    t.emit[U'a'] = {-1, -1, -1, -1};
    t.emit[U'b'] = {-1, -1, -1, -1};
    MandarinJiebaHmm hmm(t);
    // V[1][end] = V[1][single]: the text ends with a word closed by end.
    EXPECT_EQ(hmm.cut("ab"), (Words{"ab"}));
}

std::string pinyinDictFailure(bool singles, const std::string& data) {
    try {
        if (singles)
            MandarinPinyinDict::parseSingles(data);
        else
            MandarinPinyinDict::parsePhrases(data);
    } catch (const MandarinPinyinDict::LoadError& e) {
        return e.what();
    }
    return "parsed";
}

// The length prefix counts UTF-8 bytes, not characters: "xíng" gets 5. One byte holds it, so
// readings must stay short.
std::string reading(const std::string& text) {
    return std::string(1, static_cast<char>(text.size())) + text;
}
// Low byte first, whatever the host's order.
std::string u16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

TEST(MandarinPinyinDict, ParsesTheBinaryDictionaries) {
    // Each record is a code point, a count byte and that many readings. The repeated 好 replaces
    // its list instead of extending it, a count of 0 gives an entry with no readings, and code
    // points are not validated here, unlike in the emission table. The zero count is spelled
    // std::string(1, '\0') because a literal would end at the NUL.
    const std::string singles = u32(U'行') + "\x02" + reading("xíng") + reading("háng") +
                                u32(U'好') + "\x01" + reading("hǎo") + u32(U'好') + "\x01" +
                                reading("hào") + u32(0xD800) + std::string(1, '\0') +
                                u32(0x110000) + "\x01" + reading("x");
    auto s = MandarinPinyinDict::parseSingles(singles);
    EXPECT_EQ(s.at(U'行'), (Words{"xíng", "háng"}));
    EXPECT_EQ(s.at(U'好'), Words{"hào"});
    EXPECT_TRUE(s.at(0xD800).empty());
    EXPECT_EQ(s.at(0x110000), Words{"x"});

    // Phrases carry a 16-bit byte length, so 银行 is 6 and 中华人民 is 12.
    const std::string phrases = u16(6) + "银行" + "\x02" + reading("yín") + reading("háng") +
                                u16(12) + "中华人民" + std::string(1, '\0') + u16(6) + "银行" +
                                "\x01" + reading("x");
    auto p = MandarinPinyinDict::parsePhrases(phrases);
    EXPECT_EQ(p.at("银行"), Words{"x"});
    MandarinPinyinDict dict(p, s);
    // Measured in characters, 4 rather than 12, and the longest phrase counts although it has no
    // readings.
    EXPECT_EQ(dict.maxPhraseCharCount, 4u);
    // The length never drops below 1, neither for an empty dictionary nor for an empty key.
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount, 1u);
    EXPECT_EQ(MandarinPinyinDict::longestKeyLength({{"", {}}}), 1u);
    EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
}

TEST(MandarinPinyinDict, NamesThePartThatFailed) {
    const std::string one = u32(U'好') + "\x01";
    // Each row stops the parser at a different field. Four bytes hold a code point but no count; a
    // length of 3 with two bytes left fails in the payload; a count of 2 with one reading fails at
    // the next length byte. Ten phrase bytes without the count byte after them already count as a
    // short payload. \xED\xA0\x80 is a surrogate in UTF-8 form and is refused as bad text.
    const std::vector<std::tuple<bool, std::string, std::string>> cases = {
        {true, std::string(4, 'x'), "singles"},
        {true, one + "\x03" + "ab", "singles pinyin payload"},
        {true, u32(U'好') + "\x02" + reading("ab"), "singles pinyin"},
        {true, one + reading("\xC3"), "singles pinyin utf8"},
        {false, "ab", "phrases"},
        {false, u16(10) + std::string(10, 'a'), "phrases payload"},
        {false, u16(0xFFFF) + "ab", "phrases payload"},
        {false, u16(1) + "\xFF" + std::string(1, '\0'), "phrases utf8"},
        {false, u16(1) + "a" + "\x01", "phrases pinyin"},
        {false, u16(1) + "a" + "\x01" + "\x05" + "ab", "phrases pinyin payload"},
        {false, u16(1) + "a" + "\x01" + reading("\xED\xA0\x80"), "phrases pinyin utf8"},
    };
    for (const auto& [singles, data, part] : cases)
        EXPECT_EQ(pinyinDictFailure(singles, data), "Mandarin G2P dict " + part + " is truncated")
            << part;
}

std::string catalogFailure(const std::string& text) {
    try {
        MandarinPolyphoneCatalog::parse(text);
    } catch (const MandarinPolyphoneCatalog::LoadError& e) {
        return e.what();
    }
    return "parsed";
}

TEST(MandarinPolyphoneCatalog, NumbersTheSortedReadings) {
    // Mixes tab, space and double tab as separators, padding around a line, a blank line, a
    // comment and one repeated pair.
    const std::string lf =
        "# polyphones\n中\tㄓㄨㄥˋ\n中\tㄓㄨㄥ\n\n  行 ㄒㄧㄥˊ  "
        "\n行\t\tㄏㄤˊ\n中\tㄓㄨㄥˋ\n重\tㄓㄨㄥˋ\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {lf, crlf}) {
        MandarinPolyphoneCatalog c = MandarinPolyphoneCatalog::parse(text);
        EXPECT_EQ(c.chars, (Words{"中", "行", "重"}));
        EXPECT_EQ(c.labels, (Words{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄨㄥ", "ㄓㄨㄥˋ"}));
        ASSERT_NE(c.candidates("中"), nullptr);
        // Candidates follow the file's line order while the numbers come from the sorted labels: 中
        // lists ㄓㄨㄥˋ (3) first, then ㄓㄨㄥ (2). The repeated line adds nothing.
        EXPECT_EQ(*c.candidates("中"), (std::vector<std::int64_t>{3, 2}));
        EXPECT_EQ(*c.candidates("行"), (std::vector<std::int64_t>{1, 0}));
        EXPECT_EQ(*c.candidates("重"), (std::vector<std::int64_t>{3}));
        EXPECT_EQ(c.candidates("好"), nullptr);
        EXPECT_EQ(c.charIndex.at("重"), 2);
        EXPECT_EQ(c.numberedLabel(3), "ㄓㄨㄥ4");
        EXPECT_EQ(c.label(-1), std::nullopt);
        EXPECT_EQ(c.label(4), std::nullopt);
    }
    // The file's order does not change the numbering.
    EXPECT_EQ(MandarinPolyphoneCatalog::parse("中 ㄓㄨㄥ\n中 ㄓㄨㄥˋ").labels,
              MandarinPolyphoneCatalog::parse("中 ㄓㄨㄥˋ\n中 ㄓㄨㄥ").labels);
    EXPECT_TRUE(MandarinPolyphoneCatalog::parse("# only a comment\r\n").chars.empty());
}

TEST(MandarinPolyphoneCatalog, RefusesMalformedLines) {
    const std::string prefix = "POLYPHONIC_CHARS.txt parse error: ";
    EXPECT_EQ(catalogFailure("中\n"), prefix + "expected '<hanzi><sep><bopomofo>', got '中'");
    // The ideographic space and the tab are separators too, so no second column remains.
    EXPECT_EQ(catalogFailure("中 \u3000\t\n"),
              prefix + "expected '<hanzi><sep><bopomofo>', got '中'");
    EXPECT_EQ(catalogFailure("中国\tㄓㄨㄥ\n"),
              prefix + "expected single hanzi in column 1, got '中国'");
    // No tone mark means first tone. A mark counts at the end of the syllable, where a digit
    // replaces it; the leading ˙ is therefore kept and 1 is appended. Empty input stays empty
    // instead of becoming "1".
    EXPECT_EQ(MandarinPolyphoneCatalog::numberedBopomofo("ㄓㄨㄥ"), "ㄓㄨㄥ1");
    EXPECT_EQ(MandarinPolyphoneCatalog::numberedBopomofo("ㄇㄚ˙"), "ㄇㄚ5");
    EXPECT_EQ(MandarinPolyphoneCatalog::numberedBopomofo("˙ㄇㄚ"), "˙ㄇㄚ1");
    EXPECT_EQ(MandarinPolyphoneCatalog::numberedBopomofo("ㄏㄠˇ"), "ㄏㄠ3");
    EXPECT_EQ(MandarinPolyphoneCatalog::numberedBopomofo(""), "");
}

}  // namespace
