// murmeltide-cli convert refusing what it must not convert: a wheel that is not the one the
// package index announced, an unknown repository, a missing checkpoint offline, a file that is
// no checkpoint, weights that are not numbers; and a conversion that cannot finish: a full disk,
// a converter killed. Each is one sentence, and nothing is left where the set goes.
#include <unistd.h>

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
             {{"convert", "silero-vad", "--from", wheel_.string(), "--precision", "int8"},
              "silero-vad has no int8 set; it is made at one precision only."},
         }) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--models", models().string()});
        const auto r = tool(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        // One sentence, after the progress lines of a conversion that started.
        const std::size_t last = r.err.rfind('\n', r.err.size() > 1 ? r.err.size() - 2 : 0);
        EXPECT_TRUE(
            r.err.substr(last == std::string::npos ? 0 : last + 1).starts_with("murmeltide-cli: "))
            << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(models() / "silero-vad")) << ::testing::PrintToString(c.args);
    }
    EXPECT_EQ(index_.requests().size(), 0u);
}

TEST_F(Convert, ARefusalNamesTheFileTheUserGaveNotItsUnpackedCopy) {
    const fs::path wheel = work() / "poisoned.whl";
    const fs::path weights = work() / "silero_vad_16k.safetensors";
    ASSERT_EQ(python({"wheel", wheel.string(), "nan"}).status, 0);
    ASSERT_EQ(python({"weights", weights.string(), "nan"}).status, 0);
    struct Case {
        fs::path given;
        std::string named;
    };
    for (const Case& c : {
             Case{wheel, "silero_vad/data/silero_vad_16k.safetensors in " + wheel.string() + ":"},
             Case{weights, weights.string() + ":"},
         }) {
        const auto r = tool({"convert", "silero-vad", "--offline", "--from", c.given.string(),
                             "--models", models().string()});
        EXPECT_EQ(r.status, 2) << c.given;
        EXPECT_NE(r.err.find("murmeltide-cli: " + c.named +
                             " the tensor conv2.bias holds values "
                             "that are not finite numbers"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find(".from-"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(models() / "silero-vad")) << c.given;
    }
}

TEST_F(Convert, AFullModelsDiskIsSaidInOneSentenceAndLeavesNothing) {
    fs::create_directories(models());
    // A file system of half a megabyte (the set takes 1.3 MB), in a mount namespace of this
    // test's own: only root can make one.
    const auto probe = testing::runTool(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", models().string()},
        work());
    if (probe.status != 0)
        GTEST_SKIP() << "no small file system can be made here (unshare -m and mount -t tmpfs "
                        "need root): "
                     << probe.err;
    const std::string script =
        "mount -t tmpfs -o size=512k tmpfs \"$0\"\n"
        "HOME=\"$3\" XDG_CACHE_HOME=\"$3/cache\" \"$1\" convert silero-vad --offline "
        "--from \"$2\" --models \"$0\" && exit 9\n"
        "echo \"status $?\"; find \"$0\" -mindepth 1";
    const auto r = testing::runTool("/usr/bin/unshare",
                                    {"-m", "/bin/sh", "-c", script, models().string(),
                                     MURMELTIDE_CLI, wheel_.string(), work().string()},
                                    work());
    EXPECT_EQ(r.out, "status 2\n") << "exit 2 and nothing left on the disk";
    EXPECT_NE(r.err.find("murmeltide-cli: The disk holding " + models().string() +
                         " is full: the set silero-vad did not fit, and nothing of it was left "
                         "there.\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Convert, AConverterThatIsKilledLeavesNoFolderBehind) {
    // The project's converter, ended as the kernel's out-of-memory killer ends one: at once,
    // after it wrote the set's model into the folder it builds the set in.
    const fs::path converter = fs::path(MURMELTIDE_CLI).parent_path().parent_path() / "share" /
                               "murmeltide" / "convert" / "convert.py";
    const fs::path killed = work() / "killed.py";
    std::ofstream(killed) << "import os, runpy, signal, sys\n"
                             "sys.path.insert(0, "
                          << converter.parent_path() << R"()
import common
write_model = common.write_model
def write_then_die(*args, **kwargs):
    write_model(*args, **kwargs)
    os.kill(os.getpid(), signal.SIGKILL)
common.write_model = write_then_die
sys.argv[0] = )" << converter
                          << R"(
runpy.run_path(sys.argv[0], run_name="__main__")
)";
    // Another conversion's folder, of a process that is running: not this run's to remove.
    const fs::path running = models() / ("silero-vad.converting-" + std::to_string(::getpid()));
    fs::create_directories(running);
    const auto r = testing::runTool(
        "/usr/bin/env",
        {"HOME=" + work().string(), "XDG_CACHE_HOME=" + cache().string(),
         "MURMELTIDE_CONVERTER=" + killed.string(), MURMELTIDE_CLI, "convert", "silero-vad",
         "--offline", "--from", wheel_.string(), "--models", models().string()},
        work());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Converting silero-vad stopped (signal 9)."), std::string::npos) << r.err;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(models()))
        left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{running});
}

}  // namespace
}  // namespace murmeltide
