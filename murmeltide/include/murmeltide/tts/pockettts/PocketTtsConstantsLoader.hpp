#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

namespace murmeltide::tts::pockettts {

// A language pack's fixed tensors and tokenizer, from its "constants_bin" folder.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1024
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values when the pack has them
};

// A voice's prefilled self-attention caches, one entry per transformer layer.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // [2, 1, T, 16, 64], keys then values
        std::int64_t offset = 0;
        bool operator==(const LayerCache&) const = default;
    };
    std::vector<LayerCache> layers;
    std::int64_t cacheSeqLen = 0;  // T
    bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

// A built-in voice (a cache snapshot, no prompt) or a cloned one (prompt rows, no snapshot).
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength rows of 1024
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

namespace PocketTtsConstantsLoader {

// The cases carry only their payloads; what() joins them into one readable line.
class LoadError : public MurmeltideError {
public:
    enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(std::string what) {
        return {Kind::fileNotFound, std::move(what)};
    }
    static LoadError invalidSize(std::string what, std::int64_t expected, std::int64_t actual) {
        return {Kind::invalidSize, std::move(what), expected, actual};
    }
    static LoadError malformed(std::string message) {
        return {Kind::malformed, std::move(message)};
    }
    static LoadError tokenizerLoadFailed(std::string description) {
        return {Kind::tokenizerLoadFailed, std::move(description)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    // Only meaningful for invalidSize.
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }

private:
    LoadError(Kind kind, std::string payload, std::int64_t expected = 0, std::int64_t actual = 0);
    Kind kind_;
    std::string payload_;
    std::int64_t expected_;
    std::int64_t actual_;
};

struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;  // from the start of the file
    std::int64_t byteCount = 0;
};

// Reads "constants_bin" below the language root afresh on every call. Throws LoadError, or
// FileError for a file that cannot be read.
PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);

// The voice's safetensors file in "constants_bin"; the name keeps only its letters, numbers
// and "_". Throws like load().
PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageRoot);

// Letters, numbers (by Unicode property) and "_" of a UTF-8 name, in order.
std::string sanitizeVoiceName(std::string_view name);

// Header validation on a whole file's bytes; `name` begins every message.
std::map<std::string, SafetensorsTensor> readSafetensorsHeader(std::string_view bytes,
                                                               std::string_view name);
// The layers and T of a voice file already in memory.
PocketTtsVoiceCacheSnapshot readVoiceLayers(std::string_view bytes, std::string_view name);

}  // namespace PocketTtsConstantsLoader

}  // namespace murmeltide::tts::pockettts
