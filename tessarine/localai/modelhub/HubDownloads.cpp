#include "localai/modelhub/HubDownloads.h"

#include "localai/modelhub/DownloadFailure.h"
#include "localai/ondevice/BoundaryErrors.h"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace tessarine::OnDevice {

void HubDownloads::downloadRecogniser(const std::filesystem::path& folder, const Progress& progress,
                                      std::stop_token stop) {
    try {
        // The engine's set: v3 with the library's default (8-bit) encoder.
        murmeltide::AsrModels::download(folder, false, murmeltide::AsrModelVersion::v3,
                                        murmeltide::ParakeetEncoderPrecision::int8,
                                        libraryProgress(progress), stop);
    } catch (const std::exception& error) {
        throw std::runtime_error(downloadFailureText(error));
    }
}

void HubDownloads::downloadVoiceActivity() {
    acrossBoundary([] { murmeltide::VadModels::download(); });
}

}  // namespace tessarine::OnDevice
