// murmeltide-cli as a real process against a loopback hub: the first run downloads, the second
// runs offline from the cache; its outputs, the commit layer's view and its failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "StreamingModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// The status stays -1 unless the command exits normally, so a check against 0 or 2 also fails when
// it did not run to an ordinary exit.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Each test gets its own hub content from SetUp, then drives the tool through run(). The tests
// look at the exit code, the two captured streams, the files below models() and the number of file
// requests the hub has seen.
class Cli : public HubTest {
protected:
    void SetUp() override {
        // The variant is part of the path inside the repository: the set is written to
        // hub/eou/160ms but published from hub/eou, so the hub serves it below 160ms/. The q8
        // Cohere set works the same way, while the other three sit at the root of their
        // repositories.
        writeEouModelSet(fs::path(dir()) / "hub" / "eou" / "160ms");
        writeUnifiedModelSet(fs::path(dir()) / "hub" / "unified");
        writeParaformerModelSet(fs::path(dir()) / "hub" / "paraformer");
        writeSenseVoiceModelSet(fs::path(dir()) / "hub" / "sensevoice");
        writeCohereModelSet(fs::path(dir()) / "hub" / "cohere" / "q8");
        publish(Repo::parakeetEou160, "eou");
        publish(Repo::parakeetUnified, "unified");
        publish(Repo::paraformerLargeZh, "paraformer");
        publish(Repo::senseVoiceSmall, "sensevoice");
        publish(Repo::cohereTranscribeCoreml, "cohere");
    }
    void publish(Repo repo, const std::string& name) {
        // The repositories are held here so that they live as long as the test; a local one would
        // be gone before the tool asks for its files.
        repositories_.push_back(std::make_unique<HubRepository>(server, repo::remotePath(repo)));
        repositories_.back()->addFolder(fs::path(dir()) / "hub" / name);
    }
    fs::path wav(const std::string& name, const std::vector<float>& samples, double rate = 16000) {
        const fs::path file = fs::path(dir()) / name;
        const auto bytes = AudioWAV::data(samples, rate, false);
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before its path is handed to another process. A second call with the same name
        // overwrites the first file.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string models() const { return (fs::path(dir()) / "Models").string(); }
    // Runs the tool with these arguments; the environment (the hub's address) is inherited.
    Outcome run(const std::vector<std::string>& args) {
        // The counter is shared by the tests of this process, so no two runs write to the same
        // files. It is raised for the first name and only read for the second, which pairs out-1
        // with err-1.
        static int serial = 0;
        const fs::path out = fs::path(dir()) / ("out-" + std::to_string(++serial));
        const fs::path err = fs::path(dir()) / ("err-" + std::to_string(serial));
        // Single quotes keep the shell from touching blanks or characters such as ? and ! in the
        // arguments. In return, no path or argument given here may itself contain a single quote.
        std::string command = "'" + std::string(MURMELTIDE_CLI) + "'";
        for (const std::string& a : args) {
            command += " '" + a + "'";
        }
        command += " >'" + out.string() + "' 2>'" + err.string() + "'";
        Outcome r;
        // This blocks until the command has ended, so both output files are complete when they are
        // read below.
        const int raw = std::system(command.c_str());
        // The raw value is a wait status, not the exit code, and has to be unpacked before it can
        // be compared with 2.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read(out);
        r.err = read(err);
        return r;
    }
    // Counts requests for file contents by the /resolve/ in their path. Other requests to the hub,
    // such as listings, are left out, so an unchanged count means that no file was fetched again.
    std::size_t fileRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path.find("/resolve/") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::vector<std::unique_ptr<HubRepository>> repositories_;
};

TEST_F(Cli, StreamsAFileFirstFromTheHubThenOffline) {
    // The tones for "hello" and "world" start at 160 ms and 800 ms, and the second ends at 1200
    // ms. The end of utterance is expected at 2480 ms, 1280 ms into the silence, so the 1.6 s tail
    // must not be cut below that.
    const fs::path talk =
        wav("talk.wav", toneAudio({{0, 0.16}, {1, 0.4}, {0, 0.24}, {2, 0.4}, {0, 1.6}}));
    const Outcome first =
        run({"stream", "--variant", "parakeet-eou-160ms", "--models", models(), talk.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    // The line break belongs to the search: without it "partial: hello world" would match as well,
    // and the shorter partial would go unchecked.
    EXPECT_NE(first.out.find("partial: hello\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("partial: hello world\n"), std::string::npos);
    EXPECT_NE(first.out.find("end of utterance at 2480 ms: hello world\n"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("final: hello world\n"), std::string::npos);
    const std::size_t downloaded = fileRequests();
    // Guards the comparison after the second run, which would also hold if both counts were zero.
    EXPECT_GT(downloaded, 0u);

    const Outcome second = run({"stream", "--variant", "parakeet-eou-160ms", "--models", models(),
                                "--offline", "--json", talk.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(fileRequests(), downloaded);
    // Parsing takes the entire standard output, so it also proves that --json prints the report
    // alone, without the partial lines of the first run.
    const auto report = nlohmann::json::parse(second.out);
    EXPECT_EQ(report["text"], "hello world");
    EXPECT_EQ(report["recogniser"], "Parakeet EOU 120M (160ms)");
    EXPECT_EQ(report["endOfUtteranceMs"], nlohmann::json::array({2480}));
    ASSERT_EQ(report["tokenTimings"].size(), 2u);
    // The token keeps the word-start mark U+2581, which appears as a blank in the joined text.
    EXPECT_EQ(report["tokenTimings"][1]["token"], "\u2581world");
    // The reported start lies 40 ms ahead of the tone, which begins at 160 + 400 + 240 = 800 ms.
    EXPECT_EQ(report["tokenTimings"][1]["startMs"], 760);
}

TEST_F(Cli, StreamsAFileWithBothUnifiedRecognisers) {
    // The streaming recogniser reports its tokens' timings as it goes; the offline entry
    // transcribes the whole stream at its end and has no timings.
    std::vector<float> words(16000 * 2, 0.0f);
    const auto two = unifiedAudio({5, 7});
    // The words start 5120 samples in, which is 320 ms at 16 kHz. The copy does not grow the
    // vector, so the two words must fit into the remaining 26880 samples.
    std::copy(two.begin(), two.end(), words.begin() + 1280 * 4);
    const fs::path talk = wav("unified.wav", words);
    struct Case {
        const char* variant;
        const char* recogniser;
        bool timings;
    };
    // Both variants share one models folder and neither run is offline, so the second can still
    // fetch the encoder that the first did not need.
    for (const Case& c : {Case{"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", true},
                          Case{"parakeet-unified-offline-15s",
                               "Parakeet Unified 0.6B (offline 15s batch)", false}}) {
        const Outcome r =
            run({"stream", "--variant", c.variant, "--models", models(), "--json", talk.string()});
        ASSERT_EQ(r.status, 0) << c.variant << r.err;
        const auto report = nlohmann::json::parse(r.out);
        EXPECT_EQ(report["text"], "two four") << c.variant;
        EXPECT_EQ(report["recogniser"], c.recogniser);
        EXPECT_EQ(report["tokenTimings"].empty(), !c.timings) << report["tokenTimings"];
        // Two seconds of audio yield no end of utterance, and the report must then hold an empty
        // array; a null would not compare equal.
        EXPECT_EQ(report["endOfUtteranceMs"], nlohmann::json::array());
    }
}

TEST_F(Cli, CommitsPartialTextsAtMarks) {
    // "hello world." then "again", then silence: committed at the mark, then at the end.
    const fs::path talk =
        wav("marks.wav",
            toneAudio({{0, 0.16}, {1, 0.3}, {2, 0.3}, {14, 0.3}, {0, 0.2}, {3, 0.3}, {0, 1.6}}));
    // The tones 1, 2, 14 and 3 stand for "hello", "world", the full stop and "again". The full
    // stop is a token of its own, so the commit happens when it is recognised and not at a pause.
    const Outcome r = run({"stream", "--variant", "parakeet-eou-160ms", "--models", models(),
                           "--commit", ".?!", talk.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing quotes tell the three states apart: the mark commits with a blank after it,
    // "again" then shows as ghost text, and the end moves it into the committed text. Each search
    // starts at the top of the output, so the order of the lines is not checked.
    EXPECT_NE(r.out.find("committed: \"hello world. \"  ghost: \"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("committed: \"hello world. \"  ghost: \"again\""), std::string::npos);
    EXPECT_NE(r.out.find("committed: \"hello world. again\"  ghost: \"\""), std::string::npos);
    EXPECT_NE(r.out.find("final: hello world. again"), std::string::npos);
}

TEST_F(Cli, TranscribesFilesWithBothFileRecognisers) {
    std::vector<float> words(16000 * 2, 0.0f);
    const auto two = unifiedAudio({5, 7});
    std::copy(two.begin(), two.end(), words.begin() + 1280 * 4);
    const Outcome unified = run({"transcribe", "--family", "unified-offline", "--models", models(),
                                 wav("words.wav", words).string()});
    ASSERT_EQ(unified.status, 0) << unified.err;
    // Without --json the transcript and one line break are the whole output, so any progress text
    // on standard output would fail this.
    EXPECT_EQ(unified.out, "two four\n");
    for (const char* precision : {"int8", "fp16"}) {
        const Outcome paraformer =
            run({"transcribe", "--family", "paraformer", "--precision", precision, "--models",
                 models(), "--json", wav("zh.wav", paraformerAudio({1, 2, 0, 3, 4})).string()});
        ASSERT_EQ(paraformer.status, 0) << paraformer.err;
        // Five entries give four characters, as the 0 in the middle adds no text, and the
        // characters are joined without blanks.
        EXPECT_EQ(nlohmann::json::parse(paraformer.out)["text"], "你好世界");
    }
    // SenseVoice fetches only the chosen precision's encoder, then runs from the cache.
    const fs::path english = wav("en.wav", senseVoiceAudio({1, 0, 2, 4}));
    // The repeated int8 covers the run on a set that is already cached; fp32 then has to add its
    // own encoder to the same folder.
    for (const char* precision : {"int8", "int8", "fp32"}) {
        const Outcome sensevoice = run({"transcribe", "--family", "sensevoice", "--precision",
                                        precision, "--models", models(), english.string()});
        ASSERT_EQ(sensevoice.status, 0) << sensevoice.err;
        EXPECT_EQ(sensevoice.out, "hello world again\n");
    }
    const fs::path cached = fs::path(models()) / "sensevoice-small";
    EXPECT_TRUE(fs::exists(cached / "SenseVoiceSmall_int8.mlmodelc"));
    EXPECT_TRUE(fs::exists(cached / "SenseVoiceSmall_fp32.mlmodelc"));
    // The folder without a suffix belongs to neither of the precisions asked for, so finding it
    // would mean that more than the chosen encoder was fetched.
    EXPECT_FALSE(fs::exists(cached / "SenseVoiceSmall.mlmodelc"));

    // Cohere: the q8 set, one word per 5 s of audio; --long runs windows beyond 35 s.
    std::vector<float> speech(16000 * 41);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = 0.2f * std::sin(0.05f * static_cast<float>(i));
    const fs::path french = wav("fr.wav", speech);
    const Outcome cohere = run({"transcribe", "--family", "cohere", "--language", "fr", "--models",
                                models(), french.string()});
    ASSERT_EQ(cohere.status, 0) << cohere.err;
    EXPECT_EQ(cohere.out, "un deux trois quatre cinq six sept\n");
    const Outcome windows = run({"transcribe", "--family", "cohere", "--language", "fr", "--long",
                                 "--models", models(), french.string()});
    ASSERT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(windows.out, "un deux trois quatre cinq six sept un deux\n");
    EXPECT_TRUE(fs::exists(fs::path(models()) / "cohere-transcribe" / "q8" /
                           "cohere_decoder_cache_external_v2.mlmodelc"));
}

// The message is looked for as a part of standard error, so the wording around it may change, but
// the exit code must be exactly 2. Most cases name no models folder, since the argument itself is
// what must be refused.
TEST_F(Cli, FailuresExitWithTwoAndTheLibrarysDescription) {
    const fs::path talk = wav("short.wav", toneAudio({{3, 0.5}}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The variant names are case-sensitive, and 640ms is a size of the unified recogniser but not
    // of this one. For the empty offline folder just the tool's prefix is checked, not the wording
    // of the error.
    for (const Case& c : std::vector<Case>{
             {{"stream", "--variant", "PARAKEET-EOU-160MS", talk.string()}, "unknown variant"},
             {{"stream", "--variant", "parakeet-eou-640ms", talk.string()}, "unknown variant"},
             {{"stream", "--variant", "parakeet-eou-160ms", "--models", models(),
               (fs::path(dir()) / "missing.wav").string()},
              "missing.wav"},
             {{"stream", "--variant", "parakeet-eou-160ms", "--offline", "--models",
               (fs::path(dir()) / "empty").string(), talk.string()},
              "murmeltide-cli: "},
             {{"transcribe", "--family", "whisper", talk.string()}, "unknown family"},
             {{"transcribe", "--family", "paraformer", "--precision", "int4", talk.string()},
              "--precision is int8 or fp16"},
             {{"transcribe", "--family", "sensevoice", "--precision", "int4", talk.string()},
              "--precision is fp16, int8 or fp32"},
             {{"transcribe", "--family", "cohere", "--language", "pt-BR", talk.string()},
              "--language is one of"},
             {{"dance"}, "unknown command"},
             {{}, "a command is needed"},
         }) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The counterpart to the table: a valid command exits with 0, so 2 is not simply the answer to
    // everything.
    EXPECT_EQ(run({"list"}).status, 0);
}

TEST_F(Cli, AwkwardFiles) {
    // Empty, one sample, and 8 kHz stereo: recognised (as nothing, or as what they hold).
    const fs::path empty = wav("empty.wav", {});
    const fs::path one = wav("one.wav", {0.5f});
    for (const fs::path& file : {empty, one}) {
        const Outcome r =
            run({"stream", "--variant", "parakeet-eou-160ms", "--models", models(), file.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The line break right after the blank proves that the final text is empty; without it any
        // final text would match.
        EXPECT_NE(r.out.find("final: \n"), std::string::npos) << r.out;
    }
    // 8 kHz stereo, written by hand: the same word on both channels.
    const auto mono = toneAudio({{0, 0.2}, {4, 0.5}, {0, 1.5}});
    std::vector<std::int16_t> stereo;
    // Taking every second sample turns 16 kHz into 8 kHz, and each kept value is pushed twice,
    // once per channel. The 2.2 s therefore still last 2.2 s when the header says 8000 frames a
    // second.
    for (std::size_t i = 0; i < mono.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(mono[i] * 32767);
        stereo.push_back(v);
        stereo.push_back(v);
    }
    const fs::path file = fs::path(dir()) / "stereo.wav";
    std::ofstream out(file, std::ios::binary);
    // The integers are written as they lie in memory, which matches the WAV format on a
    // little-endian machine.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(stereo.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8, plus the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(8000);
    // Bytes per second: 8000 frames of two 16-bit samples, 4 bytes each.
    u32(8000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(stereo.data()), bytes);
    // This stream is a named variable that lives to the end of the test, so it must be closed by
    // hand before the tool reads the file.
    out.close();
    const Outcome r =
        run({"stream", "--variant", "parakeet-eou-160ms", "--models", models(), file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("final: one"), std::string::npos) << r.out;
}

TEST_F(Cli, TranscribesWithTheMultilingualStreamingRecogniser) {
    writeNemotronMultilingualModelSet(fs::path(dir()) / "hub" / "multilingual" / "latin" / "560ms");
    publish(Repo::nemotronMultilingual, "multilingual");
    // The parts add up to 2.24 s, exactly four chunks of 560 ms, which is the processedChunks
    // value expected further down.
    const fs::path talk =
        wav("bonjour.wav", toneAudio({{0, 0.4}, {3, 0.48}, {0, 0.24}, {4, 0.4}, {0, 0.72}}));
    const Outcome streamed =
        run({"transcribe", "--family", "nemotron-multilingual", "--stream", "--language", "fr",
             "--chunk-ms", "560", "--models", models(), talk.string()});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    // Comparing the whole output fixes the order too: the partials, then the language, then the
    // final text.
    EXPECT_EQ(streamed.out, "partial: again\npartial: again one\nlanguage: fr\nfinal: again one\n");

    // From the cache: the forced German tag, a full stop, the report.
    const std::size_t downloaded = fileRequests();
    const Outcome report = run({"transcribe", "--family", "nemotron-multilingual", "--language",
                                "de", "--forced-prefix", "--punctuate", "--chunk-ms", "560",
                                "--json", "--offline", "--models", models(), talk.string()});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(fileRequests(), downloaded);
    const auto json = nlohmann::json::parse(report.out);
    // The capital letter and the full stop are added to the text alone; the token count below
    // stays at 2.
    EXPECT_EQ(json["text"], "Again one.");
    EXPECT_EQ(json["language"], "de");
    EXPECT_EQ(json["lastFinishStats"]["tokenCount"], 2);
    EXPECT_EQ(json["lastFinishStats"]["processedChunks"], 4);
    EXPECT_EQ(json["tokenTimings"][1]["tokenId"], 4);

    // The chunk length must be a plain decimal number; hexadecimal is refused with a message that
    // names the option.
    const Outcome wrong = run(
        {"transcribe", "--family", "nemotron-multilingual", "--chunk-ms", "0x10", talk.string()});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--chunk-ms"), std::string::npos) << wrong.err;
    // The 560 ms set is in the cache by now, but it must not stand in for the 1120 ms one that was
    // asked for.
    const Outcome missing = run({"transcribe", "--family", "nemotron-multilingual", "--offline",
                                 "--chunk-ms", "1120", "--models", models(), talk.string()});
    EXPECT_EQ(missing.status, 2);
}

}  // namespace
