// The publisher's Parakeet TDT v3, converted on this computer, on sentences spoken by a neural
// voice (prepare_real_speech.py makes both once): the tool's transcript has their words, and the
// library's word times fall where the sentences' speech begins and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "WordErrorRate.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

const fs::path kWork = REAL_SPEECH_WORK;
const fs::path kModels = kWork / "Models";

using testing::align;
using testing::Alignment;
using testing::normalisedWords;

struct Word {
    std::string text;
    double start = 0, end = 0;
};

struct Sentence {
    std::string text;
    double start = 0, end = 0;
    std::vector<Word> words;  // by the voice's own phoneme durations, when espeak kept the words
};

struct Group {
    fs::path file;
    std::vector<Sentence> sentences;

    std::vector<std::string> words() const {
        std::vector<std::string> all;
        for (const Sentence& s : sentences) {
            const auto w = normalisedWords(s.text);
            all.insert(all.end(), w.begin(), w.end());
        }
        return all;
    }
};

Group group(int index) {
    std::ifstream in(kWork / "speech" / "truth.json");
    const auto truth = nlohmann::json::parse(in).at(index);
    Group g{kWork / "speech" / truth.at("file").get<std::string>(), {}};
    for (const auto& s : truth.at("sentences")) {
        Sentence& sentence = g.sentences.emplace_back();
        sentence.text = s.at("text").get<std::string>();
        sentence.start = s.at("start").get<double>();
        sentence.end = s.at("end").get<double>();
        for (const auto& w : s.value("words", nlohmann::json::array())) {
            sentence.words.push_back({w.at("text").get<std::string>(), w.at("start").get<double>(),
                                      w.at("end").get<double>()});
        }
    }
    return g;
}

class RealSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::ifstream skipped(kWork / "skipped"); skipped) {
            std::string reason;
            std::getline(skipped, reason);
            GTEST_SKIP() << "MURMELTIDE_SKIP_REAL_MODELS=1: " << reason;
        }
        ASSERT_TRUE(fs::exists(kWork / "speech" / "truth.json"))
            << "the set-up (murmeltide_real_speech_setup) made no speech in " << kWork;
    }
    testing::TempFolder folder;
};

double wordErrorRate(const Group& g, const std::string& text) {
    return testing::wordErrorRate(g.words(), text);
}

// Two groups of four sentences, files of 15 to 16 s (two windows of the recogniser).
class ToolOnRealSpeech : public RealSpeech, public ::testing::WithParamInterface<int> {};

