// libFuzzer target for the vocabulary file of a model folder: any bytes as the file's text.
// Invalid JSON is refused with the library's FileError, any other shape gives no vocabulary;
// nothing else may escape, crash or overflow (ids beyond 64 bits, signs, leading zeros).

#include <cstddef>
#include <cstdint>
#include <string>

#include "VocabularyFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)murmeltide::detail::parseVocabulary(text);
    } catch (const murmeltide::FileError&) {
        // Not JSON: the loader reports the file as unreadable.
    }
    return 0;
}
