// murmeltide-cli transcribe as speech engineers use it, as a real process on generated models: its
// word times as JSON, its SubRip and WebVTT subtitles, several files in one run and the progress of
// long files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "SpeechToolFixture.hpp"
#include "TinyModels.hpp"

namespace murmeltide {
namespace {

// The subtitle fixture's vocabulary: a sentence's end ("ld."), a word the WebVTT text must
// escape, ten words of 9 letters (ids 10 to 19) and ten of 3 (ids 30 to 39).
testing::TdtFixtureOptions subtitledSet() {
    testing::TdtFixtureOptions set;
    set.vocabulary[4] = "ld.";
    set.vocabulary[5] = "\u2581a<b>&c";
    for (int id = 10; id < 20; ++id)
        set.vocabulary[id] = "\u2581wordnum" + std::to_string(id);
    for (int id = 30; id < 40; ++id)
        set.vocabulary[id] = "\u2581w" + std::to_string(id);
    return set;
}

// Frame tokens with each token at its frame (80 ms apart), silent elsewhere, and one silent
// frame after the last so that it stays inside the window.
std::vector<int> framesWith(const std::vector<std::pair<int, int>>& tokenAtFrame) {
    std::vector<int> frames;
    for (const auto& [token, frame] : tokenAtFrame) {
        frames.resize(std::max<std::size_t>(frames.size(), frame + 2), 0);
        frames[static_cast<std::size_t>(frame)] = token;
    }
    frames.resize(std::max<std::size_t>(frames.size(), 14), 0);
    return frames;
}

// "hello world." ends a sentence; "a<b>&c" follows at once; "w30" comes after a pause of
// 1.84 s. (The generated joint emits a token one frame after the frame it hears it in, so a
// token's time is that of the frame before.)
const std::vector<std::pair<int, int>> kSpoken = {{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, 6}, {30, 30}};

TEST_F(Tool, TranscribeGivesTheRecognisersWordTimesAsJsonAndSubtitles) {
    const std::string set = (dir() / "Subtitled").string();
    testing::writeTdtModelSet(set, subtitledSet());
    const fs::path talk = wav("talk.wav", testing::tdtAudioForFrameTokens(framesWith(kSpoken)));
    const auto transcribe = [&](const std::string& format) {
        return run({"transcribe", format, "--models", set, "--offline", talk.string()});
    };
    const Outcome json = transcribe("--json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");  // a short file shows no progress
    ASSERT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["file"], talk.string());
    EXPECT_EQ(report["text"], "hello world. a<b>&c w30");
    EXPECT_DOUBLE_EQ(report["duration"].get<double>(), 32 * 1280 / 16000.0);
    EXPECT_TRUE(report["confidence"].is_number());
    const nlohmann::json words = nlohmann::json::parse(R"([
        {"word": "hello", "start": 0.0, "end": 0.08},
        {"word": "world.", "start": 0.16, "end": 0.32},
        {"word": "a<b>&c", "start": 0.4, "end": 0.48},
        {"word": "w30", "start": 2.32, "end": 2.4}])");
    EXPECT_EQ(report["words"], words);
    ASSERT_EQ(report["tokens"].size(), 6u) << report["tokens"];
    for (const auto& token : report["tokens"])
        EXPECT_EQ(token["confidence"], 0.75) << token;
    EXPECT_EQ(report["tokens"][2]["start"], 0.16);

    const Outcome srt = transcribe("--srt");
    ASSERT_EQ(srt.status, 0) << srt.err;
    EXPECT_EQ(srt.out,
              "1\n00:00:00,000 --> 00:00:00,320\nhello world.\n\n"
              "2\n00:00:00,400 --> 00:00:00,480\na<b>&c\n\n"
              "3\n00:00:02,320 --> 00:00:02,400\nw30\n\n");
    const Outcome vtt = transcribe("--vtt");
    ASSERT_EQ(vtt.status, 0) << vtt.err;
    EXPECT_EQ(vtt.out,
              "WEBVTT\n\n"
              "00:00:00.000 --> 00:00:00.320\nhello world.\n\n"
              "00:00:00.400 --> 00:00:00.480\na&lt;b&gt;&amp;c\n\n"
              "00:00:02.320 --> 00:00:02.400\nw30\n\n");
    EXPECT_TRUE(server.requests().empty());
}

