/*
 * Loads a serialized SentencePiece model and splits text into the ids of the pieces with the
 * highest total score. The constructor parses the protobuf bytes into pieces, whose position is
 * their id, and builds an open-addressed hash table over their texts. encode then marks the spaces
 * and hands the text to segment, which searches over scalar boundaries and asks find about each
 * candidate. Encoding changes none of the state that the constructor sets up.
 */
#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

#include <unicode/utf8.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace murmeltide::tts {
namespace SentencePieceProto {

const char* toString(ParseError error) {
    switch (error) {
        case ParseError::invalidData:
            return "invalidData";
        case ParseError::unexpectedEnd:
            return "unexpectedEnd";
        case ParseError::invalidUtf8:
            return "invalidUtf8";
    }
    // Reached only by a value outside the enumerators.
    return "invalidData";
}

ParseFailure::ParseFailure(ParseError e)
    : MurmeltideError(std::string("SentencePiece model: ") + toString(e)), error(e) {}

namespace {

// A cursor over bytes it does not own. `at` never passes `end`: each read checks what is left
// before it moves and throws ParseFailure if the data runs out.
struct Reader {
    const unsigned char* at;
    const unsigned char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - at); }

    // Each byte carries seven bits, lowest group first, and its top bit says that more follow. The
    // bytes AC 02 (hex) give 44 + 2 * 128 = 300.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            if (at == end)
                throw ParseFailure(ParseError::unexpectedEnd);
            const unsigned char byte = *at++;
            // Nine bytes have filled 63 bits, so only the lowest bit of the tenth fits. A tenth
            // byte that announces another one is refused.
            if (i == 9) {
                if (byte & 0x80)
                    throw ParseFailure(ParseError::invalidData);
                return value | (static_cast<std::uint64_t>(byte & 1) << 63);
            }
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80))
                return value;
        }
        return value;
    }

    // Compared against what is left, so a length near 2^64 cannot wrap past the end.
    std::string_view take(std::uint64_t n) {
        if (n > left())
            throw ParseFailure(ParseError::unexpectedEnd);
        // The view points into the input, so it is valid only as long as those bytes are;
        // parsePieces copies what it keeps.
        std::string_view out(reinterpret_cast<const char*>(at), static_cast<std::size_t>(n));
        at += n;
        return out;
    }
};

// Reads one message, handing each length-delimited and 32-bit field to `field`.
template <typename OnField>
void readMessage(std::string_view bytes, OnField field) {
    Reader r{reinterpret_cast<const unsigned char*>(bytes.data()),
             reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()};
    while (r.left() > 0) {
        // The low three bits are the wire type and the rest is the field number: key 10 means
        // field 1 of type 2.
        const std::uint64_t key = r.varint();
        const unsigned wireType = static_cast<unsigned>(key & 7);
        const std::uint64_t number = key >> 3;
        switch (wireType) {
            // Varint and 64-bit fields are read only to move past them; `field` never sees them.
            case 0:
                r.varint();
                break;
            case 1:
                r.take(8);
                break;
            case 2: {
                const std::uint64_t length = r.varint();
                field(number, wireType, r.take(length));
                break;
            }
            case 5:
                field(number, wireType, r.take(4));
                break;
            // The other wire types have no length to skip by, so the rest of the message could not
            // be followed.
            default:
                throw ParseFailure(ParseError::invalidData);
        }
    }
}

bool validUtf8(std::string_view s) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    // ICU's U8_NEXT works with 32-bit offsets, so `n` may be used only after this test.
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        // U8_NEXT sets a negative `c` for an ill-formed sequence.
        if (c < 0)
            return false;
    }
    return true;
}

}  // namespace

std::vector<Piece> parsePieces(std::string_view bytes) {
    std::vector<Piece> pieces;
    readMessage(bytes, [&](std::uint64_t number, unsigned wireType, std::string_view body) {
        // Other fields of the model are passed over. Each entry of field 1 adds a piece, even if
        // its text or score is missing, because skipping one would shift all later ids.
        if (number != 1 || wireType != 2)
            return;
        Piece piece;
        readMessage(body, [&](std::uint64_t n, unsigned type, std::string_view value) {
            if (n == 1 && type == 2) {
                if (!validUtf8(value))
                    throw ParseFailure(ParseError::invalidUtf8);
                piece.piece = std::string(value);
            } else if (n == 2 && type == 5) {
                const auto* b = reinterpret_cast<const unsigned char*>(value.data());
                // take(4) guarantees the four bytes. Building the number by shifts reads the
                // little-endian score correctly on any host.
                const std::uint32_t bits = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                           (std::uint32_t(b[2]) << 16) |
                                           (std::uint32_t(b[3]) << 24);
                std::memcpy(&piece.score, &bits, sizeof bits);
            }
        });
        pieces.push_back(std::move(piece));
    });
    return pieces;
}

}  // namespace SentencePieceProto

