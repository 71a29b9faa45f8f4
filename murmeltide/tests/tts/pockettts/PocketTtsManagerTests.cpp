// The manager's public calls, cloning, files and murmeltide-cli on the generated pack.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "PocketTtsEngineFixture.hpp"
#include "murmeltide/tts/pockettts/PocketTtsManager.hpp"

using namespace murmeltide;
using namespace pockettts_fixtures;
namespace fs = std::filesystem;

namespace {

std::string managerFailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return failure(std::current_exception());
    }
    return "no failure";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class PocketTtsManagerTest : public murmeltide::testing::HubTest {
protected:
    PocketTtsManager manager{{.defaultVoice = "alba", .directory = packBase()}};
};

TEST_F(PocketTtsManagerTest, SynthesisWaitsForInitialize) {
    const std::string notInitialized = "PocketTTS model not initialized";
    EXPECT_EQ(managerFailureOf([&] { manager.synthesize("hello"); }), notInitialized);
    EXPECT_EQ(managerFailureOf([&] { manager.synthesizeStreaming("hello"); }), notInitialized);
    EXPECT_EQ(managerFailureOf([&] { manager.makeSession(); }), notInitialized);
    EXPECT_EQ(managerFailureOf([&] { manager.synthesize("hello", PocketTtsVoiceData{}); }),
              notInitialized);
    const fs::path old = dir() / "old.wav";
    write(old, "older audio");
    EXPECT_EQ(managerFailureOf([&] { manager.synthesizeToFile("hello", old); }), notInitialized);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(manager.isVoiceCloningAvailable());

    manager.loadModels();
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_EQ(managerFailureOf([&] { manager.synthesize("hello"); }), notInitialized);
    manager.initialize();  // the same load, found done
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    manager.synthesizeToFile("hello 1", old, std::nullopt, 0.7f, true);
    EXPECT_EQ(fs::file_size(old), 44u + 2 * 5 * 1920);
    EXPECT_FALSE(fs::exists(dir() / "old.wav.partial"));
    // An empty name is a name: it is looked up, not replaced by the default.
    EXPECT_EQ(managerFailureOf([&] { manager.synthesize("hello", std::string()); }),
              "Invalid voice name: ");
    manager.setDefaultVoice("nobody");
    // A call that names no voice asks for the default of that moment; the hub has no "nobody".
    EXPECT_NE(managerFailureOf([&] { manager.synthesize("hello"); }).find("nobody voice prompt"),
              std::string::npos);
    EXPECT_EQ(manager.synthesizeDetailed("hello 1", std::string("alba")).frameCount, 5);
}

TEST_F(PocketTtsManagerTest, TwoSynthesesRunAtOnce) {
    manager.loadModels();
    int frames[2] = {0, 0};
    std::thread other([&] { frames[0] = manager.synthesizeDetailed("hello 3").frameCount; });
    frames[1] = manager.synthesizeDetailed("hello 2").frameCount;
    other.join();
    EXPECT_EQ(frames[0], 7);
    EXPECT_EQ(frames[1], 6);
}

TEST_F(PocketTtsManagerTest, ClonedVoicesSpeakAndSurviveAFile) {
    // A 3 s stereo FLAC at 44.1 kHz: 3 s × 12.5 rows, the last one partly covered.
    const fs::path reference = dir() / "ref.flac";
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -f lavfi -i sine=frequency=300:duration=3:sample_rate=44100 -ac 2 " +
             quoted(reference.string()))
                .c_str()),
        0);
    const PocketTtsVoiceData voice = manager.cloneVoice(reference);  // before loadModels()
    EXPECT_EQ(voice.promptLength, 38);
    EXPECT_FALSE(voice.cacheSnapshot);

    manager.loadModels();
    auto& store = manager.modelStore();
    auto speak = [&](const PocketTtsVoiceData& v) {
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(
            &store, "hello 2", std::make_shared<PocketTtsVoiceData>(v), 0.7f, 5, 50,
            PocketTtsLanguage::english);
        std::vector<std::vector<float>> samples;
        for (auto& f : collect(stream).frames)
            samples.push_back(f.samples);
        return samples;
    };
    const auto first = speak(voice);
    ASSERT_EQ(first.size(), 6u);
    const fs::path file = dir() / "voice.bin";
    manager.saveVoice(voice, file);
    const PocketTtsVoiceData loaded = manager.loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(speak(loaded), first);
    const PocketTtsVoiceData louder = manager.cloneVoice(std::vector<float>(48000, 0.5f));
    EXPECT_NE(speak(louder), first);
}