TEST_P(ToolOnRealSpeech, TranscribesTheSentences) {
    const Group g = group(GetParam());
    const auto outcome = testing::runTool(
        MURMELTIDE_CLI, {"transcribe", "--models", kModels.string(), "--offline", g.file.string()},
        folder.path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_LE(wordErrorRate(g, outcome.out), 0.10) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Groups, ToolOnRealSpeech, ::testing::Values(0, 1));

// The tool's word times and subtitles of the third group (14 s, one window of the recogniser):
// its JSON words read as its text and lie in order inside the file, and each sentence has a cue
// that starts and ends where the sentence was spoken (a cue's end is its last word's, which the
// model may let run on a little into the pause).
class ToolTimes : public RealSpeech {
protected:
    testing::ToolOutcome transcribe(const std::string& format) {
        return testing::runTool(MURMELTIDE_CLI,
                                {"transcribe", format, "--threads", "1", "--models",
                                 kModels.string(), "--offline", group(2).file.string()},
                                folder.path());
    }
};

TEST_F(ToolTimes, JsonWordsAreTheTextInOrderOnTheSpeech) {
    const Group g = group(2);
    const auto outcome = transcribe("--json");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto report = nlohmann::json::parse(outcome.out);
    EXPECT_LE(wordErrorRate(g, report.at("text").get<std::string>()), 0.10) << outcome.out;
    std::string joined;
    double previous = 0;
    for (const auto& w : report.at("words")) {
        const double start = w.at("start").get<double>(), end = w.at("end").get<double>();
        EXPECT_LE(previous, start) << w;
        EXPECT_LT(start, end) << w;
        EXPECT_LE(end, report.at("duration").get<double>()) << w;
        previous = start;
        joined += (joined.empty() ? "" : " ") + w.at("word").get<std::string>();
    }
    EXPECT_EQ(joined, report.at("text").get<std::string>());
    for (const Sentence& s : g.sentences) {
        const auto near = [&](const char* key, double at) {
            return std::any_of(report.at("words").begin(), report.at("words").end(),
                               [&](const auto& w) {
                                   return std::abs(w.at(key).template get<double>() - at) <= 0.3;
                               });
        };
        EXPECT_TRUE(near("start", s.start)) << s.text;
        EXPECT_TRUE(near("end", s.end)) << s.text;
    }
}

TEST_F(ToolTimes, SubtitlesGiveEachSentenceACueOnItsSpeech) {
    const Group g = group(2);
    const auto outcome = transcribe("--srt");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    struct Cue {
        double start = 0, end = 0;
        std::string text;
    };
    std::vector<Cue> cues;
    std::istringstream in(outcome.out);
    const auto seconds = [](const std::string& t) {
        return std::stoi(t.substr(0, 2)) * 3600.0 + std::stoi(t.substr(3, 2)) * 60.0 +
               std::stoi(t.substr(6, 2)) + std::stoi(t.substr(9, 3)) / 1000.0;
    };
    for (std::string number, times; std::getline(in, number) && std::getline(in, times);) {
        ASSERT_EQ(number, std::to_string(cues.size() + 1)) << outcome.out;
        ASSERT_EQ(times.size(), 29u) << times;
        ASSERT_EQ(times.substr(12, 5), " --> ") << times;
        ASSERT_EQ(times[8], ',') << times;
        Cue& cue = cues.emplace_back(Cue{seconds(times.substr(0, 12)), seconds(times.substr(17))});
        for (std::string line; std::getline(in, line) && !line.empty();)
            cue.text += (cue.text.empty() ? "" : " ") + line;
    }
    ASSERT_EQ(cues.size(), g.sentences.size()) << outcome.out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        EXPECT_LE(wordErrorRate(Group{g.file, {g.sentences[i]}}, cues[i].text), 0.2)
            << cues[i].text;
        EXPECT_NEAR(cues[i].start, g.sentences[i].start, 0.3) << cues[i].text;
        EXPECT_NEAR(cues[i].end, g.sentences[i].end, 0.35) << cues[i].text;
        if (i > 0) {
            EXPECT_LE(cues[i - 1].end, cues[i].start) << cues[i].text;
        }
    }
}

// A word's time from its tokens: from its first token's start to the end of its last token that
// is not punctuation (a full stop's duration runs on into the silence after a sentence).
struct TimedWord {
    std::string text;
    double start = 0, end = 0;
};

std::vector<TimedWord> timedWords(const std::vector<TokenTiming>& tokens) {
    std::vector<TimedWord> words;
    for (const TokenTiming& t : tokens) {
        const bool letters = !normalisedWords(t.token).empty();
        if (words.empty() || (!t.token.empty() && t.token.front() == ' ')) {
            if (!letters) {
                continue;
            }
            words.push_back({"", t.startTime, t.endTime});
        }
        words.back().text += t.token;
        if (letters) {
            words.back().end = t.endTime;
        }
    }
    return words;
}

// Each group's file through the library, its words matched to what was said (a misheard word,
// "A train" for "The train", still stands on the speech it replaced), beside where the voice's own
// phoneme durations put each word. On this speech the median start falls within 0.1 s of the
// word's (a set read with a one-frame lag it does not have, or a shifted frame grid, moves it by
// 0.08 s and more), most starts within 0.2 s and none beyond 0.6 s (the seam of two windows); an
// end, the last token's start plus its predicted duration, is looser (a duration the model cuts
// short ends a word up to 0.45 s early). How many fall within 0.2 s varies with the machine's
// arithmetic (86 to 100 %).
class WordTimes : public RealSpeech, public ::testing::WithParamInterface<int> {};

