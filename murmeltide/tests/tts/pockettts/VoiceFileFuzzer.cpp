// libFuzzer target for cloned-voice files: any bytes as the file. A file is a whole number of
// 1024-float rows, at most 125, or it is refused with the reader's message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"

using namespace murmeltide::tts::pockettts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto voice = PocketTtsVoiceCloner::voiceFromBytes(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
        if (voice.promptLength < 1 || voice.promptLength > 125 ||
            voice.audioPrompt.size() != std::size_t(voice.promptLength) * 1024)
            std::abort();
    } catch (const PocketTTSError&) {
        // Refused with its reason.
    }
    return 0;
}
