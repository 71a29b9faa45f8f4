#pragma once

// The conversion tests' fixture: a loopback package index speaking PyPI's JSON API that serves a
// wheel shaped like the Silero VAD authors' (their weights file with seeded random weights of the
// real shapes), and murmeltide-cli run with its caches in the test's own folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

using testing::HubReply;
using testing::HubRequest;

inline constexpr const char* kWheelPath = "/packages/ab/cd/silero_vad-9.9-py3-none-any.whl";
inline constexpr const char* kIndexPath = "/pypi/silero-vad/json";

inline std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sha256(const fs::path& file) {
    const testing::ToolOutcome r =
        testing::runTool("/usr/bin/sha256sum", {file.string()}, file.parent_path());
    return r.out.substr(0, 64);
}

class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        wheel_ = work() / "silero_vad-9.9-py3-none-any.whl";
        ASSERT_EQ(python({"wheel", wheel_.string()}).status, 0);
        digest_ = sha256(wheel_);
        index_.on(kWheelPath, [this](const HubRequest& request) {
            return testing::LoopbackHubServer::fileOnDisk(request, wheel_, "\"w1\"");
        });
        // Relative, as a mirror of the index answers: resolved against the answer's address.
        index_.on(kIndexPath, [this](const HubRequest&) {
            return testing::LoopbackHubServer::json(
                R"({"info": {"version": "9.9"}, "urls": [
                  {"filename": "silero_vad-9.9.tar.gz", "packagetype": "sdist",
                   "url": "../../nothing.tar.gz", "digests": {"sha256": ")" +
                digest_ + R"("}},
                  {"filename": "silero_vad-9.9-py3-none-any.whl", "packagetype": "bdist_wheel",
                   "url": "../../packages/ab/cd/silero_vad-9.9-py3-none-any.whl",
                   "digests": {"sha256": ")" +
                announced_ + R"("}}]})");
        });
        announced_ = digest_;
    }

    fs::path work() const { return work_.path(); }
    fs::path models() const { return work() / "models"; }
    fs::path cache() const { return work() / "cache"; }

    testing::ToolOutcome python(const std::vector<std::string>& args) {
        std::vector<std::string> line{VAD_CHECKPOINTS};
        line.insert(line.end(), args.begin(), args.end());
        return testing::runTool("/usr/bin/python3", line, work());
    }

    // The tool with its caches in the test's folder and the loopback index.
    testing::ToolOutcome tool(const std::vector<std::string>& args) {
        std::vector<std::string> line{"HOME=" + work().string(),
                                      "XDG_CACHE_HOME=" + cache().string(),
                                      "MURMELTIDE_PACKAGE_INDEX_URL=" + index_.baseUrl(),
                                      "REGISTRY_URL=http://127.0.0.1:9", MURMELTIDE_CLI};
        line.insert(line.end(), args.begin(), args.end());
        return testing::runTool("/usr/bin/env", line, work());
    }

    fs::path silence() {
        const fs::path file = work() / "silence.wav";
        const auto bytes = AudioWAV::data(std::vector<float>(16000, 0.0f), 16000, false);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    testing::TempFolder work_;
    testing::LoopbackHubServer index_;
    fs::path wheel_;
    std::string digest_, announced_;
};

}  // namespace murmeltide
