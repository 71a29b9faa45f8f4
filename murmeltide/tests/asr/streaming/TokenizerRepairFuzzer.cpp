// libFuzzer target for the reader that decides whether a cached multilingual tokenizer.json
// needs fetching again: any bytes as the file's text, the blank id from the first bytes. It
// never throws; its answer is true only when some id other than the blank maps to "<blank>".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t blank = 13087;
    if (size >= 2) {
        blank = (std::int64_t{data[0]} << 8) | data[1];
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool duplicate =
        murmeltide::SharedNemotronMultilingualModels::tokenizerTextHasDuplicateBlank(text, blank);
    // Without the piece anywhere there is nothing to repair.
    if (duplicate && text.find("<blank>") == std::string::npos) {
        std::fprintf(stderr, "a duplicate blank without a blank piece\n");
        std::abort();
    }
    return 0;
}
