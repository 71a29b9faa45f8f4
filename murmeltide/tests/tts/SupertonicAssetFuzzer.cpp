// libFuzzer target for the Supertonic-3 engine's files: the first byte picks "tts.json", the
// character indexer or a voice style, the rest is the file. A malformed file fails with the
// engine's own error only; what loads keeps its promises (positive geometry that fits, the
// dimensions a style must have) and the text processor runs on any indexer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "murmeltide/tts/supertonic/Supertonic3.hpp"
#include "murmeltide/tts/supertonic/Supertonic3UnicodeProcessor.hpp"

using namespace murmeltide::tts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0: {
                const Supertonic3Config c = Supertonic3Config::decode(bytes);
                if (c.ae.sampleRate <= 0 || c.samplesPerFrame() <= 0 || c.latentChannels() <= 0 ||
                    c.samplesPerFrame() > INT32_MAX || c.latentChannels() > INT32_MAX)
                    std::abort();
                break;
            }
            case 1: {
                const Supertonic3UnicodeProcessor processor(
                    Supertonic3UnicodeProcessor::decodeIndexer(bytes));
                const auto batch =
                    processor.process({"Hi \xF0\x9F\x98\x80 \xC3\xA9\xE2\x80\xA6"}, {"en"});
                if (batch.textIds.size() != 1 || batch.textIds[0].size() != 128)
                    std::abort();
                break;
            }
            default: {
                const Supertonic3VoiceStyle style =
                    Supertonic3VoiceStyle::decode(bytes, "fuzz.json");
                if (style.ttlDims != std::vector<std::int64_t>{1, 50, 256} ||
                    style.dpDims != std::vector<std::int64_t>{1, 8, 16} || style.name != "fuzz")
                    std::abort();
            }
        }
    } catch (const Supertonic3Error&) {
    }
    return 0;
}
