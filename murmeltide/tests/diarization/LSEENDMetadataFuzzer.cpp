// libFuzzer target for the LS-EEND model's "config" metadata text: any bytes. Only the family's
// own error may escape, and accepted metadata has sizes its arithmetic can use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "murmeltide/diarization/lseend/LSEENDMetadata.hpp"

using namespace murmeltide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto m = LSEENDMetadata::decode(text);
        if (m.chunkSize < 1 || m.subsampling < 1 || m.headDim() < 1 || m.featureFrames() < 1 ||
            !(m.frameDurationSeconds > 0))
            std::abort();
        if (!(LSEENDMetadata::decode(m.encode()) == m))
            std::abort();
    } catch (const LSEENDError&) {
    }
    return 0;
}
