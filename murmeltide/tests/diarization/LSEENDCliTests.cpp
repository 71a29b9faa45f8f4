// murmeltide-cli diarize --lseend as a process of its own, offline against the generated model.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

class LSEENDCli : public testing::OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        fs::create_directories(root);
    }
    static std::string read(const fs::path& file) {
        std::ostringstream s;
        s << std::ifstream(file).rdbuf();
        return s.str();
    }
    fs::path wav(const std::vector<float>& samples, double rate) {
        const fs::path file = root / "talk.wav";
        const auto bytes = AudioWAV::data(samples, rate, false);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    Outcome run(const std::vector<std::string>& args) {
        static int serial = 0;
        const fs::path out = root / ("out-" + std::to_string(++serial));
        const fs::path err = root / ("err-" + std::to_string(serial));
        std::string command = "'" + std::string(MURMELTIDE_CLI) + "' diarize";
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(out), read(err)};
    }
};

TEST_F(LSEENDCli, WholeAndStreamedRunsPrintTheSameSegments) {
    testing::writeLSEENDModel(root);
    // 3 s at 8 kHz: the generated model's probabilities do not depend on the samples, only on
    // which frames are real, so resampling for the streamed run changes nothing.
    const fs::path talk = wav(std::vector<float>(24000, 0.05f), 8000);
    const std::vector<std::string> common = {"--lseend", "ch/300ms",    "--threshold", "0.295",
                                             "--models", root.string(), "--offline"};
    auto whole = common, streamed = common;
    whole.push_back(talk.string());
    streamed.push_back("--stream");
    streamed.push_back(talk.string());
    const Outcome a = run(whole);
    ASSERT_EQ(a.status, 0) << a.err;
    // Only column 3 (the fourth speaker, S4) rises above 0.295, in every frame, the flushed zeros
    // included: 3 s plus the end-of-stream padding make 4 chunks of 10 frames, less the model's
    // 2 delayed frames. The lines are those of every other diarizer of the tool.
    EXPECT_EQ(a.out, "0.00 3.80 S4\nspeakers (1): S4\n");
    const Outcome b = run(streamed);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    whole.insert(whole.begin(), "--json");
    const Outcome json = run(whole);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        nlohmann::json::parse(
            R"({"segments": [{"start": 0.0, "end": 3.8, "speaker": "S4"}], "speakers": ["S4"]})"));
}

// At 0.345 the generated model's column 3 speaks in the last frames of every chunk: enrolled from
// a sample, its segments carry the name.
TEST_F(LSEENDCli, EnrolledSpeakersAreNamed) {
    testing::writeLSEENDModel(root);
    const fs::path talk = wav(std::vector<float>(24000, 0.05f), 8000);
    for (const bool streamed : {false, true}) {
        std::vector<std::string> args = {"--lseend",  "ch/300ms", "--threshold",
                                         "0.345",     "--models", root.string(),
                                         "--offline", "--enroll", "Alice=" + talk.string()};
        if (streamed)
            args.push_back("--stream");
        args.push_back(talk.string());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        int count = 0;
        std::string line;
        for (; std::getline(lines, line) && !line.starts_with("speakers"); ++count)
            EXPECT_TRUE(line.ends_with(" Alice")) << line;
        EXPECT_EQ(line, "speakers (1): Alice");
        EXPECT_GE(count, 2) << r.out;
    }
}

