// murmeltide-cli against a loopback hub that serves a publisher's checkpoint as the public hub
// does (the large file listed with its LFS sha256, downloaded without an ETag or Last-Modified):
// a run stopped mid-transfer leaves its partial, and the next run, another process, asks only
// for the rest; and transcribe and vad, when the hub refuses their sets, name the convert
// command that makes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HubRepository.hpp"
#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

constexpr const char* kRepository = "nvidia/parakeet-tdt-0.6b-v3";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

class ToolFetch : public ::testing::Test {
protected:
    ToolFetch() : repo_(hub_, kRepository) {
        repo_.add("config.json", R"({"model_type": "parakeet"})");
        repo_.add("processor_config.json", R"({"feature_extractor": {}})");
        repo_.add("tokenizer.json", R"({"model": {}})");
        repo_.addLarge("model.safetensors", weights_);
        repo_.setCommit("6d590f77a1d3b2c4");
    }

    fs::path work() const { return work_.path(); }
    fs::path cached() const {
        return work() / "cache/murmeltide/checkpoints" / kRepository / "model.safetensors";
    }
    fs::path partial() const { return fs::path(cached().string() + ".partial"); }

    std::vector<std::string> line(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"HOME=" + work().string(),
                                     "XDG_CACHE_HOME=" + (work() / "cache").string(),
                                     "XDG_DATA_HOME=" + (work() / "data").string(),
                                     "REGISTRY_URL=" + hub_.baseUrl(),
                                     "no_proxy=127.0.0.1,localhost",
                                     MURMELTIDE_CLI};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    testing::ToolOutcome tool(const std::vector<std::string>& args) {
        return testing::runTool("/usr/bin/env", line(args), work());
    }

    testing::TempFolder work_;
    testing::LoopbackHubServer hub_;
    testing::HubRepository repo_;
    const std::string weights_ = randomBytes(1 << 20);
};

TEST_F(ToolFetch, ARunStoppedMidTransferLeavesItsPartialAndTheNextAsksOnlyForTheRest) {
    // The first answer stops after 300,000 bytes and the hub stalls there, until the run is
    // ended from outside, as a user ends a run that hangs.
    constexpr std::size_t kArrived = 300000;
    std::mutex turn;
    std::condition_variable released;
    bool stalled = false, over = false;
    repo_.cutTransfers("model.safetensors", kArrived, 1, [&] {
        std::unique_lock lock(turn);
        stalled = true;
        released.notify_all();
        released.wait_for(lock, std::chrono::seconds(20), [&] { return over; });
    });

    std::vector<std::string> args = line({"convert", kRepository, "--models", "models"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/env", nullptr, nullptr, argv.data(), environ), 0);
    {
        std::unique_lock lock(turn);
        ASSERT_TRUE(released.wait_for(lock, std::chrono::seconds(20), [&] { return stalled; }));
    }
    // The bytes are on their way to the file; the run is ended once they are all in it.
    std::error_code ec;
    for (int i = 0; i < 400 && (fs::file_size(partial(), ec) < kArrived || ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    {
        const std::lock_guard lock(turn);
        over = true;
    }
    released.notify_all();
    ASSERT_EQ(fs::file_size(partial(), ec), kArrived) << "what arrived is kept";

    const std::uint64_t before = repo_.bytesSent("model.safetensors");
    const auto second = tool({"convert", kRepository, "--models", "models"});
    // The bytes are no checkpoint, so the converter refuses them; the fetch before it is whole.
    EXPECT_EQ(slurp(cached()), weights_) << second.err;
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(repo_.bytesSent("model.safetensors") - before, weights_.size() - kArrived);
    const auto requests = hub_.requests();
    ASSERT_FALSE(requests.empty());
    std::vector<std::string> ranges;
    for (const auto& r : requests)
        if (r.path.ends_with("model.safetensors"))
            ranges.push_back(r.header("Range").value_or(""));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=300000-"}));
}

// Once the set is made the tool removes the checkpoint it fetched (the files, their note; a file
// of the user's beside them stays), unless --keep-checkpoint keeps it for another conversion. A
// converter of the converter's command line stands in for the real one, which would refuse
// these bytes.
TEST_F(ToolFetch, TheCheckpointItFetchedGoesOnceTheSetIsMadeUnlessKept) {
    const fs::path stub = work() / "converter.py";
    std::ofstream(stub) << "import os, sys\n"
                           "if sys.argv[1] == 'files':\n"
                           "    print('config.json processor_config.json tokenizer.json "
                           "model.safetensors'.replace(' ', '\\n'))\n"
                           "else:\n"
                           "    os.makedirs(sys.argv[4], exist_ok=True)\n"
                           "    open(os.path.join(sys.argv[4], 'parakeet_vocab.json'), 'w')"
                           ".write('[]')\n"
                           "    print('done ' + sys.argv[4])\n";
    const auto convert = [&](const std::string& models, std::vector<std::string> more) {
        std::vector<std::string> args = line({"convert", kRepository, "--models", models});
        args.insert(args.begin(), "MURMELTIDE_CONVERTER=" + stub.string());
        args.insert(args.end(), more.begin(), more.end());
        return testing::runTool("/usr/bin/env", args, work());
    };
    const fs::path folder = cached().parent_path();
    const auto kept = convert((work() / "kept").string(), {"--keep-checkpoint"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(slurp(cached()), weights_);

    std::ofstream(folder / "notes.txt") << "mine";
    const auto made = convert((work() / "made").string(), {});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string set = made.out.substr(0, made.out.find('\n'));
    EXPECT_TRUE(fs::is_regular_file(fs::path(set) / "parakeet_vocab.json")) << made.out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

TEST_F(ToolFetch, SetsTheHubRefusesNameTheConvertCommandThatMakesThem) {
    testing::LoopbackHubServer refusing;  // 404 to everything
    const fs::path sound = work() / "sound.wav";
    const auto bytes = AudioWAV::data(std::vector<float>(16000, 0.0f), 16000, false);
    std::ofstream(sound, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    for (const Case& c : std::vector<Case>{
             {{"transcribe", "--models", "m", sound.string()},
              "`murmeltide-cli convert nvidia/parakeet-tdt-0.6b-v3 --models 'm'` makes this set"},
             {{"transcribe", sound.string()},
              "`murmeltide-cli convert nvidia/parakeet-tdt-0.6b-v3` makes this set"},
             {{"vad", sound.string()}, "`murmeltide-cli convert silero-vad` makes this set"},
         }) {
        std::vector<std::string> all{"HOME=" + work().string(),
                                     "XDG_CACHE_HOME=" + (work() / "cache").string(),
                                     "XDG_DATA_HOME=" + (work() / "data").string(),
                                     "REGISTRY_URL=" + refusing.baseUrl(),
                                     "no_proxy=127.0.0.1,localhost",
                                     MURMELTIDE_CLI};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const auto r = testing::runTool("/usr/bin/env", all, work());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("HTTP 404"), std::string::npos) << "the hub's answer stays: " << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace murmeltide
