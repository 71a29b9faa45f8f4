#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

using murmeltide::tts::SentencePieceTokenizer;
namespace proto = murmeltide::tts::SentencePieceProto;
using Ids = std::vector<std::int32_t>;

namespace {

std::string varint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char byte = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? byte | 0x80 : byte);
    } while (v);
    return out;
}
std::string lengthDelimited(int field, const std::string& body) {
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(body.size()) + body;
}
std::string piece(const std::string& text, float score) {
    std::string s = lengthDelimited(1, text) + varint(2 << 3 | 5);
    char bytes[4];
    std::memcpy(bytes, &score, 4);
    s.append(bytes, 4);
    s += varint(3 << 3 | 0) + varint(1);  // the piece type, skipped
    return lengthDelimited(1, s);
}
std::string model(const std::vector<std::pair<std::string, float>>& pieces) {
    // Fields the reader skips, of each wire type it knows, around the pieces.
    std::string m = varint(2 << 3 | 0) + varint(300) + varint(4 << 3 | 1) + std::string(8, 'x');
    for (const auto& [text, score] : pieces)
        m += piece(text, score);
    m += lengthDelimited(3, "trainer settings") + varint(5 << 3 | 5) + "abcd";
    return m;
}

proto::ParseError failureOf(const std::string& bytes) {
    try {
        SentencePieceTokenizer t(bytes);
    } catch (const proto::ParseFailure& e) {
        return e.error;
    }
    ADD_FAILURE() << "no failure";
    return proto::ParseError::invalidData;
}

TEST(SentencePieceTokenizer, ReadsPiecesAndFindsTheBestSegmentation) {
    //                  0        1            2          3           4           5
    SentencePieceTokenizer t(model({{"<unk>", 0},
                                    {"\u2581", -1},
                                    {"a", -2},
                                    {"b", -2},
                                    {"\u2581ab", -2},
                                    {"ab", -1.5f},
                                    {"<s>", -0.5f}}));
    ASSERT_EQ(t.pieces().size(), 7u);
    EXPECT_EQ(t.pieces()[4], (proto::Piece{"\u2581ab", -2}));
    EXPECT_EQ(t.maxPieceLength(), 5u);
    EXPECT_EQ(t.encode(""), Ids{});
    EXPECT_EQ(t.encode(" "), (Ids{1, 1}));
    EXPECT_EQ(t.encode("ab"), (Ids{4}));  // -2 beats -1 - 1.5 and -1 - 2 - 2
    EXPECT_EQ(t.encode("ab ab"), (Ids{4, 4}));
    EXPECT_EQ(t.segment("<s>ab"), (Ids{6, 5}));  // a control piece's text is an ordinary piece
    // One scalar no piece covers sends the whole text through the per-scalar fallback.
    EXPECT_EQ(t.encode("ab c"), (Ids{1, 2, 3, 1}));
    EXPECT_EQ(t.segment("\t"), Ids{});
}

TEST(SentencePieceTokenizer, TiesKeepTheLongestLastPiece) {
    // "abc" as a + bc or ab + c, both -2: the last piece that starts earliest wins.
    SentencePieceTokenizer t(model({{"a", -1}, {"bc", -1}, {"ab", -1}, {"c", -1}}));
    EXPECT_EQ(t.segment("abc"), (Ids{0, 1}));
    // Duplicate texts map to the later id.
    SentencePieceTokenizer dup(model({{"x", -1}, {"x", -1}}));
    EXPECT_EQ(dup.pieceToId().at("x"), 1);
    EXPECT_EQ(dup.segment("xx"), (Ids{1, 1}));
    // No non-empty piece: nothing but the fallback, which finds nothing.
    SentencePieceTokenizer empty(model({{"", 0}}));
    EXPECT_EQ(empty.maxPieceLength(), 0u);
    EXPECT_EQ(empty.encode("hello"), Ids{});
    EXPECT_EQ(SentencePieceTokenizer(std::string()).encode("x"), Ids{});
}

TEST(SentencePieceTokenizer, MalformedFilesFailWithTheirReason) {
    const std::string good = model({{"hello", -1}, {"world", -2}});
    using E = proto::ParseError;
    const std::vector<std::pair<std::string, E>> cases = {
        {good.substr(0, 20), E::unexpectedEnd},       // cut mid-piece
        {good + varint(1 << 3 | 3), E::invalidData},  // wire types 3, 4, 6, 7
        {good + varint(1 << 3 | 4), E::invalidData},
        {good + varint(1 << 3 | 6), E::invalidData},
        {good + varint(1 << 3 | 7), E::invalidData},
        {good + "\x80", E::unexpectedEnd},                  // key varint cut
        {std::string(9, '\x80') + "\x82", E::invalidData},  // 10th byte continues
        {varint(1 << 3 | 2) + std::string(9, '\xFF') + "\x01", E::unexpectedEnd},  // ~2^64 long
        {varint(1 << 3 | 2) + varint(3), E::unexpectedEnd},
        {varint(9 << 3 | 1) + "1234567", E::unexpectedEnd},
        {lengthDelimited(1, lengthDelimited(1, "\x80")), E::invalidUtf8},  // lone continuation
        {lengthDelimited(1, lengthDelimited(1, "\xED\xA0\x80")), E::invalidUtf8},  // surrogate
        {lengthDelimited(1, varint(2 << 3 | 5) + "ab"), E::unexpectedEnd},         // short score
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(failureOf(bytes), expected) << testing::PrintToString(bytes);
    // A 10-byte varint whose last byte is 1 is bit 63: a valid (skipped) field value.
    EXPECT_NO_THROW(SentencePieceTokenizer(varint(2 << 3 | 0) + std::string(9, '\xFF') + "\x01"));
}

}  // namespace
