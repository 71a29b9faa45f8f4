// murmeltide-cli vad and diarize as a real process: vad's probability of each chunk on a
// generated model, and every diarizer's answer to a model hub that refuses its models.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "SpeechToolFixture.hpp"
#include "TinyModels.hpp"

namespace murmeltide {
namespace {

// The generated model's probability is a chunk's root mean square: chunks at the levels 0.1,
// 0.9 and 0.5, then 800 samples at 0.25 (a last chunk shorter than the others).
TEST_F(Tool, VadPrintsEachChunksProbabilityWithItsTimes) {
    const std::string models = (dir() / "Models").string();
    testing::writeVadModel(models);
    std::vector<float> samples;
    for (const auto& [level, count] :
         std::vector<std::pair<float, int>>{{0.1f, 4096}, {0.9f, 4096}, {0.5f, 4096}, {0.25f, 800}})
        samples.insert(samples.end(), static_cast<std::size_t>(count), level);
    const fs::path talk = wav("talk.wav", samples);
    const Outcome plain =
        run({"vad", "--probabilities", "--models", models, "--offline", talk.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out,
              "0.000 0.256 0.100\n0.256 0.512 0.900\n0.512 0.768 0.500\n0.768 0.818 0.250\n");
    const Outcome json =
        run({"vad", "--probabilities", "--json", "--models", models, "--offline", talk.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto chunks = nlohmann::json::parse(json.out);
    ASSERT_EQ(chunks.size(), 4u) << json.out;
    EXPECT_DOUBLE_EQ(chunks[3]["start"].get<double>(), 12288 / 16000.0);
    EXPECT_DOUBLE_EQ(chunks[3]["end"].get<double>(), 13088 / 16000.0);
    EXPECT_NEAR(chunks[1]["probability"].get<double>(), 0.9, 1e-3);  // 16-bit samples
    // A threshold changes no probability, so the two are not taken together.
    const Outcome both = run({"vad", "--probabilities", "--threshold", "0.5", "--models", models,
                              "--offline", talk.string()});
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(
        both.err.starts_with("murmeltide-cli: --probabilities prints every chunk's "
                             "probability, which no threshold changes"))
        << both.err;
    // The default is not the model's authors' 0.5, and the usage says why.
    const std::string usage = run({"vad", "--help"}).out;
    EXPECT_NE(usage.find("The default, 0.85, is the library's"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--threshold 0.5 gives theirs"), std::string::npos) << usage;
    EXPECT_TRUE(server.requests().empty());
}

// The hub here serves no diarizer's models for Linux and refuses every request for them. Each
// diarizer says so in one line of its own, and the folders the attempt made are gone again; a
// folder that was there before and what it holds stay as they were, and nothing is removed
// through a link.
TEST_F(Tool, EveryDiarizerAnswersARefusingHubInOneLineAndLeavesNoEmptyFolder) {
    server.otherwise([](const testing::HubRequest&) {
        return testing::LoopbackHubServer::json(
            R"({"error": "Access to this model is restricted."})", 403);
    });
    const fs::path talk = wav("talk.wav", std::vector<float>(32000, 0.0f));
    // Made before the runs: a models folder with a user's own empty folder and file in it, and
    // a link to another folder.
    const fs::path kept = dir() / "Kept";
    fs::create_directories(kept / "mine");
    write(kept / "notes.txt", "mine");
    write(dir() / "Elsewhere" / "theirs.txt", "theirs");
    fs::create_directory_symlink(dir() / "Elsewhere", dir() / "Linked");
    const fs::path data = dir() / "data";  // the library's models folder lies below it
    fs::create_directories(data);
    testing::ScopedEnv dataHome("XDG_DATA_HOME", data.string());

    // Every diarizer into a models folder the run makes; the other folders with one each.
    const fs::path fresh = dir() / "Fresh" / "Models";
    struct Case {
        std::vector<std::string> way;
        std::string diarizer;
        std::optional<fs::path> models;  // none: the library's models folder
    };
    for (const Case& c : std::vector<Case>{
             {{"--whole"}, "whole-recording diarizer", fresh},
             {{"--chunked"}, "chunked diarizer", fresh},
             {{"--lseend", "ch/300ms"}, "LS-EEND", fresh},
             {{"--sortformer", "default"}, "Sortformer", fresh},
             {{"--sortformer-offline"}, "whole-recording Sortformer", fresh},
             {{"--chunked"}, "chunked diarizer", kept},
             {{"--sortformer", "default"}, "Sortformer", dir() / "Linked"},
             {{"--whole"}, "whole-recording diarizer", std::nullopt},
         }) {
        const std::optional<fs::path>& models = c.models;
        std::vector<std::string> args = {"diarize"};
        args.insert(args.end(), c.way.begin(), c.way.end());
        if (models)
            args.insert(args.end(), {"--models", models->string()});
        args.push_back(talk.string());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        const auto own = ownLines(r.err);
        ASSERT_EQ(own.size(), 1u) << r.err;
        const std::string prefix = "murmeltide-cli: no " + c.diarizer +
                                   " model is served for Linux here: the model hub refused ";
        EXPECT_TRUE(own.front().starts_with(prefix)) << own.front();
        EXPECT_TRUE(own.front().ends_with(" (HTTP 403)")) << own.front();
        EXPECT_TRUE(r.out.empty()) << r.out;

        EXPECT_FALSE(fs::exists(dir() / "Fresh")) << ::testing::PrintToString(args);
        EXPECT_TRUE(fs::is_empty(data)) << ::testing::PrintToString(args);
        std::set<std::string> inKept;
        for (const auto& entry : fs::directory_iterator(kept))
            inKept.insert(entry.path().filename().string());
        EXPECT_EQ(inKept, (std::set<std::string>{"mine", "notes.txt"}))
            << ::testing::PrintToString(args);
        EXPECT_TRUE(fs::is_symlink(dir() / "Linked"));
        EXPECT_EQ(read(dir() / "Elsewhere" / "theirs.txt"), "theirs");
    }
    EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace murmeltide
