#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

namespace murmeltide::testing {

// A loopback address where nothing listens: a hub that is down.
inline std::string unreachableHub() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A loopback hub that the registry points at, a private folder, no token, no proxy, no real
// pauses between attempts (they are recorded instead).
class HubTest : public ::testing::Test {
protected:
    HubTest()
        : registry_("REGISTRY_URL", server.baseUrl()),
          model_("MODEL_REGISTRY_URL", std::nullopt),
          token1_("HF_TOKEN", std::nullopt),
          token2_("HUGGING_FACE_HUB_TOKEN", std::nullopt),
          token3_("HUGGINGFACEHUB_API_TOKEN", std::nullopt),
          noProxy_("no_proxy", "127.0.0.1,localhost") {
        previousSleeper_ = RetryPolicy::setSleeper(
            [this](double seconds, std::stop_token) { pauses.push_back(seconds); });
        ModelHub::setOfflineMode(false);
    }
    ~HubTest() override {
        RetryPolicy::setSleeper(previousSleeper_);
        ModelHub::setOfflineMode(false);
    }

    std::filesystem::path dir() const { return folder.path(); }

    static std::string content(std::size_t size, char seed = 'a') {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>(seed + (i % 23));
        return s;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file as a download would have left it: written, and recorded as the download's.
    static void writeAsDownloaded(const std::filesystem::path& folder, const std::string& relative,
                                  const std::string& text) {
        write(folder / relative, text);
        ModelHub::recordDownloadedFile(folder, relative);
    }

    // The resolve path of a file of a repository on the loopback hub.
    static std::string resolvePath(const std::string& repoId, const std::string& file) {
        return "/" + repoId + "/resolve/main/" + file;
    }
    static std::string treePath(const std::string& repoId, const std::string& folder = "") {
        return "/api/models/" + repoId + "/tree/main" + (folder.empty() ? "" : "/" + folder);
    }

    // Serves one file with a strong ETag and range support.
    void serveFile(const std::string& repoId, const std::string& file, const std::string& body,
                   const std::string& etag = "\"v1\"") {
        server.on(resolvePath(repoId, file), [body, etag](const HubRequest& r) {
            return LoopbackHubServer::file(r, body, etag);
        });
    }

    LoopbackHubServer server;
    TempFolder folder;
    std::vector<double> pauses;

private:
    ScopedEnv registry_;
    ScopedEnv model_;
    ScopedEnv token1_;
    ScopedEnv token2_;
    ScopedEnv token3_;
    ScopedEnv noProxy_;
    RetryPolicy::Sleeper previousSleeper_;
};

}  // namespace murmeltide::testing
