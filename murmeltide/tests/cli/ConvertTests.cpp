// murmeltide-cli convert as a user runs it: the Silero VAD authors' package fetched from a
// loopback package index, checked, cached and converted by the project's converter, then run by
// `vad`; a package already on disk; and a link left in the cache, never written through.
#include <algorithm>

#include "ConvertFixture.hpp"

namespace murmeltide {
namespace {

TEST_F(Convert, FetchesTheAuthorsWheelOnceChecksItAndWritesTheSetVadLoads) {
    const auto first = tool({"convert", "silero-vad", "--models", models().string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, (models() / "silero-vad").string() + "\n");
    EXPECT_NE(first.err.find("downloading"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("converting 100%"), std::string::npos) << first.err;
    const fs::path model = models() / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    EXPECT_TRUE(fs::is_regular_file(model / "manifest.json"));
    EXPECT_TRUE(fs::is_regular_file(model / "model.pt"));

    // The checkpoint cache: the checked wheel and the one data file the converter reads; the
    // package's code is never unpacked.
    const fs::path checkpoint = cache() / "murmeltide" / "checkpoints" / "silero-vad";
    EXPECT_EQ(slurp(checkpoint / wheel_.filename()), slurp(wheel_));
    EXPECT_TRUE(fs::is_regular_file(checkpoint / "silero_vad/data/silero_vad_16k.safetensors"));
    EXPECT_FALSE(fs::exists(checkpoint / "silero_vad/__init__.py"));

    const auto vad = tool({"vad", "--offline", "--models", models().string(), silence().string()});
    EXPECT_EQ(vad.status, 0) << vad.err;

    // Once per machine: a second conversion, offline, reads the cache and asks nothing.
    const std::size_t asked = index_.count(kIndexPath) + index_.count(kWheelPath);
    const auto again = tool({"convert", "silero-vad", "--offline", "--models", models().string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(index_.count(kIndexPath) + index_.count(kWheelPath), asked);
}

TEST_F(Convert, FromAPackageOnDiskAsksNoNetwork) {
    const auto r = tool({"convert", "silero-vad", "--offline", "--from", wheel_.string(),
                         "--models", models().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(models() / "silero-vad" /
                                    "silero-vad-unified-256ms-v6.2.1.mlmodelc/manifest.json"));
    EXPECT_EQ(index_.requests().size(), 0u);
    // The unpacked copy was this run's own and is gone; the user's file is untouched.
    for (const auto& entry : fs::directory_iterator(cache() / "murmeltide" / "checkpoints"))
        ADD_FAILURE() << "left behind: " << entry.path();
    EXPECT_EQ(sha256(wheel_), digest_);
}

TEST_F(Convert, ALinkBesideAMemberInTheCacheIsNotWrittenThrough) {
    // Where the weights file was once unpacked through a temporary of a fixed name.
    const fs::path data = cache() / "murmeltide/checkpoints/silero-vad/silero_vad/data";
    fs::create_directories(data);
    std::ofstream(work() / "victim") << "a user's file";
    fs::create_symlink(work() / "victim", data / "silero_vad_16k.safetensors.extracting");
    const auto r = tool({"convert", "silero-vad", "--models", models().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(work() / "victim") == "a user's file") << "written through the link";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "silero_vad_16k.safetensors")));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(data))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"silero_vad_16k.safetensors",
                                                "silero_vad_16k.safetensors.extracting"}))
        << "the link is not the converter's to remove, and nothing of its own is left";
}

}  // namespace
}  // namespace murmeltide
