// libFuzzer target for the Sortformer model's five geometry values: the bytes split at '\n' into
// up to five values for the five keys. Nothing may escape, and an accepted geometry reads back
// the same from its printed values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "murmeltide/diarization/sortformer/SortformerModels.hpp"

using namespace murmeltide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* keys[] = {"chunk_len", "chunk_left_context", "chunk_right_context",
                                 "fifo_len", "spkcache_len"};
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::map<std::string, std::string> metadata;
    std::string line;
    for (const char* key : keys)
        if (std::getline(lines, line))
            metadata[key] = line;
    const auto parsed = SortformerModels::parseEmbeddedConfig(metadata);
    if (!parsed)
        return 0;
    // Printed back and parsed again, an accepted geometry is the same geometry.
    const std::map<std::string, std::string> printed = {
        {keys[0], std::to_string(parsed->chunkLen)},
        {keys[1], std::to_string(parsed->chunkLeftContext)},
        {keys[2], std::to_string(parsed->chunkRightContext)},
        {keys[3], std::to_string(parsed->fifoLen)},
        {keys[4], std::to_string(parsed->spkcacheLen)}};
    if (SortformerModels::parseEmbeddedConfig(printed) != parsed)
        std::abort();
    return 0;
}
