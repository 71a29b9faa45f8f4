/*
 * Serves generated speech and voice-activity models over a loopback server, with a gate that can
 * hold answers back. The model sets are written to disk once per program and shared by the hubs,
 * while a hub has its own server, repositories and gate. serve registers files as routes; the
 * server's threads then answer them, passing through the gate where the options ask for it. A test
 * waits until an answer is held, acts, and opens the gate, all under the gate's one mutex.
 */
#include "GeneratedModelHub.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "TinyModels.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace tessarine::testing {

using murmeltide::testing::HubReply;
using murmeltide::testing::HubRequest;
using murmeltide::testing::LoopbackHubServer;

namespace {

constexpr auto holdLimit = std::chrono::minutes(1);

// Written once for the whole program: the models are compiled from TorchScript source.
const fs::path& generatedSet() {
    static const murmeltide::testing::TempFolder folder;
    // Initialised on first use, once even when several threads arrive together. The folder is
    // declared before the set, so it exists when the set is written into it.
    static const fs::path set = murmeltide::testing::writeTdtModelSet(
        folder.path(), murmeltide::testing::tdtFixtureFor(
                           murmeltide::repo::folderName(murmeltide::Repo::parakeetV3)));
    return set;
}

// The voice-activity model's repository as the library fetches it, written once.
const fs::path& generatedVoiceActivity() {
    static const murmeltide::testing::TempFolder folder;
    static const fs::path repository = [] {
        murmeltide::testing::writeVadModel(folder.path());
        return fs::path(folder.path()) / murmeltide::repo::folderName(murmeltide::Repo::vad);
    }();
    return repository;
}

// Gives paths relative to the folder with forward slashes, as the routes need them. Directory
// iteration has no fixed order, so sorting keeps the publishing order the same between runs.
std::vector<std::string> filesOf(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            paths.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Bytes that no check of the library takes for an error page.
std::string padding(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The bytes run 0, 131, 11, 142 and repeat after 251, as 251 is prime.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}

}  // namespace

HubGate::End HubGate::hold(const HubRequest& request) {
    std::unique_lock lock(mutex_);
    // This counts arrivals and never goes down, so waitUntilHeld also counts answers that have
    // already left.
    ++held_;
    changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + holdLimit;
    End end = End::Released;
    // A hang-up raises no event here: look again every few milliseconds.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return released_; })) {
        if (request.clientHungUp()) {
            end = End::ClientHungUp;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            end = End::GaveUp;
            break;
        }
    }
    ends_.push_back(end);
    return end;
}

void HubGate::release() {
    std::lock_guard lock(mutex_);
    // Nothing sets this back: once opened, the gate stays open for later requests.
    released_ = true;
    changed_.notify_all();
}

bool HubGate::waitUntilHeld(int n) {
    std::unique_lock lock(mutex_);
    // Gives false if fewer than n answers arrive within 30 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ >= n; });
}

int HubGate::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::vector<HubGate::End> HubGate::ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
}

const std::string GeneratedModelHub::repoId =
    murmeltide::repo::remotePath(murmeltide::Repo::parakeetV3);

GeneratedModelHub::GeneratedModelHub() = default;

GeneratedModelHub::~GeneratedModelHub() {
    gate.release();
}

void GeneratedModelHub::serve(const HubOptions& options) {
    const fs::path& set = generatedSet();
    repository_ = std::make_unique<murmeltide::testing::HubRepository>(server, repoId);
    for (const std::string& path : filesOf(set)) {
        if (options.leaveOut && options.leaveOut(path))
            continue;
        // A held manifest is added like other files, so it appears in the listing; the route below
        // concerns its content. The handler runs later on a connection thread and so keeps its own
        // copy of the path. It answers with the file however the wait ended.
        repository_->addFile(path, set / path);
        if (options.holdManifests && fs::path(path).filename() == "manifest.json") {
            server.on("/" + repoId + "/resolve/main/" + path,
                      [this, file = set / path](const HubRequest& r) {
                          gate.hold(r);
                          return LoopbackHubServer::fileOnDisk(
                              r, file, "\"" + std::to_string(fs::file_size(file)) + "\"");
                      });
        }
    }
    if (options.paddingBytes > 0)
        repository_->add("Encoder.mlmodelc/weights/weight.bin", padding(options.paddingBytes));
    // The recogniser's download fetches the voice-activity model with it.
    voiceActivity_ = std::make_unique<murmeltide::testing::HubRepository>(
        server, murmeltide::repo::remotePath(murmeltide::Repo::vad));
    voiceActivity_->addFolder(generatedVoiceActivity());
}

const fs::path& GeneratedModelHub::setFolder() {
    return generatedSet();
}

std::string GeneratedModelHub::listingPath(const std::string& folder) {
    // For the folder "Encoder.mlmodelc" the route ends in "/tree/main/Encoder.mlmodelc"; without a
    // folder it ends in "/tree/main".
    return "/api/models/" + repoId + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

}  // namespace tessarine::testing
