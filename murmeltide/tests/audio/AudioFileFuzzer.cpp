// libFuzzer target for the speech library's audio file reader: any bytes as an audio file (WAV,
// FLAC, MP3, M4A/AAC and Opus seeds, cut, flipped and truncated), decoded and brought to 16 kHz
// mono as a recording is before recognition. It must refuse the file with its own error or
// decode it, without reading past a buffer, and never open anything but the file itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "murmeltide/audio/AudioConverter.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

const fs::path& trackPath() {
    // Kept to the end of the process (no destructor), then removed with its folder.
    static const fs::path* path = [] {
        const fs::path folder =
            fs::temp_directory_path() / ("murmeltide-audio-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(trackPath().parent_path(), ignored);
        });
        return new fs::path(folder / "track");
    }();
    return *path;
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
        if (!file) std::abort();
    }
    static const AudioConverter converter;
    try {
        (void)converter.resampleAudioFile(trackPath());
    } catch (const AudioFileError&) {
    } catch (const AudioConverterError&) {
    }
    return 0;
}
