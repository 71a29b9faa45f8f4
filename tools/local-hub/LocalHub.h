#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HubRepository.hpp"
#include "LoopbackHubServer.hpp"

namespace tessarine::localhub {

struct Options {
    // An extra file of this many megabytes (MiB) among the encoder's weights, downloaded like
    // the rest, so that a download of realistic size can be measured.
    std::int64_t padMegabytes = 0;
    // A public model hub that serves the publishers' own checkpoints (https://huggingface.co):
    // the recogniser's and the voice-activity sets are then not stood in for, so the application
    // converts the publishers' own, and every path without a route of its own is sent there.
    std::string upstream;
};

struct ServedFile {
    std::string repoId;
    std::string path;  // inside the repository
    std::string url;   // where the hub serves it
    std::uint64_t size = 0;
};

// A loopback model hub holding the recogniser's v3 model set, the voice-activity model, the
// sets of the streaming and file recognisers and the synthesis engines (murmeltide-cli's),
// generated at start into a private temporary folder that goes with the object; with an upstream,
// the recogniser's and voice-activity sets come from there.
class LocalHub {
public:
    static std::unique_ptr<LocalHub> start(const Options& options = {});
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    std::string baseUrl() const { return server_.baseUrl(); }
    const std::vector<ServedFile>& files() const { return files_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    LocalHub() = default;
    void serve(const std::string& repoId, const std::filesystem::path& repositoryFolder);

    // Declared first, removed last: the server stops before its files go.
    murmeltide::testing::TempFolder temporary_;
    std::filesystem::path folder_ = temporary_.path();
    murmeltide::testing::LoopbackHubServer server_;
    std::vector<std::unique_ptr<murmeltide::testing::HubRepository>> repositories_;
    std::vector<ServedFile> files_;
};

}  // namespace tessarine::localhub
