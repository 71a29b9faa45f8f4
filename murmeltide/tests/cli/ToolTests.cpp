// murmeltide-cli as a real process: one table behind its usage and every command's --help, its
// exit codes, the batch recogniser and voice activity on generated models, and --offline as "no
// hub requests" in every command that loads models (checked against a loopback hub).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "SpeechToolFixture.hpp"
#include "TinyModels.hpp"
#include "murmeltide/Version.hpp"

namespace murmeltide {
namespace {

const std::vector<std::string> kCommands = {
    "transcribe", "stream",     "list", "vad", "diarize",  "vocabulary", "say",
    "speak",      "pocket-tts", "text", "g2p", "tokenize", "filter",     "convert"};

TEST_F(Tool, UsageListsEveryCommandAndEachAnswersHelp) {
    const Outcome usage = run({"--help"});
    ASSERT_EQ(usage.status, 0) << usage.err;
    for (const std::string& name : kCommands)
        EXPECT_NE(usage.out.find("\n  " + name + " "), std::string::npos) << name << usage.out;
    for (const std::string& name : kCommands) {
        const Outcome r = run({name, "--help"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(r.out.starts_with("Usage: murmeltide-cli ")) << name << r.out;
        EXPECT_TRUE(r.err.empty()) << name << r.err;
    }
    EXPECT_EQ(run({"vad", "-h"}).out, run({"vad", "--help"}).out);
    // --help wins over what else the line holds; "help NAME" is the same text.
    EXPECT_EQ(run({"vad", "--bogus", "--help"}).out, run({"help", "vad"}).out);
    const std::string say = run({"say", "--help"}).out;
    EXPECT_EQ(run({"say", "--engine", "styletts2", "--help"}).out, say);
    // The choices named after another system's chips say what they do here.
    for (const std::string option : {"--compute-units", "--estimator", "--placement"}) {
        const std::size_t line = say.find("\n  " + option + " ");
        ASSERT_NE(line, std::string::npos) << option << " is not explained\n" << say;
        // The option's text as one line, its wrapping undone.
        std::istringstream words(say.substr(line, say.find("\n  --", line + 1) - line));
        std::string text;
        for (std::string word; words >> word;)
            text += word + " ";
        EXPECT_NE(text.find("on Linux every model runs on the CPU"), std::string::npos) << text;
    }
}

// The tool says its version, and a command with a choice of sets takes by default the one this
// computer can make (convert), not one the hub may refuse.
TEST_F(Tool, VersionAndTheDefaultSetsAreOnesThisComputerHas) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "murmeltide-cli " + std::string(murmeltide::version()) + "\n");

    std::ofstream(dir() / "terms.txt") << "cooper\n";
    const Outcome r =
        run({"vocabulary", "--terms", (dir() / "terms.txt").string(), "--offline", "--models",
             models(), wav("quiet.wav", std::vector<float>(1600)).string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("required models missing for parakeet-ctc-0.6b-coreml"), std::string::npos)
        << r.err;
}

TEST_F(Tool, FailuresExitWithTwoAndTheCommandsUsage) {
    const fs::path talk = wav("talk.wav", std::vector<float>(16000, 0.0f));
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string usage;  // the usage that follows the message
    };
    for (const Case& c : std::vector<Case>{
             {{}, "a command is needed", "Usage: murmeltide-cli COMMAND"},
             {{"dance"}, "unknown command \"dance\"", "Usage: murmeltide-cli COMMAND"},
             {{"help", "dance"}, "unknown command \"dance\"", "Usage: murmeltide-cli COMMAND"},
             {{"vad"}, "vad needs a file", "Usage: murmeltide-cli vad"},
             {{"vad", "--bogus", talk.string()},
              "unknown option --bogus",
              "Usage: murmeltide-cli vad"},
             {{"vad", "--threshold"}, "--threshold needs a value", "Usage: murmeltide-cli vad"},
             {{"vad", "--threshold", "1.5", talk.string()},
              "--threshold needs a probability from 0 to 1",
              "Usage: murmeltide-cli vad"},
             {{"transcribe", "--family", "nemotron-multilingual", talk.string(), talk.string()},
              "one file at a time",
              "Usage: murmeltide-cli transcribe"},
             {{"transcribe", "--precision", "fp16", talk.string()},
              "--precision is int8 or int4",
              "Usage: murmeltide-cli transcribe"},
             // --offline no longer picks the whole-recording diarizer: that is --whole.
             {{"diarize", "--offline", talk.string()}, "choose how: --whole", ""},
             {{"list", "extra"}, "unexpected argument \"extra\"", "Usage: murmeltide-cli list"},
         }) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(r.err.starts_with("murmeltide-cli: ")) << r.err;
        EXPECT_NE(r.err.find(c.usage.empty() ? c.message : c.message + "\n\n" + c.usage),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// What a user's own files can do wrong ends in one line of the library's description and exit
// status 2: no LibTorch or FFmpeg text of their own, no stack, no usage. (The library's own log
// lines, "[12:00:00.000] [WARN] …", may come before it.)
TEST_F(Tool, BadFilesFailInOneLineWithStatusTwo) {
    const fs::path talk = wav("talk.wav", std::vector<float>(16000, 0.0f));
    // 48,000 samples whose header states another rate: at 1 Hz "13 h 20 min", which brought up
    // to 16 kHz took 5 GB; 4 GHz is more than FFmpeg's field holds.
    const auto claiming = [&](const std::string& name, std::uint32_t rate) {
        auto bytes = AudioWAV::data(std::vector<float>(48000, 0.1f), 16000, false);
        for (int i = 0; i < 4; ++i)
            bytes[24 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
        std::ofstream(dir() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return (dir() / name).string();
    };
    const std::string oneHz = claiming("one-hz.wav", 1);
    const std::string fourGHz = claiming("four-ghz.wav", 4000000000u);
    testing::writeTdtModelSet(models());
    testing::writeVadModel(models());
    const fs::path broken = dir() / "Broken";
    const fs::path module =
        testing::writeVadModel(broken) / "model.pt";  // the folder's model.pt, made garbage
    std::ofstream(module, std::ios::trunc) << "not a module";
    fs::create_directories(dir() / "out.wav");
    // A folder nobody may write to; root writes anywhere a permission forbids, but not in /sys.
    fs::create_directories(dir() / "read-only");
    fs::permissions(dir() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path readOnly = ::geteuid() == 0 ? fs::path("/sys") : dir() / "read-only";
    ::mkfifo((dir() / "pipe.wav").c_str(), 0600);
    std::ofstream(dir() / "notes.txt") << "a file, not a folder";
    const std::string emptyCache = (dir() / "no-assets").string();
    ::setenv("XDG_CACHE_HOME", emptyCache.c_str(), 1);

    struct Case {
        std::vector<std::string> args;
        std::string message;  // what follows "murmeltide-cli: "
    };
    const std::string rates = " Hz; audio files are read at 1,000 Hz to 384,000 Hz";
    for (const Case& c : std::vector<Case>{
             {{"vad", "--models", models(), "--offline", oneHz},
              "The audio file \"" + oneHz + "\" states a sample rate of 1" + rates},
             {{"transcribe", "--models", models(), "--offline", oneHz},
              "The audio file \"" + oneHz + "\" states a sample rate of 1" + rates},
             {{"stream", "--variant", "parakeet-eou-160ms", "--models", models(), "--offline",
               fourGHz},
              "The audio file \"" + fourGHz + "\" states a sample rate of 4,000,000,000" + rates},
             {{"vad", "--models", broken.string(), "--offline", talk.string()},
              "Failed to load the model " + module.string() +
                  ": PytorchStreamReader failed reading zip archive: not a ZIP archive"},
             {{"say", "--engine", "kokoro", "--offline", "Hello.", "-o",
               (dir() / "out.wav").string()},
              "-o " + (dir() / "out.wav").string() + " is a folder: name the WAV file to write"},
             {{"say", "--engine", "kokoro", "--offline", "Hello.", "-o",
               (dir() / "none" / "x.wav").string()},
              "cannot write " + (dir() / "none" / "x.wav").string() + ": the folder " +
                  (dir() / "none").string() + " does not exist"},
             // Found out before any model loads (these have none to load).
             {{"say", "--engine", "kokoro", "--offline", "Hello.", "-o",
               (readOnly / "x.wav").string()},
              "cannot write " + (readOnly / "x.wav").string() + ": Permission denied"},
             {{"say", "--engine", "kokoro", "--offline", "Hello.", "-o",
               (dir() / "pipe.wav").string()},
              "-o " + (dir() / "pipe.wav").string() +
                  " is not a regular file: name the WAV file to write"},
             {{"say", "--engine", "kokoro", "--offline", "Hello.", "-o",
               (dir() / "notes.txt" / "x.wav").string()},
              "cannot write " + (dir() / "notes.txt" / "x.wav").string() + ": " +
                  (dir() / "notes.txt").string() + " is not a folder"},
             {{"g2p", "--mandarin", "你好。"},
              "Cannot read \"" + emptyCache +
                  "/murmeltide/Models/kokoro-82m-coreml/ANE-zh/g2p/pinyin_single.bin\": No "
                  "such file or directory"},
         }) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(r.out.empty()) << r.out;
        std::vector<std::string> ownLines;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("[") || line.find("] [Murmeltide.") == std::string::npos)
                ownLines.push_back(line);
        }
        EXPECT_EQ(ownLines, std::vector<std::string>{"murmeltide-cli: " + c.message}) << r.err;
    }
    ::unsetenv("XDG_CACHE_HOME");
    // The folders named by -o are as they were, with nothing beside them.
    EXPECT_TRUE(fs::is_empty(dir() / "out.wav"));
    EXPECT_TRUE(fs::is_empty(dir() / "read-only"));
    EXPECT_TRUE(fs::is_fifo(dir() / "pipe.wav"));
    for (const auto& entry : fs::directory_iterator(dir()))
        EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tool, TranscribeRunsTheBatchRecogniserByDefault) {
    testing::writeTdtModelSet(models());
    // Frames 1, 2, (silence), 3, 4 read "hello world"; silence makes the file a second long.
    std::vector<int> frames = {1, 2, 0, 3, 4};
    frames.resize(14, 0);
    const fs::path talk = wav("talk.wav", testing::tdtAudioForFrameTokens(frames));
    const Outcome plain = run({"transcribe", "--models", models(), "--offline", talk.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "hello world\n");
    const Outcome named = run({"transcribe", "--family", "parakeet-tdt", "--json", "--models",
                               models(), "--offline", talk.string()});
    ASSERT_EQ(named.status, 0) << named.err;
    const auto report = nlohmann::json::parse(named.out);
    EXPECT_EQ(report["file"], talk.string());
    EXPECT_EQ(report["family"], "parakeet-tdt");
    EXPECT_EQ(report["text"], "hello world");
    // The set holds no int4 encoder, and offline nothing may fetch one.
    const Outcome int4 = run(
        {"transcribe", "--precision", "int4", "--models", models(), "--offline", talk.string()});
    EXPECT_EQ(int4.status, 2);
    EXPECT_TRUE(server.requests().empty());
}

// Without --parakeet the best set the folder holds (v3, then v2, then 110m): here only v2, as
// `convert nvidia/parakeet-tdt-0.6b-v2` leaves it; --parakeet names one, present or not.
TEST_F(Tool, TranscribeTakesTheBestParakeetSetPresentOrTheNamedOne) {
    testing::writeTdtModelSet(models(), testing::tdtFixtureFor("parakeet-tdt-0.6b-v2"));
    std::vector<int> frames = {1, 2, 0, 3, 4};
    frames.resize(14, 0);
    const fs::path talk = wav("talk.wav", testing::tdtAudioForFrameTokens(frames));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"transcribe", "--models", models(), "--offline", talk.string()},
             {"transcribe", "--parakeet", "v2", "--models", models(), "--offline", talk.string()},
         }) {
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << ::testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.out, "hello world\n");
    }
    const Outcome v3 =
        run({"transcribe", "--parakeet", "v3", "--models", models(), "--offline", talk.string()});
    EXPECT_EQ(v3.status, 2);
    EXPECT_NE(v3.err.find("parakeet-tdt-0.6b-v3"), std::string::npos) << v3.err;
    const Outcome unknown = run({"transcribe", "--parakeet", "v9", talk.string()});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--parakeet is v3, v2 or 110m"), std::string::npos) << unknown.err;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Tool, VadPrintsTheSpeechSegments) {
    testing::writeVadModel(models());
    // The generated model scores a chunk by its level: one loud chunk of 4096 samples after a
    // quiet one, then quiet; the segment is padded by 0.1 s on both sides.
    std::vector<float> samples(4096 * 6, 0.1f);
    std::fill(samples.begin() + 4096, samples.begin() + 8192, 0.9f);
    const fs::path talk = wav("talk.wav", samples);
    const Outcome plain = run({"vad", "--models", models(), "--offline", talk.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "0.156 0.612\n");
    const Outcome json = run({"vad", "--json", "--models", models(), "--offline", talk.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto segments = nlohmann::json::parse(json.out);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_DOUBLE_EQ(segments[0]["start"].get<double>(), 2496 / 16000.0);
    EXPECT_DOUBLE_EQ(segments[0]["end"].get<double>(), 9792 / 16000.0);
    // Above the loud chunk's level nothing is speech.
    const Outcome strict =
        run({"vad", "--threshold", "0.95", "--models", models(), "--offline", talk.string()});
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(strict.out, "");
}

TEST_F(Tool, OfflineMakesNoHubRequestInAnyCommand) {
    const fs::path talk = wav("talk.wav", std::vector<float>(16000 * 2, 0.0f));
    write(dir() / "terms.txt", "Kubernetes\n");
    const std::string empty = (dir() / "empty").string();
    const std::vector<std::vector<std::string>> commands = {
        {"transcribe"},
        {"transcribe", "--family", "unified-offline"},
        {"transcribe", "--family", "paraformer"},
        {"transcribe", "--family", "sensevoice"},
        {"transcribe", "--family", "cohere"},
        {"transcribe", "--family", "nemotron-multilingual"},
        {"stream", "--variant", "parakeet-eou-160ms"},
        {"vad"},
        {"vocabulary", "--terms", (dir() / "terms.txt").string()},
        {"diarize", "--whole"},
        {"diarize", "--chunked"},
        {"diarize", "--lseend", "ch/300ms"},
        {"diarize", "--sortformer", "default"},
        {"diarize", "--sortformer-offline"},
    };
    for (std::vector<std::string> args : commands) {
        args.insert(args.end(), {"--models", empty, "--offline", talk.string()});
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.out;
        EXPECT_NE(("\n" + r.err).find("\nmurmeltide-cli: "), std::string::npos) << r.err;
        EXPECT_TRUE(server.requests().empty()) << ::testing::PrintToString(args);
    }
    // One spelling only: the older "--no-hub" is an unknown option, not a silent online run.
    const Outcome noHub = run({"vad", "--models", empty, "--no-hub", talk.string()});
    EXPECT_EQ(noHub.status, 2);
    EXPECT_NE(noHub.err.find("unknown option --no-hub"), std::string::npos) << noHub.err;
    EXPECT_TRUE(server.requests().empty());
    // The same run allowed to ask the hub does ask it.
    const Outcome online = run({"vad", "--models", empty, talk.string()});
    EXPECT_EQ(online.status, 2);
    EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace murmeltide
