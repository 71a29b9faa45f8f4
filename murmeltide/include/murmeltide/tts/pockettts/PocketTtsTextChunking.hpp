#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

// One piece of text conditioned into the model afresh.
struct TextChunk {
    std::string text;  // as cut, not yet prepared
    // A later piece of a sentence that had to be cut: it does not begin a sentence.
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
};

struct PreparedChunk {
    std::string text;
    int framesAfterEos = 1;  // 1, or 3 for very short chunks
};

// Sentences first, then clauses, then words, each chunk within maxTokens where a word allows.
// Never empty: an empty text is one empty chunk.
std::vector<TextChunk> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                 int maxTokens, PocketTtsLanguage language);
PreparedChunk prepareChunkText(std::string_view text, bool isMidSentence,
                               PocketTtsLanguage language);
// Rows of 1024; ids outside the table are clamped to it with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                            const std::vector<float>& table);
// The most generation steps a chunk may take: (words + 2) × 12.5, truncated.
int frameBudget(std::string_view text);
// The text without white space and line breaks at either end.
std::string trimWhitespaceAndNewlines(std::string_view text);

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitClauses(std::string_view text);
std::vector<std::string> splitLongSentence(std::string_view sentence,
                                           const SentencePieceTokenizer& tokenizer, int maxTokens);
std::vector<std::string> splitByWords(std::string_view text,
                                      const SentencePieceTokenizer& tokenizer, int maxTokens);
int tokenCount(std::string_view text, const SentencePieceTokenizer& tokenizer);

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
