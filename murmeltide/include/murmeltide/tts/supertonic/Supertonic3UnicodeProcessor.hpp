#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murmeltide::tts {

// Text to the character ids and mask the Supertonic-3 models read, and the chunker that cuts a
// long text into pieces one pass of the models can hold.
class Supertonic3UnicodeProcessor {
public:
    struct Batch {
        // One row of 128 ids per text; 0 past the text, -1 for a character the table lacks.
        std::vector<std::vector<std::int64_t>> textIds;
        // One entry per text holding a single row of 128 floats (1 on the text, 0 after).
        std::vector<std::vector<std::vector<float>>> textMask;
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer)
        : indexer_(std::move(indexer)) {}

    // "unicode_indexer.json": a JSON array of integers and nothing else. Throws
    // Supertonic3Error (unicodeIndexerLoadFailed) saying what is wrong.
    static std::vector<std::int64_t> decodeIndexer(const std::string& json);

    // Throws unsupportedLanguage for the first code outside the 32; nothing is returned then.
    Batch process(const std::vector<std::string>& texts,
                  const std::vector<std::string>& languages) const;
    // Normalised text wrapped in "<code>" and "</code>".
    static std::string preprocess(const std::string& text, const std::string& language);
    static std::vector<std::vector<std::vector<float>>> makeTextMask(
        const std::vector<std::int64_t>& lengths, std::int64_t maxLength);
    // Paragraphs, then sentences, clauses and words, each chunk at most `maxLength` characters
    // (a single longer word stays whole).
    static std::vector<std::string> chunkText(const std::string& text, std::int64_t maxLength);

    const std::vector<std::int64_t>& indexer() const noexcept { return indexer_; }

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace murmeltide::tts
