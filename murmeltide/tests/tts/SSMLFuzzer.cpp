// libFuzzer target for text handed to the synthesis front end: any bytes through the SSML
// processor, the English normaliser and the chunker. Nothing may throw, crash or overflow, and
// no chunk may exceed its limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/SSMLProcessor.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace murmeltide::tts;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SSMLProcessingResult result = SSMLProcessor::process(text);
    (void)SSMLTagParser::parse(text);
    const std::string normalised = EnglishTextNormalizer::normalize(result.text);
    const long long limit = 1 + static_cast<long long>(size % 17);
    // A chunk of no more bytes than the limit holds no more characters; only longer ones are
    // split into characters (a fifth of a run when every chunk was).
    for (const std::string& chunk : splitTextIntoChunks(normalised, limit, chunkBreakCharacters()))
        if (chunk.empty() || (chunk.size() > static_cast<std::size_t>(limit) &&
                              graphemeClusters(chunk).size() > static_cast<std::size_t>(limit)))
            std::abort();
    return 0;
}
