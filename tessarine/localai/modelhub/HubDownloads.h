#pragma once

// The module's transfers: the speech library's download of the recogniser's set and of the
// voice-activity model, by its hub client alone, behind the application's seam.

#include "localai/OnDeviceEngine.h"

namespace tessarine::OnDevice {

class HubDownloads final : public Downloads {
public:
    void downloadRecogniser(const std::filesystem::path& folder, const DownloadProgress& progress,
                            std::stop_token stop) override;
    std::int64_t keptRecogniserBytes(const std::filesystem::path& folder) const override;
    void removeRecogniserCheckpoint() override;
    bool convertsRecogniser() const override;
    void downloadVoiceActivity() override;
    void makeLanguageModel(const std::string& repository, const std::string& precision,
                           const std::filesystem::path& folder,
                           const std::function<void(double)>& progress,
                           std::stop_token stop) override;
    std::int64_t languageModelDownloadBytes(const std::string& repository,
                                            std::stop_token stop) override;
    void removeLanguageModelCheckpoint(const std::string& repository) override;
};

}  // namespace tessarine::OnDevice
