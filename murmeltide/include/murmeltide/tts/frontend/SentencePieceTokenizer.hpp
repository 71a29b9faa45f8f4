#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// The vocabulary part of a SentencePiece model file (protocol-buffer wire format), read without
// a protocol-buffer library.
namespace SentencePieceProto {

struct Piece {
    std::string piece;  // UTF-8
    float score = 0.0f;
    bool operator==(const Piece&) const = default;
};

enum class ParseError { invalidData, unexpectedEnd, invalidUtf8 };
const char* toString(ParseError error);

struct ParseFailure : MurmeltideError {
    explicit ParseFailure(ParseError e);
    ParseError error;
};

// The pieces of a model file in id order. Throws ParseFailure.
std::vector<Piece> parsePieces(std::string_view bytes);

}  // namespace SentencePieceProto

// Unigram tokenizer over a SentencePiece vocabulary: the best-scoring segmentation, or one
// id per scalar for a text the pieces cannot cover. Immutable once built.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseFailure.
    explicit SentencePieceTokenizer(std::string_view modelBytes);

    // Spaces (U+0020) become U+2581, with one U+2581 in front, then segment().
    std::vector<std::int32_t> encode(std::string_view text) const;
    // Text already normalised the way encode() does it.
    std::vector<std::int32_t> segment(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    const std::unordered_map<std::string, std::int32_t>& pieceToId() const { return pieceToId_; }
    std::size_t maxPieceLength() const { return maxPieceLength_; }

private:
    // pieceToId again as an open-addressing table keyed by a hash that segment() extends one
    // scalar at a time, so that a (start, length) look-up neither copies nor rehashes the piece.
    struct Slot {
        std::uint64_t hash = 0;
        std::int32_t id = -1;
    };
    std::int32_t find(std::uint64_t hash, std::string_view bytes) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, std::int32_t> pieceToId_;
    std::size_t maxPieceLength_ = 0;
    std::vector<Slot> slots_;
};

}  // namespace murmeltide::tts
