// libFuzzer target for the speech library's audio file reader: any bytes as an audio file (WAV,
// FLAC, MP3, M4A/AAC and Opus seeds, cut, flipped and truncated), decoded and brought to 16 kHz
// mono as a recording is before recognition. It must refuse the file with its own error or
// decode it, without reading past a buffer, and never open anything but the file itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/log.h>
}

#include "SanitizerOptions.h"
#include "ScratchFolder.h"
#include "murmeltide/audio/AudioConverter.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

const fs::path& trackPath() {
    static const fs::path path = tessarine::fuzz::scratchFolder() / "track";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoders describe every broken packet; a run would drown in it.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(trackPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!file)
            std::abort();
    }
    static const AudioConverter converter;
    try {
        (void)converter.resampleAudioFile(trackPath());
    } catch (const AudioFileError&) {
    } catch (const AudioConverterError&) {
    }
    return 0;
}
