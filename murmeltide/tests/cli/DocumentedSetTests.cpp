// The two model sets of one's own that docs/models.md shows how to make: exported by python3's
// torch from that page's own tables (export_documented_sets.py, as a user would write it), put
// in the folder the page names, and run through murmeltide-cli. A folder, file or feature that
// the page names and the library does not read fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

// Every file below a folder with its size and time of last change.
using Listing = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

Listing listing(const fs::path& folder) {
    Listing files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = {entry.file_size(),
                                                                  entry.last_write_time()};
        }
    }
    return files;
}

class DocumentedSets : public ::testing::Test {
protected:
    // One export for the whole suite: torch takes a few seconds to start.
    static void SetUpTestSuite() {
        home_ = new testing::TempFolder;
        const std::string command = std::string("/usr/bin/python3 '") + EXPORT_SCRIPT + "' '" +
                                    MODELS_DOC + "' '" + dataHome().string() + "' >'" +
                                    (home() / "export.out").string() + "' 2>'" +
                                    (home() / "export.log").string() + "'";
        exported_ = std::system(command.c_str()) == 0;
        // The folders the page named, in the order the script made them.
        std::ifstream out(home() / "export.out");
        for (std::string line; std::getline(out, line);) {
            folders_.emplace_back(line);
        }
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        std::ifstream log(home() / "export.log");
        ASSERT_TRUE(exported_ && folders_.size() == 2)
            << "the export failed (python3-torch comes with scripts/install-deps):\n"
            << log.rdbuf();
    }

    static fs::path home() { return home_->path(); }
    static fs::path dataHome() { return home() / ".local" / "share"; }

    // The tool with the data folder given as the environment gives it; nothing reaches a hub.
    testing::ToolOutcome run(const std::vector<std::string>& environment,
                             const std::vector<std::string>& args) {
        std::vector<std::string> line = {"-u", "XDG_DATA_HOME", "HOME=" + home().string(),
                                         "REGISTRY_URL=http://127.0.0.1:9"};
        line.insert(line.end(), environment.begin(), environment.end());
        line.push_back(MURMELTIDE_CLI);
        line.push_back(args.front());
        line.push_back("--offline");
        line.insert(line.end(), args.begin() + 1, args.end());
        return testing::runTool("/usr/bin/env", line, work_.path());
    }
    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        const fs::path file = fs::path(work_.path()) / name;
        const auto bytes = AudioWAV::data(samples, 16000, false);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    testing::TempFolder work_;
    static inline std::vector<fs::path> folders_;  // the voice-activity set, then Parakeet's

private:
    static inline testing::TempFolder* home_ = nullptr;
    static inline bool exported_ = false;
};

TEST_F(DocumentedSets, VoiceActivityComparesTheThresholdWithVadOutput) {
    const fs::path& set = folders_[0];
    const Listing before = listing(set);
    // The exported model answers a chunk's mean level: one chunk at 0.9 amid chunks at 0.1.
    std::vector<float> samples(4096 * 6, 0.1f);
    std::fill(samples.begin() + 4096, samples.begin() + 8192, 0.9f);
    const std::string speech = wav("speech.wav", samples).string();
    const std::string xdg = "XDG_DATA_HOME=" + dataHome().string();
    struct Case {
        std::vector<std::string> environment;
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             // The loud chunk, widened by 0.1 s on each side.
             {{xdg}, {"vad", speech}, "0.156 0.612\n"},
             // Without XDG_DATA_HOME, or with a relative one, the folder is below the home.
             {{}, {"vad", speech}, "0.156 0.612\n"},
             {{"XDG_DATA_HOME=relative"}, {"vad", speech}, "0.156 0.612\n"},
             {{xdg}, {"vad", "--threshold", "0.95", speech}, ""},
             {{xdg}, {"vad", "--threshold", "0.05", speech}, "0.000 1.536\n"},
         }) {
        const auto r = run(c.environment, c.args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.environment);
    }
    EXPECT_EQ(listing(set), before) << "a set placed by hand is used as it is";
}

TEST_F(DocumentedSets, ParakeetReadsEveryFrameOfTheRealAudio) {
    const fs::path& set = folders_[1];
    const Listing before = listing(set);
    // One token a 1,280-sample frame (level k / 10 is token k): "▁hel" "lo", silence, "▁wor"
    // "ld". The file ends 880 samples into the last frame, whose token must still be read.
    std::vector<float> samples;
    for (const int token : {1, 2, 0, 3, 4}) {
        samples.insert(samples.end(), 1280, static_cast<float>(token) / 10);
    }
    samples.resize(6000);
    const std::string talk = wav("talk.wav", samples).string();
    const std::string xdg = "XDG_DATA_HOME=" + dataHome().string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"transcribe", talk},
             {"transcribe", "--precision", "int8", talk},
         }) {
        const auto r = run({xdg}, args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.out, "hello world\n") << ::testing::PrintToString(args);
    }
    // The int4 encoder is another file, which this set does not hold and offline nothing fetches.
    const auto int4 = run({xdg}, {"transcribe", "--precision", "int4", talk});
    EXPECT_EQ(int4.status, 2);
    EXPECT_NE(int4.err.find("EncoderInt4.mlmodelc"), std::string::npos) << int4.err;
    EXPECT_EQ(listing(set), before) << "a set placed by hand is used as it is";
}

}  // namespace
}  // namespace murmeltide