TEST_F(LSEENDCli, Failures) {
    const fs::path talk = wav(std::vector<float>(8000, 0.0f), 8000);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"--lseend", "xx/300ms", talk.string()}, "--lseend is SET/STEP"},
        {{"--lseend", "ch", talk.string()}, "--lseend is SET/STEP"},
        {{"--lseend", "ch/300ms", "--threshold", "1.5", talk.string()},
         "--threshold needs a probability"},
        {{"--lseend", "ch/300ms", "--threshold", talk.string()}, "--threshold needs a probability"},
        {{"--lseend", "ch/300ms", "--threshold"}, "--threshold needs a value"},
        {{"--lseend", "ch/300ms", "--bogus", talk.string()}, "unknown option"},
        {{"--lseend", "ch/300ms", "--models", root.string(), "--offline"}, "needs an audio file"},
        {{"--lseend", "ch/300ms", "--enroll", "Alice", talk.string()}, "--enroll is NAME=FILE.wav"},
        {{"--lseend", "ch/300ms", "--enroll", "=" + talk.string(), talk.string()},
         "--enroll is NAME=FILE.wav"},
        // No model in the folder and no hub: the load's own error.
        {{"--lseend", "ami/100ms", "--models", root.string(), "--offline", talk.string()},
         "murmeltide-cli: "},
    };
    testing::writeLSEENDModel(root / "ch");
    // Nothing rises above the default 0.5 in the generated model: no speaker to name.
    cases.push_back({{"--lseend", "ch/300ms", "--models", (root / "ch").string(), "--offline",
                      "--enroll", "Alice=" + talk.string(), talk.string()},
                     "no speaker for Alice found in "});
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace murmeltide

namespace murmeltide {
namespace {

// The same tool on the streaming Sortformer: voice 1 then voice 3, whole and streamed at 48 kHz,
// with the first voice enrolled by name.
TEST_F(LSEENDCli, SortformerPresetsDiarizeWholeAndStreamed) {
    testing::writeSortformerModelSet(root);
    std::vector<float> samples(16000 * 8, 0.0f);
    testing::soundVoice(samples, 1, 1.0, 3.5);
    testing::soundVoice(samples, 3, 4.5, 7.0);
    std::vector<float> sample(16000 * 3, 0.0f);
    testing::soundVoice(sample, 1, 0.0, 3.0);
    const fs::path alice = root / "alice.wav";
    fs::rename(wav(sample, 16000), alice);
    const fs::path talk = wav(samples, 16000);

    const std::vector<std::string> common = {
        "--sortformer",           "default", "--models", root.string(), "--offline", "--enroll",
        "Alice=" + alice.string()};
    auto whole = common, streamed = common;
    whole.push_back(talk.string());
    streamed.push_back("--stream");
    streamed.push_back(talk.string());
    const Outcome a = run(whole);
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = run(streamed);
    ASSERT_EQ(b.status, 0) << b.err;
    for (const Outcome* o : {&a, &b}) {
        std::istringstream lines(o->out);
        double start = 0, end = 0;
        std::string who, rest;
        std::vector<std::string> speakers;
        while (lines >> start >> end && std::getline(lines >> std::ws, who))
            if (speakers.empty() || speakers.back() != who)
                speakers.push_back(who);
        EXPECT_EQ(speakers, (std::vector<std::string>{"Alice", "S4"})) << o->out;
    }

    // The whole-recording model numbers voices by first appearance: voice 1, then voice 3.
    const Outcome offline =
        run({"--sortformer-offline", talk.string(), "--models", root.string(), "--offline"});
    ASSERT_EQ(offline.status, 0) << offline.err;
    std::istringstream rows(offline.out);
    std::vector<std::tuple<double, double, std::string>> segments;
    for (double start = 0, end = 0; rows >> start >> end;) {
        std::string who;
        std::getline(rows >> std::ws, who);
        segments.emplace_back(start, end, who);
    }
    ASSERT_EQ(segments.size(), 2u) << offline.out;
    EXPECT_NEAR(std::get<0>(segments[0]), 1.0, 0.2);
    EXPECT_EQ(std::get<2>(segments[0]), "S1");
    EXPECT_NEAR(std::get<1>(segments[1]), 7.0, 0.2);
    EXPECT_EQ(std::get<2>(segments[1]), "S2");

    const Outcome bad = run({"--sortformer", "nope", talk.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--sortformer is one of default"), std::string::npos);
}

}  // namespace
}  // namespace murmeltide
