// The recogniser's model download from the local model hub, a set padded to some 500 MB, beside
// the curl command-line tool fetching the same files from the same server in the same run.
// Manual time: the library's download; counters in seconds and as its ratio to curl.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "LocalHub.h"
#include "murmeltide/asr/AsrModels.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using murmeltide::AsrModels;

constexpr std::int64_t kPadMegabytes = 500;

const tessarine::localhub::LocalHub& hub() {
    static const auto shared = [] {
        auto started = tessarine::localhub::LocalHub::start({.padMegabytes = kPadMegabytes});
        ::setenv("REGISTRY_URL", started->baseUrl().c_str(), 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        return started;
    }();
    return *shared;
}

template <typename F>
double wallSeconds(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One curl process for the whole set, every file written where the library puts it.
void curlFetch(const fs::path& folder) {
    std::vector<std::string> args = {"curl",      "--silent", "--fail",
                                     "--noproxy", "*",        "--create-dirs"};
    for (const auto& file : hub().files()) {
        if (file.repoId != murmeltide::repo::remotePath(murmeltide::Repo::parakeetV3))
            continue;
        args.insert(args.end(), {"--output", (folder / file.path).string(), file.url});
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start curl");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed");
}

void BM_DownloadBesideCurl(benchmark::State& state) {
    const fs::path root =
        fs::temp_directory_path() / ("bench-model-download-" + std::to_string(::getpid()));
    std::uint64_t bytes = 0;
    for (const auto& file : hub().files())
        bytes += file.repoId == murmeltide::repo::remotePath(murmeltide::Repo::parakeetV3)
                     ? file.size
                     : 0;
    double library = 0, curl = 0;
    bool curlFirst = false;
    for (auto _ : state) {
        fs::remove_all(root);
        // Turn about, so neither side always writes while the other's pages go to disk.
        curlFirst = !curlFirst;
        if (curlFirst)
            curl += wallSeconds([&] { curlFetch(root / "curl"); });
        const fs::path target = root / "LocalModels" / "parakeet-tdt-0.6b-v3";
        const double seconds = wallSeconds([&] { AsrModels::download(target); });
        if (!curlFirst)
            curl += wallSeconds([&] { curlFetch(root / "curl"); });
        if (!AsrModels::modelsExist(target)) {
            state.SkipWithError("the download left the set incomplete");
            break;
        }
        library += seconds;
        state.SetIterationTime(seconds);
    }
    fs::remove_all(root);
    const double n = double(state.iterations());
    state.counters["set_MB"] = double(bytes) / 1e6;
    state.counters["library_s"] = library / n;
    state.counters["curl_s"] = curl / n;
    state.counters["library_to_curl"] = library / curl;
}
BENCHMARK(BM_DownloadBesideCurl)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
