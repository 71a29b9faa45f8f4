// murmeltide-cli's front-end commands as a real process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"

namespace fs = std::filesystem;

namespace {

// A status of -1 means that the command did not exit by itself, for instance because a signal
// ended it. It cannot be mistaken for a real exit code, since those run from 0 to 255.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The scratch folder is named after the process id alone, so tests that run one after another in
// the same process get the same path. Removing it in TearDown is what gives the next test an empty
// model cache; the G2P test's first step fails if an earlier test's models are still there.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("murmeltide-tts-cli-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Wraps a word in single quotes for the POSIX shell, where nothing inside them is special
    // except the quote itself. An inner quote closes the string, adds an escaped quote and opens
    // it again: it's becomes 'it'\''s'. The SSML case needs this because its markup holds single
    // quotes.
    static std::string quoted(const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // Reads in binary so that WAV bytes come through unchanged. A file that cannot be opened gives
    // an empty string, not an error, so callers notice it only through their own checks on the
    // content.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Quotes the program path and the arguments one by one, so spaces and empty strings reach the
    // tool as written. The child inherits this process's environment, which is how a test's setenv
    // calls reach it. Both output files are overwritten at the next run; they are read here only
    // after std::system has returned, when the child has finished writing.
    Outcome run(const std::vector<std::string>& args) {
        std::string command = quoted(MURMELTIDE_CLI);
        for (const std::string& a : args)
            command += " " + quoted(a);
        command += " >" + quoted((dir_ / "out").string()) + " 2>" + quoted((dir_ / "err").string());
        Outcome r;
        const int raw = std::system(command.c_str());
        // std::system returns a wait status rather than the exit code: on Linux an exit with 2
        // arrives as 512. It has to be unpacked before it can be compared with 0 or 2.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir_ / "out");
        r.err = slurp(dir_ / "err");
        return r;
    }
    fs::path dir_;
};

TEST_F(Cli, TextReadingsPrintTheFrontEndsOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // With a limit of 10, the first window of the chunk case is "aaaa,bbbbb", which is cut after
    // the comma; the ten b's then fill a chunk exactly and "cc" is left. "-5" must be taken as the
    // text and not as an option, and "--" ends the options so that "--3rd" can be text as well.
    const std::vector<Case> cases = {
        {{"text", "--english", "Meet at 3:45pm"}, "Meet at three forty five p m\n"},
        {{"text", "--chunk", "10", "aaaa,bbbbbbbbbb cc"}, "aaaa,\nbbbbbbbbbb\ncc\n"},
        {{"text", "--say-as", "date", "--format", "dmy", "25.12.2024"},
         "twenty-fifth December twenty twenty-four\n"},
        {{"text", "--say-as", "cardinal", "-5"}, "minus five\n"},
        {{"text", "--english", "--", "--3rd"}, "--third\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // With --ssml the output is JSON instead of plain text. Word indexes count from zero, so "Say"
    // is 0 and "tomato" is 1, and the ph attribute is split at its spaces into three tokens.
    Outcome ssml = run({"text", "--ssml", "Say <phoneme ph='t ə m'>tomato</phoneme>"});
    // This has to stop the test on failure, because parsing output that is not JSON would throw
    // and hide the tool's own message.
    ASSERT_EQ(ssml.status, 0) << ssml.err;
    const nlohmann::json j = nlohmann::json::parse(ssml.out);
    EXPECT_EQ(j["text"], "Say tomato");
    EXPECT_EQ(j["phoneticOverrides"][0]["wordIndex"], 1);
    EXPECT_EQ(j["phoneticOverrides"][0]["tokens"], (nlohmann::json{"t", "ə", "m"}));
}

TEST_F(Cli, G2PRunsOnTheFixtureWritersCache) {
    // The cache the tool reads is $XDG_CACHE_HOME/murmeltide; the CI rule stays out of it.
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ::unsetenv("CI");
    // This run must come before the fixture writer: the cache is still empty, so the tool has to
    // fail and name the folder it searched. Once the models are written the same command succeeds,
    // as the first case below shows.
    Outcome g2p = run({"g2p", "--english", "hello"});
    EXPECT_EQ(g2p.status, 2);
    EXPECT_NE(g2p.err.find("g2p_vocab.json not found at " +
                           (dir_ / "cache/murmeltide/Models/kokoro").string()),
              std::string::npos)
        << g2p.err;
    // The writer gets no path argument. It is started with the same XDG_CACHE_HOME as the tool,
    // and so both work on the same cache folder.
    const std::string writer = quoted(MURMELTIDE_TTS_FIXTURES) + " >/dev/null";
    ASSERT_EQ(std::system(writer.c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the tool opens it. The line starting with # is a comment; the entry after it gives the
    // reading that shows up as the last syllable of the --lexicon case.
    std::ofstream(dir_ / "words.txt") << "# mine\n边 @ㄅ言1\n";
    // The --language case shows the byte-level model echoing its whole prompt: "<eng-us>: hi"
    // comes back one character at a time, with its space dropped. The Mandarin cases also show
    // that the full stop "。" is written as ".".
    const std::vector<Case> cases = {
        {{"g2p", "--english", "hello"}, "h ɛ l l oʊ\n"},
        {{"g2p", "--language", "eng-us", "hi"}, "< e n g - u s > : h i\n"},
        {{"g2p", "--mandarin", "你好。"}, "ㄋㄧ2ㄏㄠ3.\n"},
        {{"g2p", "--mandarin", "行"}, "ㄏㄤ2\n"},  // the stand-in g2pW model's pick
        {{"g2p", "--mandarin", "在长江边", "--lexicon", (dir_ / "words.txt").string()},
         "ㄗㄞ4ㄔㄤ2ㄐ阳1ㄅ言1\n"},  // 长 re-read by the model inside the HMM word 长江
        {{"text", "--mandarin-numbers", "2024年3月5日 ¥12.50"}, "二零二四年三月五日 十二点五元\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    // The models are in place by now, so the status of 2 comes from the language name and not from
    // a missing file.
    Outcome unknown = run({"g2p", "--language", "klingon", "x"});
    EXPECT_EQ(unknown.status, 2);
    ::unsetenv("XDG_CACHE_HOME");
}

// Lookup goes from the exact spelling to the lower-case one and then to the model. This order
// matters for words whose case changes their reading, such as "Polish" and "polish".
TEST_F(Cli, G2PReadsTheLexiconCacheBeforeTheModel) {
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    ::unsetenv("CI");
    const std::string lexicon = (dir_ / "lexicon").string();
    fs::create_directories(lexicon);
    // Neither the lexicon file nor the models exist yet, and the message has to be about the
    // lexicon. The lexicon cache is therefore checked before a missing model can be reported.
    Outcome missing = run({"g2p", "--english", "hello", "--lexicon-cache", lexicon});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find(
                  "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)"),
              std::string::npos)
        << missing.err;

    // The two tables differ only in the vowel of this word, so the output tells which table
    // answered.
    std::ofstream(dir_ / "lexicon" / "us_lexicon_cache.json")
        << R"({"lower": {"polish": ["p", "ɑ", "l", "ɪ", "ʃ"]}, "caseSensitive": {"Polish": ["p", "oʊ", "l", "ɪ", "ʃ"]}})";
    const std::string writer = quoted(MURMELTIDE_TTS_FIXTURES) + " >/dev/null";
    ASSERT_EQ(std::system(writer.c_str()), 0);
    struct Case {
        std::string word, out;
    };
    // "Polish" is found as written and gets oʊ. "POLISH" has no entry of its own spelling, so it
    // falls back to "polish" and gets ɑ.
    for (const Case& c : std::vector<Case>{{"Polish", "p oʊ l ɪ ʃ\n"},
                                           {"POLISH", "p ɑ l ɪ ʃ\n"},
                                           {"hello", "h ɛ l l oʊ\n"}}) {  // not listed: the model
        Outcome r = run({"g2p", "--english", c.word, "--lexicon-cache", lexicon});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.word;
    }
    ::unsetenv("XDG_CACHE_HOME");
}

// Status 2 covers malformed command lines as well as input files that cannot be opened. The second
// check requires a message on stderr, so a bare exit code is not enough. A new case must fail
// without a model cache, because this test does not set one up.
TEST_F(Cli, BadArgumentsExitWithTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"text"},
             {"text", "--english"},
             {"text", "--chunk", "0", "x"},
             {"text", "--chunk", "ten", "x"},
             {"tokenize", "--sentencepiece"},
             {"tokenize", "--sentencepiece", "/nonexistent", "x"},
             {"filter", "--chain", "--high-pass", "80", "a", "b"},
             {"filter", "--chain", "a"},
             {"filter", "--high-pass", "80", "/nonexistent.wav", "out.wav"},
             {"g2p", "--mandarin", "你", "--lexicon-cache", "/tmp"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
        EXPECT_FALSE(r.err.empty());
    }
}

// Builds a model file by hand in the protobuf wire format, so no trained tokenizer is needed. A
// piece's id is its position in the file, counted from zero; adding or reordering pieces changes
// the expected ids.
TEST_F(Cli, TokenizeReadsAModelFile) {
    // Pieces "▁" (-1), "hi" (-1) and "▁hi" (-1).
    auto piece = [](const std::string& text) {
        // 0x0A is the protobuf tag of field 1 with a length in front, and 0x15 that of field 2 as
        // a 32-bit value. The length is written as one byte, which is a valid varint only below
        // 128, so pieces must stay short. For "hi" the body has 9 bytes and the whole record 11.
        std::string body = "\x0A" + std::string(1, static_cast<char>(text.size())) + text;
        const float score = -1;
        char bytes[4];
        // Protobuf stores the float in little-endian order. Copying the bytes as they are in
        // memory gives that order only on a little-endian machine.
        std::memcpy(bytes, &score, 4);
        body += "\x15" + std::string(bytes, 4);
        return "\x0A" + std::string(1, static_cast<char>(body.size())) + body;
    };
    const fs::path model = dir_ / "tokenizer.model";
    std::ofstream(model, std::ios::binary) << piece("\u2581") << piece("hi") << piece("\u2581hi");
    // Both words match "▁hi", the third piece, hence "2 2". It scores -1, while "▁" and "hi" taken
    // separately add up to -2, so the single piece wins. The first word gets its "▁" although no
    // space stands before it in the text.
    Outcome r = run({"tokenize", "--sentencepiece", model.string(), "hi hi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 2\n");
    // The first five of the 11 bytes hold the outer tag, a length of 9 and only three bytes of the
    // body. The reader has to notice that the record ends before its stated length.
    std::ofstream(dir_ / "cut.model", std::ios::binary) << piece("hi").substr(0, 5);
    r = run({"tokenize", "--sentencepiece", (dir_ / "cut.model").string(), "hi"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unexpectedEnd"), std::string::npos) << r.err;
}

// Runs the chain twice over the same signal, once in the tool and once through the library, and
// compares the samples. The library call has to use the values given on the command line: a shelf
// of -6 and the low-pass switched on.
TEST_F(Cli, FilterWritesTheFilteredWav) {
    // 4800 samples at 24000 Hz are 0.2 s. The tone swings by 0.5 around an offset of 0.2, so its
    // peak of 0.7 stays inside full scale and the input file is not clipped.
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.2f + 0.5f * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 24000);
    const auto bytes = murmeltide::AudioWAV::data(tone, 24000, false);
    std::ofstream(dir_ / "in.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Outcome r = run({"filter", "--chain", "--shelf", "-6", "--low-pass", (dir_ / "in.wav").string(),
                     (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = slurp(dir_ / "out.wav");
    // Equal sizes mean equal sample counts. The loop below reads the output at offsets taken from
    // the input's length, so a shorter file must stop the test here.
    ASSERT_EQ(out.size(), bytes.size());
    // The file went through 16 bits once on the way in; the same chain over that signal gives
    // the same 16-bit samples within one step.
    std::vector<float> expected(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) {
        std::int16_t s;
        // The samples start after the 44-byte header and take two bytes each, so sample 10 is at
        // byte 64. memcpy avoids reading an int16 through a byte pointer that may not be aligned
        // for it.
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        expected[i] = s / 32768.0f;
    }
    murmeltide::tts::AudioPostProcessor::applyOutputChain(expected, 24000, -6, true);
    int worst = 0;
    // Reading divides by 32768 and writing multiplies by 32767, so even an unfiltered sample can
    // move: 32767 becomes 32766. Keeping only the largest difference gives one assertion for the
    // whole signal, and it accepts up to two steps.
    for (std::size_t i = 0; i < tone.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, out.data() + 44 + 2 * i, 2);
        worst = std::max(worst, std::abs(s - static_cast<int>(std::lround(
                                                 std::clamp(expected[i], -1.0f, 1.0f) * 32767))));
    }
    EXPECT_LE(worst, 2);
}

}  // namespace

// Needs ffprobe on the PATH, which checks the file with a reader independent of the project's own
// WAV code. The three variants share one expected length, because the phonemes and their durations
// are the same.
TEST_F(Cli, SayWritesKokoroSpeechFfprobeReads) {
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    const std::string writer = quoted(MURMELTIDE_TTS_FIXTURES) + " >/dev/null";
    ASSERT_EQ(std::system(writer.c_str()), 0);
    struct Case {
        std::vector<std::string> extra;
    };
    for (const Case& c : {Case{{}}, Case{{"--variant", "mandarin", "--voice", "zf_002"}},
                          Case{{"--variant", "japanese", "--compute-units", "cpu-only"}}}) {
        // --phonemes goes round the text front end, which is why the Japanese variant works here
        // and is refused for plain text further down. The extra options are appended after the
        // output path, so the tool must accept them in that position.
        std::vector<std::string> args{
            "say",        "--engine", "kokoro", "--offline",
            "--phonemes", "ab.",      "-o",     (dir_ / "k.wav").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
        const std::string probe =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of "
            "default=nw=1 " +
            quoted((dir_ / "k.wav").string()) + " >" + quoted((dir_ / "probe").string());
        // A missing ffprobe also ends here, since the shell then returns a nonzero status. Without
        // the assertion the checks below would run on an empty or older probe file.
        ASSERT_EQ(std::system(probe.c_str()), 0);
        const std::string info = slurp(dir_ / "probe");
        EXPECT_NE(info.find("codec_name=pcm_s16le"), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=24000"), std::string::npos) << info;
        EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
        // "a" 2 frames, "b" 3, "." 1, the boundaries 1 each: 8 frames of 600 samples.
        EXPECT_NE(info.find("duration_ts=4800"), std::string::npos) << info;
    }
    // Text through the normaliser and the English G2P stand-in: "hello." reads "hɛlloʊ.".
    const Outcome text =
        run({"say", "--engine", "kokoro", "--offline", "hello.", "-o", (dir_ / "t.wav").string()});
    ASSERT_EQ(text.status, 0) << text.err;
    // A WAV file with no samples is 44 bytes long, so a larger one holds some audio. The exact
    // length is not checked for text input.
    EXPECT_GT(fs::file_size(dir_ / "t.wav"), 44u);
    const Outcome japanese = run({"say", "--engine", "kokoro", "--offline", "--variant", "japanese",
                                  "hello", "-o", (dir_ / "j.wav").string()});
    EXPECT_EQ(japanese.status, 2);
    // The refusal names the library's own phoneme entry point.
    EXPECT_NE(japanese.err.find("Japanese variant has no text G2P frontend; call "
                                "synthesizeFromPhonemes(phonemes, voice, speed) with pre-computed "
                                "IPA (see #698)."),
              std::string::npos)
        << japanese.err;
    // A voice is a name and not a path. The phonemes and the other options would be accepted, so
    // the voice is what gets this command refused.
    const Outcome refused = run({"say", "--engine", "kokoro", "--offline", "--voice", "../x",
                                 "--phonemes", "ab", "-o", (dir_ / "x.wav").string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(
        run({"say", "--engine", "kokoro", "--speed", "fast", "--phonemes", "ab", "-o", "x.wav"})
            .status,
        2);
    ::unsetenv("XDG_CACHE_HOME");
}

// The expected counts are durations times 44100. 21 positions of 0.05 s are 1.05 s, or 46305
// samples; 0.525 s would be 23152.5, and the fraction is dropped. A --speed of 2 halves the first
// duration and so reaches the same 23152 as the other voice.
TEST_F(Cli, SayWritesSupertonicSpeechFfprobeReads) {
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    const std::string writer = quoted(MURMELTIDE_TTS_FIXTURES) + " >/dev/null";
    ASSERT_EQ(std::system(writer.c_str()), 0);
    // "<en>Hello there.</en>": 21 positions of 0.05 s for M1, 0.525 s for F1 (half the pace).
    struct Case {
        std::vector<std::string> extra;
        std::string samples;
    };
    for (const Case& c :
         {Case{{}, "46305"},
          Case{{"--voice", "f1", "--estimator", "dyn-int8", "--steps", "2"}, "23152"},
          Case{{"--estimator", "fp16", "--speed", "2"}, "23152"}}) {
        std::vector<std::string> args{"say",
                                      "--engine",
                                      "supertonic",
                                      "--offline",
                                      "Hello there.",
                                      "-o",
                                      (dir_ / "s.wav").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("real-time factor"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vector estimator"), std::string::npos) << r.out;
        const std::string probe =
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of "
            "default=nw=1 " +
            quoted((dir_ / "s.wav").string()) + " >" + quoted((dir_ / "probe").string());
        ASSERT_EQ(std::system(probe.c_str()), 0);
        const std::string info = slurp(dir_ / "probe");
        EXPECT_NE(info.find("codec_name=pcm_s16le"), std::string::npos) << info;
        EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;
        EXPECT_NE(info.find("channels=1"), std::string::npos) << info;
        // The line break ends the match at the last digit. Without it 23152 would also be found
        // inside a longer number such as 231520.
        EXPECT_NE(info.find("duration_ts=" + c.samples + "\n"), std::string::npos) << info;
    }
    // Voice names may hold neither path parts nor spaces, and the language code must be in lower
    // case. The numeric options refuse a negative step count and a value that is not a number.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--voice", "../x"},
                                                {"--voice", "af heart"},
                                                {"--language", "EN"},
                                                {"--estimator", "ane-int5"},
                                                {"--steps", "-1"},
                                                {"--silence", "x"}}) {
        std::vector<std::string> args{"say",
                                      "--engine",
                                      "supertonic",
                                      "--offline",
                                      "Hello.",
                                      "-o",
                                      (dir_ / "bad.wav").string()};
        args.insert(args.end(), bad.begin(), bad.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2) << bad[1];
        // Checking the status alone would miss a tool that creates its output first and validates
        // later. The cases share one file name, so a file left by one of them makes the following
        // ones fail too.
        EXPECT_FALSE(fs::exists(dir_ / "bad.wav")) << bad[1];
    }
    ::unsetenv("XDG_CACHE_HOME");
}
