// libFuzzer target for the Kokoro engine's files: the first byte picks "vocab.json" or a voice
// pack, the rest is the file. A malformed file fails with KokoroAneError only; a loaded vocabulary
// encodes a mixed phoneme string, a loaded pack gives two halves of 128 values for any length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/kokoro/KokoroAneModelStore.hpp"

using namespace murmeltide::tts;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const fs::path file = tessarine::fuzz::scratchFolder() / "asset";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
    try {
        if (data[0] % 2 == 0) {
            const KokoroAneVocab vocab = KokoroAneVocab::load(file);
            if (vocab.encode("ab\xCC\x81😀 .").size() < 2)
                std::abort();
        } else {
            const KokoroAneVoicePack pack = KokoroAneVoicePack::fromFile(file);
            for (long long n : {-1LL, 0LL, 255LL, 510LL, 1LL << 40}) {
                const auto [prosody, timbre] = pack.styleVectors(n);
                if (prosody.size() != 128 || timbre.size() != 128)
                    std::abort();
            }
        }
    } catch (const KokoroAneError&) {
    } catch (const murmeltide::FileError&) {  // not JSON: the file's own error
    }
    return 0;
}
