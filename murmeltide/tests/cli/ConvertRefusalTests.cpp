// murmeltide-cli convert refusing what it must not convert: a wheel that is not the one the
// package index announced, an unknown repository, a missing checkpoint offline, a file that is
// no checkpoint. Each is one sentence, and nothing is left where the set goes.
#include "ConvertFixture.hpp"

namespace murmeltide {
namespace {

TEST_F(Convert, RefusesAWheelThatIsNotTheOneTheIndexAnnounced) {
    announced_ = std::string(64, 'a');
    const auto r = tool({"convert", "silero-vad", "--models", models().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("murmeltide-cli: silero_vad-9.9-py3-none-any.whl is not the file the "
                         "package index announced (its sha256 differs)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(models() / "silero-vad"));
    const fs::path checkpoint = cache() / "murmeltide" / "checkpoints" / "silero-vad";
    for (const auto& entry : fs::recursive_directory_iterator(checkpoint))
        ADD_FAILURE() << "left in the cache: " << entry.path();
}

TEST_F(Convert, EachFailureIsOneSentence) {
    std::ofstream(work() / "notes.txt") << "not a checkpoint";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {{"convert", "acme/unknown"}, "There is no converter for acme/unknown; it converts "},
             {{"convert", "silero-vad", "--offline"}, "offline"},
             {{"convert", "silero-vad", "--from", (work() / "absent").string()}, "does not exist"},
             {{"convert", "silero-vad", "--from", (work() / "notes.txt").string()},
              "is neither a package archive nor the checkpoint's file"},
         }) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--models", models().string()});
        const auto r = tool(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(r.err.starts_with("murmeltide-cli: ")) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(models() / "silero-vad")) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(index_.requests().size(), 0u);
}

}  // namespace
}  // namespace murmeltide
