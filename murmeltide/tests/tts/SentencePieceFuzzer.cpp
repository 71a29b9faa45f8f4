// libFuzzer target for SentencePiece model files: any bytes as the file, then a short text
// through the vocabulary when it loads. A malformed file fails with the reader's error only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        murmeltide::tts::SentencePieceTokenizer tokenizer(bytes);
        (void)tokenizer.encode("hello world \xE2\x96\x81 \xFF");
    } catch (const murmeltide::tts::SentencePieceProto::ParseFailure&) {
        // The model is refused with its reason.
    }
    return 0;
}