TEST_P(WordTimes, FallOnTheSpeech) {
    const Group g = group(GetParam());
    AsrManager manager;
    manager.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    TdtDecoderState state(manager.decoderLayerCount());
    const ASRResult result = manager.transcribe(g.file, state);
    EXPECT_LE(wordErrorRate(g, result.text), 0.10) << result.text;

    ASSERT_TRUE(result.tokenTimings.has_value());
    std::vector<std::string> hyp;
    std::vector<TimedWord> owner;
    for (const TimedWord& w : timedWords(*result.tokenTimings)) {
        for (const std::string& part : normalisedWords(w.text)) {
            hyp.push_back(part);
            owner.push_back(w);
        }
    }
    const Alignment a = align(g.words(), hyp);
    const auto heard = [&](std::size_t i) -> const TimedWord* {
        return a.heard[i] < 0 ? nullptr : &owner[static_cast<std::size_t>(a.heard[i])];
    };
    std::vector<double> starts, ends, signedStarts;
    std::size_t first = 0;
    for (const Sentence& s : g.sentences) {
        const std::size_t count = normalisedWords(s.text).size();
        // A sentence's edges are held where its first and last words were heard; a word the
        // recogniser dropped (at the seam of two windows, on some machines' arithmetic) counts
        // in the error rate above, not here.
        std::size_t headAt = first, tailAt = first + count - 1;
        while (headAt <= tailAt && !heard(headAt))
            ++headAt;
        while (tailAt > headAt && !heard(tailAt))
            --tailAt;
        ASSERT_LE(headAt, tailAt) << "no word of \"" << s.text << "\" was heard: " << result.text;
        const TimedWord* head = heard(headAt);
        const TimedWord* tail = heard(tailAt);
        std::printf("%-62s starts %+.2f s, ends %+.2f s\n", s.text.c_str(), head->start - s.start,
                    tail->end - s.end);
        // The voice's quiet cut marks the sentence's edges.
        if (headAt == first) {
            EXPECT_NEAR(head->start, s.start, 0.3) << s.text;
        }
        if (tailAt == first + count - 1) {
            EXPECT_NEAR(tail->end, s.end, 0.3) << s.text;
        }
        for (std::size_t i = 0; i < s.words.size() && s.words.size() == count; ++i) {
            if (const TimedWord* w = heard(first + i)) {
                signedStarts.push_back(w->start - s.words[i].start);
                starts.push_back(std::abs(signedStarts.back()));
                ends.push_back(std::abs(w->end - s.words[i].end));
                // Beside the seam of two windows the merge moves a word by up to 0.6 s.
                EXPECT_LE(starts.back(), 0.6) << s.words[i].text << " in " << s.text;
            }
        }
        first += count;
    }
    ASSERT_GE(starts.size(), 9u) << "espeak ran the words of too many sentences together";
    const auto within = [](const std::vector<double>& errors) {
        return static_cast<double>(
                   std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 0.2; })) /
               static_cast<double>(errors.size());
    };
    std::nth_element(signedStarts.begin(), signedStarts.begin() + signedStarts.size() / 2,
                     signedStarts.end());
    const double median = signedStarts[signedStarts.size() / 2];
    std::printf(
        "%zu words: starts %+.2f s in the median, %.0f %% of starts and %.0f %% of ends "
        "within 0.2 s, the largest %.2f s and %.2f s\n",
        starts.size(), median, 100 * within(starts), 100 * within(ends),
        *std::max_element(starts.begin(), starts.end()),
        *std::max_element(ends.begin(), ends.end()));
    EXPECT_NEAR(median, 0, 0.1);
    EXPECT_GE(within(starts), 0.8);
    EXPECT_GE(within(ends), 0.8);
}

INSTANTIATE_TEST_SUITE_P(Groups, WordTimes, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace murmeltide
