// libFuzzer target for voice files: any bytes as a safetensors file. A broken file fails with
// the reader's LoadError only, and every tensor it accepts lies inside the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace Loader = murmeltide::tts::pockettts::PocketTtsConstantsLoader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& [key, tensor] : Loader::readSafetensorsHeader(bytes, "fuzz"))
            if (tensor.byteOffset < 0 || tensor.byteCount < 0 ||
                std::uint64_t(tensor.byteOffset) + std::uint64_t(tensor.byteCount) > size)
                std::abort();
        (void)Loader::readVoiceLayers(bytes, "fuzz");
    } catch (const Loader::LoadError&) {
        // Refused with its reason.
    }
    return 0;
}
