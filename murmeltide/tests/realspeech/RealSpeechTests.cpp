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

struct Sentence {
    std::string text;
    double start = 0, end = 0;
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
        g.sentences.push_back({s.at("text").get<std::string>(), s.at("start").get<double>(),
                               s.at("end").get<double>()});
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

// The truth is where each sentence's speech starts and ends in the file (the voice's own quiet
// cut, half a second of silence between sentences), compared with the start of its first word and
// the end of its last. Ends come within 0.11 s; the model emits a sentence's first token while the
// silence before it lasts, 0.14 to 0.26 s early on this speech (more after longer silences), so
// the edges are held to 0.35 s, which still catches a shifted frame grid or a wrong hop. The file
// stays within one 15 s window: across a window's edge the merge of two windows moves a word by
// more (a last word 0.6 s early in a file of 16 s).
TEST_F(RealSpeech, WordTimesFallOnTheSpeech) {
    const Group g = group(2);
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
    std::size_t first = 0;
    for (const Sentence& s : g.sentences) {
        const std::size_t count = normalisedWords(s.text).size();
        // A misheard word ("A train" for "The train") still stands on the speech it replaced.
        const int head = a.heard[first], tail = a.heard[first + count - 1];
        first += count;
        ASSERT_TRUE(head >= 0 && tail >= 0)
            << "the ends of \"" << s.text << "\" were not heard: " << result.text;
        const double early = s.start - owner[static_cast<std::size_t>(head)].start;
        const double late = owner[static_cast<std::size_t>(tail)].end - s.end;
        std::printf("%-62s starts %+.2f s, ends %+.2f s\n", s.text.c_str(), -early, late);
        EXPECT_NEAR(early, 0, 0.35) << s.text;
        EXPECT_NEAR(late, 0, 0.35) << s.text;
    }
}

}  // namespace
}  // namespace murmeltide
