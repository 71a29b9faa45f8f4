// murmeltide-cli convert as a user runs it: the Silero VAD authors' package fetched from a
// loopback package index, checked, cached and converted by the project's converter, then run by
// `vad`; a package already on disk; and a link left in the cache, never written through.
#include <unistd.h>

#include <algorithm>

#include "ConvertFixture.hpp"

namespace murmeltide {
namespace {

TEST_F(Convert, FetchesTheAuthorsWheelOnceChecksItAndWritesTheSetVadLoads) {
    const auto first =
        tool({"convert", "silero-vad", "--models", models().string(), "--keep-checkpoint"});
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
    const auto again = tool(
        {"convert", "silero-vad", "--offline", "--models", models().string(), "--keep-checkpoint"});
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

TEST_F(Convert, WhatADeadConversionStagedIsRemovedAndNothingElse) {
    // A package given with --from is unpacked into the cache; a process that died meanwhile left
    // its copy there.
    const fs::path root = cache() / "murmeltide" / "checkpoints";
    const auto deadPid = [this] {
        const testing::ToolOutcome r = testing::runTool("/bin/sh", {"-c", "echo $$"}, work());
        return std::stoi(r.out);
    };
    const std::string dead = std::to_string(deadPid());
    fs::create_directories(root / (".from-" + dead + "-a1B2c3") / "silero_vad" / "data");
    std::ofstream(root / (".from-" + dead + "-a1B2c3") / "silero_vad/data/x.safetensors")
        << "weights";
    fs::create_directories(work() / "elsewhere");
    std::ofstream(work() / "elsewhere" / "kept") << "mine";
    const std::vector<std::string> kept{
        ".from-" + std::to_string(::getppid()) + "-a1B2c3",  // a running process's
        ".from-" + std::to_string(deadPid()) + "-d4E5f6",    // a link of that naming
        ".from-" + dead + "-a1B2c3d",                        // names of other patterns
        ".from-a1B2c3",
        "nvidia",
    };
    for (const auto& name : kept)
        fs::create_directories(root / name);
    fs::remove(root / kept[1]);
    fs::create_directory_symlink(work() / "elsewhere", root / kept[1]);

    const auto r = tool({"convert", "silero-vad", "--offline", "--from", wheel_.string(),
                         "--models", models().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(slurp(work() / "elsewhere" / "kept"), "mine");
}

TEST_F(Convert, ALinkBesideAMemberInTheCacheIsNotWrittenThrough) {
    // Where the weights file was once unpacked through a temporary of a fixed name.
    const fs::path data = cache() / "murmeltide/checkpoints/silero-vad/silero_vad/data";
    fs::create_directories(data);
    std::ofstream(work() / "victim") << "a user's file";
    fs::create_symlink(work() / "victim", data / "silero_vad_16k.safetensors.extracting");
    const auto r =
        tool({"convert", "silero-vad", "--models", models().string(), "--keep-checkpoint"});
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