namespace {

// Byte offsets of the scalars of valid UTF-8 text, with its length at the end; ill-formed
// bytes count as one scalar each.
std::vector<std::size_t> scalarOffsets(std::string_view s) {
    std::vector<std::size_t> offsets;
    offsets.reserve(s.size() + 1);
    std::size_t i = 0;
    while (i < s.size()) {
        offsets.push_back(i);
        int32_t at = 0;
        // Four bytes is the longest UTF-8 sequence, so this window suffices and keeps the offset
        // small for a text of any size. "aé" gives the offsets 0, 1 and 3.
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - i));
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), at, n, c);
        i += static_cast<std::size_t>(at);
    }
    offsets.push_back(s.size());
    return offsets;
}

constexpr std::uint64_t kFnvOffset = 1469598103934665603ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// Works byte by byte, so extending the hash of "ab" by "c" equals hashing "abc" at once. segment
// relies on this to grow a candidate without starting again.
std::uint64_t extendHash(std::uint64_t h, std::string_view bytes) {
    for (unsigned char b : bytes)
        h = (h ^ b) * kFnvPrime;
    return h;
}

}  // namespace

// Probes forward from the hash's slot until the text matches or a free slot, marked by a negative
// id, ends the search. The loop needs a power-of-two size and at least one free slot, both ensured
// by the constructor. The bytes are compared too, since different texts can share a hash.
std::int32_t SentencePieceTokenizer::find(std::uint64_t hash, std::string_view bytes) const {
    if (slots_.empty())
        return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id < 0)
            return -1;
        if (slot.hash == hash && pieces_[static_cast<std::size_t>(slot.id)].piece == bytes)
            return slot.id;
    }
}

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelBytes)
    : pieces_(SentencePieceProto::parsePieces(modelBytes)) {
    pieceToId_.reserve(pieces_.size());
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        // If a text occurs twice, the later id wins; the earlier piece stays in `pieces_` so that
        // ids still match positions.
        pieceToId_[pieces_[id].piece] = static_cast<std::int32_t>(id);
        // Measured in scalars, the unit segment counts in; the one taken off is the closing
        // offset.
        maxPieceLength_ = std::max(maxPieceLength_, scalarOffsets(pieces_[id].piece).size() - 1);
    }
    // Leaves at least half the slots free, which keeps probes short: 100 texts get 256 slots.
    std::size_t capacity = 16;
    while (capacity < 2 * pieceToId_.size())
        capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (const auto& [text, id] : pieceToId_) {
        const std::uint64_t hash = extendHash(kFnvOffset, text);
        std::size_t i = static_cast<std::size_t>(hash) & (capacity - 1);
        while (slots_[i].id >= 0)
            i = (i + 1) & (capacity - 1);
        slots_[i] = Slot{hash, id};
    }
}

std::vector<std::int32_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty())
        return {};
    // The text gets a leading marker and each space becomes one, so "a b" is looked up as "▁a▁b".
    // The marker takes three bytes, hence the reserve for a text made only of spaces.
    std::string normalised = "\u2581";
    normalised.reserve(text.size() * 3 + 3);
    for (char c : text) {
        if (c == ' ')
            normalised += "\u2581";
        else
            normalised += c;
    }
    return segment(normalised);
}

std::vector<std::int32_t> SentencePieceTokenizer::segment(std::string_view text) const {
    const std::vector<std::size_t> at = scalarOffsets(text);
    const std::size_t n = at.size() - 1;
    if (n == 0)
        return {};
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    // `best[i]` is the highest score for the first i scalars, `pieceAt[i]` the last piece used to
    // get there and `from[i]` where that piece begins.
    std::vector<float> best(n + 1, minusInfinity);
    std::vector<std::int32_t> pieceAt(n + 1, -1);
    std::vector<std::size_t> from(n + 1, 0);
    best[0] = 0.0f;
    for (std::size_t start = 0; start < n; ++start) {
        // A position that no pieces reach cannot start one. Scores for `start` are final by now,
        // since pieces ending there began earlier.
        if (!std::isfinite(best[start]))
            continue;
        const std::size_t longest = std::min(maxPieceLength_, n - start);
        std::uint64_t hash = kFnvOffset;
        for (std::size_t length = 1; length <= longest; ++length) {
            const std::size_t end = start + length;
            hash = extendHash(hash, text.substr(at[end - 1], at[end] - at[end - 1]));
            const std::int32_t id = find(hash, text.substr(at[start], at[end] - at[start]));
            if (id < 0)
                continue;
            const float candidate = pieces_[static_cast<std::size_t>(id)].score + best[start];
            // The strict comparison keeps the first of two equal scores, which is the one with the
            // earlier start and so the longer last piece.
            if (candidate > best[end]) {
                best[end] = candidate;
                pieceAt[end] = id;
                from[end] = start;
            }
        }
    }
    std::vector<std::int32_t> ids;
    if (std::isfinite(best[n])) {
        // The walk goes from the end back to the start and collects ids in reverse, hence the
        // reversed copy.
        for (std::size_t end = n; end > 0; end = from[end])
            ids.push_back(pieceAt[end]);
        return {ids.rbegin(), ids.rend()};
    }
    // No chain of pieces covers the whole text, so each scalar is looked up alone. Scalars without
    // a piece are left out, and the result may be empty.
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view scalar = text.substr(at[i], at[i + 1] - at[i]);
        const std::int32_t id = find(extendHash(kFnvOffset, scalar), scalar);
        if (id >= 0)
            ids.push_back(id);
    }
    return ids;
}

}  // namespace murmeltide::tts
