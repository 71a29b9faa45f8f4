// libFuzzer target for a Nemotron set's metadata.json, read by the English and the multilingual
// reader: any bytes as the file's text. Invalid JSON is refused with the library's FileError, JSON
// other than an object with the reader's format error; every other value falls back per key.
// Nothing else may escape, crash or overflow (numbers beyond 64 bits, fractions, huge arrays).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/common/FileAccess.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto english = murmeltide::NemotronStreamingConfig::fromJson(text);
        const auto multi = murmeltide::NemotronMultilingualStreamingConfig::fromJson(text);
        // Both readers see the same object: a field read as a whole number by one is read the
        // same by the other.
        if (english.sampleRate != multi.sampleRate ||
            english.cacheTimeShape != multi.cacheTimeShape) {
            std::fprintf(stderr, "the readers disagree on a shared field\n");
            std::abort();
        }
        (void)multi.promptId(text.substr(0, 8));
    } catch (const murmeltide::FileError&) {
    } catch (const murmeltide::ASRError&) {
    }
    return 0;
}