class PocketTtsCli : public murmeltide::testing::HubTest {
protected:
    struct Outcome {
        int status = -1;
        std::string out, err;
    };
    Outcome run(const std::vector<std::string>& args, const fs::path& input = "/dev/null") {
        std::string command = quoted(MURMELTIDE_CLI);
        for (const auto& a : args)
            command += " " + quoted(a);
        command += " <" + quoted(input.string());
        command +=
            " >" + quoted((dir() / "out").string()) + " 2>" + quoted((dir() / "err").string());
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir() / "out"), slurp(dir() / "err")};
    }
    std::string probe(const fs::path& wav) {
        const std::string command =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
            "-of default=nw=1 " +
            quoted(wav.string()) + " >" + quoted((dir() / "probe").string());
        EXPECT_EQ(std::system(command.c_str()), 0);
        return slurp(dir() / "probe");
    }
};

TEST_F(PocketTtsCli, SpeaksFromTheHubAndThenOffline) {
    murmeltide::testing::HubRepository repo(server, "Kestrelhaven/pocket-tts-coreml");
    const fs::path published = dir() / "published";
    murmeltide::testing::writePocketTtsRepository(published);
    repo.addFolder(published);
    ::setenv("XDG_CACHE_HOME", (dir() / "cache").c_str(), 1);

    const fs::path reference = dir() / "ref.wav";
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -f lavfi -i sine=duration=2 " + quoted(reference.string())).c_str()),
        0);
    const fs::path wav = dir() / "hello.wav";
    const Outcome first = run({"say", "--engine", "pocket", "--stream", "--clone",
                               reference.string(), "hello 2", "-o", wav.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("frame 5: chunk 1/1 step 5"), std::string::npos) << first.out;
    const std::string info = probe(wav);
    EXPECT_NE(info.find("codec_name=pcm_s16le"), std::string::npos) << info;
    EXPECT_NE(info.find("sample_rate=24000"), std::string::npos) << info;
    EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
    EXPECT_NE(info.find("duration_ts=" + std::to_string(6 * 1920)), std::string::npos) << info;

    // The pack and the encoder are cached now.
    // (`speak` and `pocket-tts` are the same command and engine under their longer names.)
    const Outcome offline =
        run({"speak", "--engine", "pocket-tts", "--offline", "--placement", "ane-state", "--clone",
             reference.string(), "--post-filter", "hello 1", "-o", wav.string()});
    ASSERT_EQ(offline.status, 0) << offline.err;
    EXPECT_NE(probe(wav).find("duration_ts=" + std::to_string(5 * 1920)), std::string::npos);

    // A session speaks standard input line by line, a blank line being no utterance.
    std::ofstream(dir() / "lines") << "hello 1\n\nhello 2\n";
    const Outcome session =
        run({"say", "--engine", "pocket", "--offline", "--session", "-o", wav.string()},
            dir() / "lines");
    ASSERT_EQ(session.status, 0) << session.err;
    EXPECT_NE(session.out.find("frame 10: utterance 1 chunk 1/1 step 5"), std::string::npos)
        << session.out;
    EXPECT_NE(probe(wav).find("duration_ts=" + std::to_string(11 * 1920)), std::string::npos);

    // A chosen seed repeats the audio exactly; a clone kept with --save-voice speaks again from its
    // file.
    const auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const fs::path voiceFile = dir() / "me.voice";
    std::string seeded[2];
    for (std::string& audio : seeded) {
        const Outcome o = run({"say", "--engine", "pocket", "--offline", "--clone",
                               reference.string(), "--save-voice", voiceFile.string(), "--seed",
                               "7", "--temperature", "0.5", "hello 2", "-o", wav.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        audio = bytes(wav);
    }
    EXPECT_EQ(seeded[0], seeded[1]);
    const Outcome fromFile =
        run({"say", "--engine", "pocket", "--offline", "--voice-file", voiceFile.string(), "--seed",
             "7", "hello 2", "-o", wav.string()});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_NE(probe(wav).find("duration_ts=" + std::to_string(6 * 1920)), std::string::npos);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--seed", "-3"},
          {"--seed", "x"},
          {"--temperature", "-1"},
          {"--temperature", "nan"},
          {"--save-voice", voiceFile.string()},
          {"--voice-file", voiceFile.string(), "--voice", "alba"}}) {
        std::vector<std::string> args{"say", "--engine", "pocket", "--offline"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(), {"hi", "-o", (dir() / "x.wav").string()});
        EXPECT_EQ(run(args).status, 2) << bad[0] << " " << bad[1];
    }

    const Outcome refused = run({"say", "--engine", "pocket", "--offline", "--voice", "../../",
                                 "hi", "-o", (dir() / "x.wav").string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Invalid voice name"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir() / "x.wav"));
    EXPECT_EQ(run({"say", "--engine", "pocket", "--placement", "tpu", "hi", "-o", "x.wav"}).status,
              2);
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
