// libFuzzer target for "plda-parameters.json": any bytes as the file's text. Only the stage's
// own error may escape, and every value read is one of the file's floats.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"

using namespace murmeltide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto psi = OfflineDiarizerModels::parsePldaPsi(text);
        if (psi.empty() || psi.size() > size)
            std::abort();
    } catch (const OfflineDiarizationError&) {
    }
    return 0;
}