// A cue closes before it grows past two lines of 42 characters or past 7 seconds; silence gives
// no cue at all.
TEST_F(Tool, SubtitleCuesKeepToTheirLengthAndDuration) {
    const std::string set = (dir() / "Subtitled").string();
    testing::writeTdtModelSet(set, subtitledSet());
    std::vector<std::pair<int, int>> long9, slow;
    for (int k = 0; k < 10; ++k) {
        long9.push_back({10 + k, k});      // ten 9-letter words, 80 ms each
        slow.push_back({30 + k, 10 * k});  // ten short words, 0.8 s apart
    }
    std::vector<std::pair<int, int>> eightAndShort(long9.begin(), long9.begin() + 8);
    eightAndShort.push_back({30, 8});
    struct Case {
        std::vector<std::pair<int, int>> spoken;
        std::string srt;
    };
    for (const Case& c : std::vector<Case>{
             {{}, ""},  // nothing said, no cue
             {long9,
              "1\n00:00:00,000 --> 00:00:00,560\nwordnum10 wordnum11 wordnum12 wordnum13\n"
              "wordnum14 wordnum15 wordnum16 wordnum17\n\n"
              "2\n00:00:00,560 --> 00:00:00,720\nwordnum18 wordnum19\n\n"},
             // Eight long words and a short one are 84 characters, but no break leaves both lines
             // within 42: the short word opens the next cue.
             {eightAndShort,
              "1\n00:00:00,000 --> 00:00:00,560\nwordnum10 wordnum11 wordnum12 wordnum13\n"
              "wordnum14 wordnum15 wordnum16 wordnum17\n\n"
              "2\n00:00:00,560 --> 00:00:00,640\nw30\n\n"},
             {slow,
              "1\n00:00:00,000 --> 00:00:06,400\nw30 w31 w32 w33 w34 w35 w36 w37 w38\n\n"
              "2\n00:00:07,120 --> 00:00:07,200\nw39\n\n"},
         }) {
        const fs::path talk =
            wav("talk.wav", testing::tdtAudioForFrameTokens(framesWith(c.spoken)));
        const Outcome r = run({"transcribe", "--srt", "--models", set, "--offline", talk.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.srt);
    }
}

// Several files in one run, in the order given and each named; the one that cannot be read is
// reported and fails the run, and the files after it are still transcribed.
TEST_F(Tool, TranscribeTakesSeveralFilesAndGoesOnPastOneThatFails) {
    const std::string set = (dir() / "Subtitled").string();
    testing::writeTdtModelSet(set, subtitledSet());
    const fs::path first = wav("first.wav", testing::tdtAudioForFrameTokens(framesWith(kSpoken)));
    const fs::path missing = dir() / "missing.wav";
    const fs::path last =
        wav("last.wav", testing::tdtAudioForFrameTokens(framesWith({{1, 0}, {2, 1}})));
    const std::vector<std::string> files = {first.string(), missing.string(), last.string()};
    const auto transcribe = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "transcribe");
        args.insert(args.end(), {"--models", set, "--offline"});
        args.insert(args.end(), files.begin(), files.end());
        return run(args);
    };
    const std::string refusal = "murmeltide-cli: " + missing.string() + ": The audio file \"" +
                                missing.string() +
                                "\" could not be opened: No such file or directory";

    const Outcome text = transcribe({});
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.out, "==> " + first.string() + " <==\nhello world. a<b>&c w30\n\n==> " +
                            last.string() + " <==\nhello\n");
    EXPECT_EQ(ownLines(text.err), std::vector<std::string>{refusal}) << text.err;

    const Outcome json = transcribe({"--json"});
    EXPECT_EQ(json.status, 2);
    std::istringstream lines(json.out);
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);)
        named.push_back(nlohmann::json::parse(line)["file"]);
    EXPECT_EQ(named, (std::vector<std::string>{first.string(), last.string()})) << json.out;
    EXPECT_EQ(ownLines(json.err), std::vector<std::string>{refusal}) << json.err;
    EXPECT_TRUE(server.requests().empty());
}

// A file longer than a minute goes through the recogniser in windows, and its progress is
// written on standard error as they are done, the results alone on standard output.
TEST_F(Tool, TranscribeShowsTheProgressOfAFileLongerThanAMinute) {
    const std::string set = (dir() / "Subtitled").string();
    testing::writeTdtModelSet(set, subtitledSet());
    std::vector<std::pair<int, int>> spoken;
    for (int k = 0; k < 10; ++k)
        spoken.push_back({30 + k, 100 * k});  // a word every 8 s
    std::vector<int> frames = framesWith(spoken);
    frames.resize(800, 0);  // 64 s
    const fs::path talk = wav("long.wav", testing::tdtAudioForFrameTokens(frames));
    const Outcome r =
        run({"transcribe", "--threads", "2", "--models", set, "--offline", talk.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("w30"), std::string::npos) << r.out;
    std::vector<int> percents;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("["))
            continue;  // the library's own log lines
        ASSERT_TRUE(line.starts_with(talk.string() + ": ") && line.ends_with("%")) << r.err;
        percents.push_back(std::stoi(line.substr(talk.string().size() + 2)));
    }
    ASSERT_GE(percents.size(), 3u) << r.err;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << r.err;
    EXPECT_LT(percents.front(), 50) << r.err;
    EXPECT_EQ(percents.back(), 100) << r.err;
}

}  // namespace
}  // namespace murmeltide
