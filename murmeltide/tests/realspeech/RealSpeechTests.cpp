// The publisher's Parakeet TDT v3, converted on this computer, on sentences spoken by a neural
// voice (prepare_real_speech.py makes both once): the tool's transcript has their words, and the
// library's word times fall where the sentences' speech begins and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "LoopbackHubServer.hpp"
#include "ToolProcess.hpp"
#include "WordErrorRate.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"
#include "murmeltide/asr/customvocabulary/ContextBiasingConstants.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/asr/customvocabulary/CtcModels.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"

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
    // LibTorch's own warnings (QNNPACK's LSTM warns at every step) are nothing a user can act on.
    EXPECT_EQ(outcome.err.find("Warning"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Groups, ToolOnRealSpeech, ::testing::Values(0, 1));

// The compact set holds its 8-bit weights once in memory, while it loads as well as after
// (LibTorch's oneDNN packing makes a reordered copy of each matrix and keeps the stored one
// beside it: 1.45 GB resident for a 625 MB encoder, its load's peak as much), and hears the
// speech as well from the weights as stored.
long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

TEST_F(RealSpeech, TheCompactSetHoldsItsWeightsOnceAndStillHears) {
    const fs::path set = kModels / "parakeet-tdt-0.6b-v3";
    const auto weights = static_cast<long>(fs::file_size(set / "Encoder.mlmodelc" / "model.pt"));
    const long before = statusKilobytes("VmRSS") << 10;
    AsrManager manager;
    manager.loadModels(AsrModels::load(set));
    const long held = (statusKilobytes("VmRSS") << 10) - before;
    const long peak = (statusKilobytes("VmHWM") << 10) - before;
    std::printf(
        "loading the compact set: %ld MB resident, %ld MB at most, for an encoder of "
        "%ld MB\n",
        held >> 20, peak >> 20, weights >> 20);
    EXPECT_LE(held, weights * 13 / 10);
    EXPECT_LE(peak, weights * 13 / 10);

    const Group g = group(0);
    TdtDecoderState state(manager.decoderLayerCount());
    const ASRResult result = manager.transcribe(g.file, state);
    EXPECT_LE(wordErrorRate(g, result.text), 0.10) << result.text;
}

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
        Cue& cue =
            cues.emplace_back(Cue{seconds(times.substr(0, 12)), seconds(times.substr(17)), {}});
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
        // A token lasts at most the joint's longest duration (4 frames, 0.32 s): the end of a
        // drawn-out last syllable is known no closer than that, and the compact set's 8-bit
        // weights may place the token a frame (0.08 s) earlier than the float32 set does.
        if (tailAt == first + count - 1) {
            EXPECT_NEAR(tail->end, s.end, 0.4) << s.text;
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

// ---- long files joined from meeting excerpts -------------------------------------------------

struct Piece {
    fs::path file;
    std::vector<std::string> sentences;
};

std::vector<Piece> meetingPieces() {
    std::ifstream in(kWork / "speech" / "pieces" / "pieces.json");
    std::vector<Piece> pieces;
    for (const auto& p : nlohmann::json::parse(in)) {
        pieces.push_back({kWork / "speech" / "pieces" / p.at("file").get<std::string>(),
                          p.at("sentences").get<std::vector<std::string>>()});
    }
    return pieces;
}

// Real people: the LibriVox utterances of pocketsphinx's tests (a reader of "Sense and
// Sensibility"), each with the reader's transcript.
std::vector<Piece> librivoxPieces() {
    const fs::path folder = kWork / "speech" / "librivox";
    std::ifstream in(folder / "transcription");
    std::vector<Piece> all;
    for (std::string line; std::getline(in, line);) {
        const auto open = line.find("<s>"), close = line.find("</s>");
        const auto name = line.rfind('('), end = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || name == std::string::npos ||
            end == std::string::npos || end < name)
            continue;
        all.push_back({folder / (line.substr(name + 1, end - name - 1) + ".wav"),
                       {line.substr(open + 3, close - open - 3)}});
    }
    return all;
}

// A 16-bit mono WAV as Python's wave module writes it: its rate and samples.
struct Pcm {
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
};

Pcm readPcm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcm pcm;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            pcm.rate = u32(at + 12);
        } else if (id == "data") {
            pcm.samples.resize(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(pcm.samples.data(), bytes.data() + at + 8, pcm.samples.size() * 2);
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

void writePcm(const fs::path& file, const Pcm& pcm) {
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto data = static_cast<std::uint32_t>(pcm.samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(pcm.rate);
    u32(pcm.rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    out.write(reinterpret_cast<const char*>(pcm.samples.data()), data);
}

// A file joined from excerpts, by their numbers in pieces.json (from 1; repeats allowed): what
// the recogniser gives for each excerpt alone (one window each) must come back, excerpt by
// excerpt, from the long file, however its windows fall. A word counts as kept where the long
// file has a word in its place: the same, or one heard differently ("call" where the excerpt
// alone gave "coal"), which is no lost word; nearly all must be the same.
struct Joined {
    std::vector<int> order;
    const char* what;
    std::vector<Piece> (*pieces)() = meetingPieces;
};

class JoinedExcerpts : public RealSpeech, public ::testing::WithParamInterface<Joined> {};

TEST_P(JoinedExcerpts, KeepEveryWordEachGivesAlone) {
    const std::vector<Piece> pieces = GetParam().pieces();
    ASSERT_FALSE(pieces.empty()) << "the set-up left no excerpts for " << GetParam().what;
    AsrManager manager;
    manager.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    const auto transcribe = [&](const fs::path& file) {
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(file, state).text;
    };

    Pcm joined;
    std::vector<std::string> reference;
    std::vector<std::size_t> owner;  // the position in `order` each reference word comes from
    std::vector<std::vector<std::string>> alone(pieces.size());
    for (std::size_t k = 0; k < GetParam().order.size(); ++k) {
        const auto index = static_cast<std::size_t>(GetParam().order[k] - 1);
        ASSERT_LT(index, pieces.size());
        const Pcm pcm = readPcm(pieces[index].file);
        ASSERT_FALSE(pcm.samples.empty()) << pieces[index].file;
        joined.rate = pcm.rate;
        joined.samples.insert(joined.samples.end(), pcm.samples.begin(), pcm.samples.end());
        if (alone[index].empty()) {
            // The words the piece alone hears as its script says them. One it adds where the
            // script has none (the recogniser's guess at a recording's end, "and the") or
            // mishears is no word of the speech: in another context it may come out otherwise
            // ("I am to use" alone, "I under use" inside a call, for "I want to raise").
            const std::vector<std::string> heardAlone =
                normalisedWords(transcribe(pieces[index].file));
            std::string text;
            for (const std::string& sentence : pieces[index].sentences) {
                text += sentence + " ";
            }
            const std::vector<std::string> script = normalisedWords(text);
            const Alignment said = align(heardAlone, script);
            for (std::size_t i = 0; i < heardAlone.size(); ++i) {
                if (said.heard[i] >= 0 &&
                    script[static_cast<std::size_t>(said.heard[i])] == heardAlone[i]) {
                    alone[index].push_back(heardAlone[i]);
                }
            }
        }
        reference.insert(reference.end(), alone[index].begin(), alone[index].end());
        owner.insert(owner.end(), alone[index].size(), k);
    }
    const fs::path file = fs::path(folder.path()) / "joined.wav";
    writePcm(file, joined);
    const std::string text = transcribe(file);
    const std::vector<std::string> heard = normalisedWords(text);
    const Alignment a = align(reference, heard);
    const auto kept = [&](std::size_t i) { return a.heard[i] >= 0; };
    const auto same = [&](std::size_t i) {
        return kept(i) && heard[static_cast<std::size_t>(a.heard[i])] == reference[i];
    };

    std::size_t run = 0, longest = 0;
    std::string missing;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        run = kept(i) ? 0 : run + 1;
        longest = std::max(longest, run);
        missing += same(i)   ? reference[i] + " "
                   : kept(i) ? "(" + reference[i] + ") "
                             : "[" + reference[i] + "] ";
    }
    for (std::size_t k = 0; k < GetParam().order.size(); ++k) {
        std::size_t words = 0, keptWords = 0, sameWords = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            if (owner[i] == k) {
                ++words;
                keptWords += kept(i) ? 1 : 0;
                sameWords += same(i) ? 1 : 0;
            }
        }
        std::printf("excerpt %zu (number %d): %zu of %zu words, %zu the same\n", k + 1,
                    GetParam().order[k], keptWords, words, sameWords);
        EXPECT_GE(static_cast<double>(keptWords), 0.99 * static_cast<double>(words))
            << "excerpt " << k + 1 << " of " << GetParam().what << ": " << missing;
        EXPECT_GE(static_cast<double>(sameWords), 0.9 * static_cast<double>(words))
            << "excerpt " << k + 1 << " of " << GetParam().what << ": " << missing;
    }
    EXPECT_LE(longest, 2u) << GetParam().what << ": " << missing;

    // The file's last sentence, as the last excerpt heard alone ends with it.
    const Piece& last = pieces[static_cast<std::size_t>(GetParam().order.back() - 1)];
    const std::size_t tail = normalisedWords(last.sentences.back()).size();
    std::size_t tailKept = 0;
    for (std::size_t i = reference.size() - std::min(tail, reference.size()); i < reference.size();
         ++i) {
        tailKept += kept(i) ? 1 : 0;
    }
    EXPECT_GE(tailKept + 1, tail) << "the last sentence of " << GetParam().what
                                  << " was not heard: " << text;
}

// The words a recording of a real reader gives alone, against those it gives inside a longer
// file: the share kept (in order), the longest run missing and whether its last `tail` words
// are all there.
struct Kept {
    double share = 1;
    std::size_t longestRun = 0;
    bool tailKept = true;
};

// One word in either of its written forms: the reader's "Mr" comes out "mister" in one context
// and "Mr" in another, which is no word lost.
std::vector<std::string> spelledOneWay(std::vector<std::string> words) {
    for (std::string& w : words) {
        w = w == "mister" ? "mr" : w;
    }
    return words;
}

Kept keptOf(const std::vector<std::string>& givenAlone, const std::vector<std::string>& givenHeard,
            std::size_t tail) {
    const std::vector<std::string> alone = spelledOneWay(givenAlone);
    const std::vector<std::string> heard = spelledOneWay(givenHeard);
    const Alignment a = align(alone, heard);
    Kept k;
    std::size_t run = 0, kept = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        const bool here =
            a.heard[i] >= 0 && heard[static_cast<std::size_t>(a.heard[i])] == alone[i];
        kept += here ? 1 : 0;
        run = here ? 0 : run + 1;
        k.longestRun = std::max(k.longestRun, run);
        k.tailKept = k.tailKept && (here || i + tail < alone.size());
    }
    k.share = alone.empty() ? 1.0 : static_cast<double>(kept) / static_cast<double>(alone.size());
    return k;
}

// Each utterance behind 0.3 to 3 s of silence and followed by 3 s of it: the same words as alone.
TEST_F(RealSpeech, AReaderKeepsTheWordsWhereverTheSpeechFalls) {
    const std::vector<Piece> pieces = librivoxPieces();
    ASSERT_GE(pieces.size(), 5u) << "the set-up left no LibriVox utterances";
    AsrManager manager;
    manager.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    const auto words = [&](const fs::path& file) {
        TdtDecoderState state(manager.decoderLayerCount());
        return normalisedWords(manager.transcribe(file, state).text);
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Pcm pcm = readPcm(pieces[i].file);
        const double before = 0.3 + 2.7 * static_cast<double>(i) / (pieces.size() - 1);
        Pcm shifted{pcm.rate,
                    std::vector<std::int16_t>(static_cast<std::size_t>(before * pcm.rate), 0)};
        shifted.samples.insert(shifted.samples.end(), pcm.samples.begin(), pcm.samples.end());
        shifted.samples.resize(shifted.samples.size() + 3 * pcm.rate, 0);
        const fs::path file = fs::path(folder.path()) / "shifted.wav";
        writePcm(file, shifted);
        const auto alone = words(pieces[i].file);
        const auto heard = words(file);
        const Kept k = keptOf(alone, heard, 3);
        SCOPED_TRACE(pieces[i].file.filename().string() + " behind " + std::to_string(before) +
                     " s");
        EXPECT_GE(k.share, 0.99);
        EXPECT_LE(k.longestRun, 2u);
        EXPECT_TRUE(k.tailKept);
    }
}

// The utterances in random order with random gaps of 0 to 3 s, three minutes of them (what a
// test's 30 s on two cores allows; bench/window_plans_real.py runs 20 minutes): each keeps its
// words and its last words, wherever the windows fall. Cut where the reader pauses: the grid of
// 15 s windows, still the default, loses words here, and the pause plan loses a word beside a
// seam of the joined calls (JoinedExcerpts), so neither is yet the plan for every recording.
TEST_F(RealSpeech, AReaderInRandomOrderKeepsEachUtterancesWords) {
    const std::vector<Piece> pieces = librivoxPieces();
    ASSERT_GE(pieces.size(), 5u) << "the set-up left no LibriVox utterances";
    ASRConfig atPauses = ASRConfig::defaultConfig();
    atPauses.windowsAtPauses = true;
    AsrManager manager(atPauses);
    manager.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    const auto transcribe = [&](const fs::path& file) {
        TdtDecoderState state(manager.decoderLayerCount());
        return manager.transcribe(file, state);
    };
    std::vector<std::vector<std::string>> alone;
    for (const Piece& p : pieces) {
        alone.push_back(normalisedWords(transcribe(p.file).text));
    }
    // A fixed sequence, so that a failure is the same file every run.
    std::uint32_t seed = 106;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    Pcm joined;
    struct Placed {
        std::size_t piece;
        double start, end;
    };
    std::vector<Placed> placed;
    while (joined.samples.size() < 180u * 16000u) {
        const std::size_t k = next(static_cast<std::uint32_t>(pieces.size()));
        const Pcm pcm = readPcm(pieces[k].file);
        joined.rate = pcm.rate;
        const double start = static_cast<double>(joined.samples.size()) / pcm.rate;
        joined.samples.insert(joined.samples.end(), pcm.samples.begin(), pcm.samples.end());
        placed.push_back({k, start, static_cast<double>(joined.samples.size()) / pcm.rate});
        joined.samples.resize(joined.samples.size() + next(3000) * pcm.rate / 1000, 0);
    }
    const fs::path file = fs::path(folder.path()) / "scattered.wav";
    writePcm(file, joined);
    const ASRResult result = transcribe(file);
    ASSERT_TRUE(result.tokenTimings);
    const std::vector<WordTiming> timed = buildWordTimings(*result.tokenTimings);
    for (std::size_t n = 0; n < placed.size(); ++n) {
        std::string text;
        for (const WordTiming& w : timed) {
            if (w.startTime >= placed[n].start - 0.2 && w.startTime < placed[n].end + 0.2) {
                text += w.word + " ";
            }
        }
        const Kept k = keptOf(alone[placed[n].piece], normalisedWords(text), 3);
        SCOPED_TRACE("utterance " + std::to_string(n + 1) + " at " +
                     std::to_string(placed[n].start) + " s: " + text);
        EXPECT_GE(k.share, 0.99);
        EXPECT_LE(k.longestRun, 2u);
        EXPECT_TRUE(k.tailKept);
    }
}

// Four utterances with the gaps after each that made one window of 26 s decode otherwise on one
// thread than on more (the last sentence's first word lost: LibTorch ran the subsampling's 1x1
// convolutions through other sums on one thread): the tool gives one text whatever --threads says.
TEST_F(RealSpeech, TheToolGivesOneTextWithAnyThreadCount) {
    const fs::path librivox = kWork / "speech" / "librivox";
    const std::pair<const char*, int> order[] = {
        {"0930", 1738}, {"0870", 2316}, {"0870", 914}, {"0930", 253}};
    Pcm joined;
    for (const auto& [utterance, gapMs] : order) {
        const Pcm pcm = readPcm(
            librivox / ("sense_and_sensibility_01_austen_64kb-" + std::string(utterance) + ".wav"));
        ASSERT_EQ(pcm.rate, 16000u) << utterance;
        joined.rate = pcm.rate;
        joined.samples.insert(joined.samples.end(), pcm.samples.begin(), pcm.samples.end());
        joined.samples.resize(joined.samples.size() + static_cast<std::size_t>(gapMs) * 16, 0);
    }
    const fs::path file = fs::path(folder.path()) / "four.wav";
    writePcm(file, joined);
    std::string first;
    for (const char* threads : {"", "1", "2", "4"}) {
        std::vector<std::string> args{"transcribe", "--models", kModels.string(), "--offline",
                                      file.string()};
        if (*threads) {
            args.insert(args.begin() + 1, {"--threads", threads});
        }
        const auto outcome = testing::runTool(MURMELTIDE_CLI, args, folder.path());
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        if (!*threads) {
            first = outcome.out;
            EXPECT_GE(normalisedWords(first).size(), 50u) << first;
        } else {
            EXPECT_EQ(outcome.out, first) << "--threads " << threads;
        }
    }
}

// A reader's utterance cut off after 4 s of its 7 s (a copy that stopped): the tool says on
// standard error that the file is damaged, transcribes the words up to the cut and exits with 3;
// the whole file exits with 0 and no warning.
TEST_F(RealSpeech, TheToolTranscribesACutOffFileUpToTheCutAndSaysSo) {
    const fs::path whole =
        kWork / "speech" / "librivox" / "sense_and_sensibility_01_austen_64kb-0870.wav";
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44u + 4u * 32000u);
    const fs::path cut = fs::path(folder.path()) / "cut.wav";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), 44 + 4 * 32000);
    const auto run = [&](const fs::path& file) {
        return testing::runTool(
            MURMELTIDE_CLI,
            {"transcribe", "--models", kModels.string(), "--offline", file.string()},
            folder.path());
    };
    const auto read = run(whole);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.err.find("damaged"), std::string::npos) << read.err;
    const auto damaged = run(cut);
    EXPECT_EQ(damaged.status, 3) << damaged.err;
    EXPECT_NE(
        damaged.err.find("cut.wav is damaged (it ends at 4.00 s of the 7.10 s its header states)"),
        std::string::npos)
        << damaged.err;
    const auto heard = normalisedWords(damaged.out);
    const auto all = normalisedWords(read.out);
    ASSERT_GE(heard.size(), 6u) << damaged.out;
    EXPECT_LT(heard.size(), all.size()) << damaged.out;
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 5, all.begin())) << damaged.out;
}

// 30 to 35 s: three windows, each seam inside speech.
INSTANTIATE_TEST_SUITE_P(
    Calls, JoinedExcerpts,
    ::testing::Values(Joined{{1, 2, 4}, "a call whose second window starts in a word"},
                      Joined{{1, 2, 6}, "a call whose last window starts in a sentence"},
                      Joined{{4, 5, 7}, "a call whose seams fall in two sentences"}));

// About 70 s: six windows, two excerpts heard twice, so a seam falls at other points of the same
// speech.
INSTANTIATE_TEST_SUITE_P(Meetings, JoinedExcerpts,
                         ::testing::Values(Joined{{2, 5, 1, 7, 5, 3, 2},
                                                  "a meeting of seven excerpts, two heard twice"}));

// About 37 s of a real reader: three windows, two utterances heard twice.
INSTANTIATE_TEST_SUITE_P(Reader, JoinedExcerpts,
                         ::testing::Values(Joined{{1, 2, 3, 4, 5, 1, 3},
                                                  "a reader's seven utterances, two heard twice",
                                                  librivoxPieces}));

// The first group's file moved so that the first window ends inside its last word, at a third,
// half and two thirds of it, with the silence of a recording stopped a few seconds later. The
// window cut inside the word guesses it from its first sounds ("ahead of Sydney", "ahead of
// shortly"), a word that ends before the window does; the next window holds the whole word, and
// the word that stands is the one that ends on the speech.
TEST_F(RealSpeech, AWordTheFirstWindowEndsInsideEndsOnItsSpeech) {
    const Group g = group(0);
    ASSERT_FALSE(g.sentences.back().words.empty())
        << "espeak ran the last sentence's words together";
    const Word last = g.sentences.back().words.back();
    const Pcm pcm = readPcm(g.file);
    ASSERT_GT(pcm.rate, 0u) << g.file;
    AsrManager manager;
    manager.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    // The first window: the model's 15 s less the next window's context and a tenth of a frame
    // kept free, on whole frames of 80 ms.
    constexpr double windowEnd = 186 * 0.08;
    for (const double share : {0.33, 0.5, 0.67}) {
        // The word's point `share` on the window's end: seconds cut from the start (or, when
        // negative, silence put before it).
        const double shift = last.start + share * (last.end - last.start) - windowEnd;
        const auto samplesOf = [&](double seconds) {
            return static_cast<std::size_t>(seconds * pcm.rate);
        };
        Pcm moved{pcm.rate, std::vector<std::int16_t>(samplesOf(std::max(0.0, -shift)), 0)};
        moved.samples.insert(
            moved.samples.end(),
            pcm.samples.begin() + static_cast<std::ptrdiff_t>(samplesOf(std::max(0.0, shift))),
            pcm.samples.end());
        moved.samples.resize(samplesOf(last.end - shift + 2.5), 0);
        const fs::path file = fs::path(folder.path()) / "moved.wav";
        writePcm(file, moved);

        TdtDecoderState state(manager.decoderLayerCount());
        const ASRResult result = manager.transcribe(file, state);
        EXPECT_LE(wordErrorRate(g, result.text), 0.10) << share << ": " << result.text;
        ASSERT_TRUE(result.tokenTimings.has_value());
        const std::vector<TimedWord> words = timedWords(*result.tokenTimings);
        ASSERT_FALSE(words.empty()) << share;
        std::printf("%.2f of the word: \"%s\" ends at %.2f s, the speech at %.2f s\n", share,
                    words.back().text.c_str(), words.back().end, last.end - shift);
        // The word runs on past the window's end; a guess from its first sounds ends before.
        // A token's duration makes an end known to 0.32 s (see WordTimes above).
        EXPECT_GT(words.back().end, windowEnd)
            << "at " << share << " of \"" << last.text << "\": " << result.text;
        EXPECT_NEAR(words.back().end, last.end - shift, 0.4)
            << "at " << share << " of \"" << last.text << "\": " << result.text;
    }
}

// Real people: the LibriVox utterances of pocketsphinx's tests (a reader of "Sense and
// Sensibility", 25 s, 71 words), through the tool with the compact set the converter makes by
// default and with the float32 set. The compact set's 8-bit weights may cost at most half a point
// of word error rate, which on these words is not one word more than the float32 set misses; and
// it fits in 800 MB.
class HumanSpeech : public RealSpeech {
protected:
    struct Utterance {
        fs::path file;
        std::vector<std::string> words;
    };
    struct Score {
        std::size_t errors = 0, words = 0;
        std::string said;
    };

    static std::vector<Utterance> utterances() {
        std::vector<Utterance> all;
        for (const Piece& piece : librivoxPieces())
            all.push_back({piece.file, normalisedWords(piece.sentences.front())});
        return all;
    }

    Score transcribe(const fs::path& models, const std::vector<Utterance>& all) {
        std::vector<std::string> args{"transcribe", "--json",        "--threads", "1",
                                      "--models",   models.string(), "--offline"};
        for (const Utterance& u : all)
            args.push_back(u.file.string());
        const auto outcome = testing::runTool(MURMELTIDE_CLI, args, folder.path());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::istringstream lines(outcome.out);
        Score score;
        for (const Utterance& u : all) {
            std::string line;
            std::getline(lines, line);
            const auto report = nlohmann::json::parse(line, nullptr, false);
            const std::string text = report.is_object() && report.value("file", "") == u.file
                                         ? report.value("text", "")
                                         : std::string();
            // The reader's transcript spells out what the recogniser writes "Mr.".
            auto heard = normalisedWords(text);
            std::replace(heard.begin(), heard.end(), std::string("mr"), std::string("mister"));
            score.errors += static_cast<std::size_t>(align(u.words, heard).errors);
            score.words += u.words.size();
            score.said += text + "\n";
        }
        return score;
    }

    static std::string precisionOf(const fs::path& set) {
        std::ifstream in(set / "Encoder.mlmodelc" / "manifest.json");
        const auto manifest = nlohmann::json::parse(in, nullptr, false);
        return manifest.is_object()
                   ? manifest.value("creatorDefinedMetadata", nlohmann::json::object())
                         .value("precision", "")
                   : std::string();
    }
};

TEST_F(HumanSpeech, TheCompactSetHearsWhatTheFloat32SetHears) {
    const auto all = utterances();
    ASSERT_EQ(all.size(), 5u) << "the set-up left no LibriVox utterances in " << kWork;
    const fs::path compact = kModels / "parakeet-tdt-0.6b-v3";
    const fs::path float32 = kWork / "Models-float32" / "parakeet-tdt-0.6b-v3";
    ASSERT_EQ(precisionOf(compact), "int8");
    ASSERT_EQ(precisionOf(float32), "float32");
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(compact))
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    std::printf("the compact set: %.0f MB\n", static_cast<double>(bytes) / 1e6);
    EXPECT_LE(bytes, 800'000'000u);

    const Score small = transcribe(kModels, all);
    const Score full = transcribe(kWork / "Models-float32", all);
    std::printf("word errors on %zu words: compact %zu, float32 %zu\n", full.words, small.errors,
                full.errors);
    // At most 10 % for the float32 set: the references are the words spoken.
    EXPECT_LE(full.errors * 10, full.words) << full.said;
    // Half a point: errors / words <= float32 errors / words + 0.005.
    EXPECT_LE(small.errors * 200, full.errors * 200 + full.words) << "compact:\n"
                                                                  << small.said << "float32:\n"
                                                                  << full.said;
}

// ---- custom vocabulary ------------------------------------------------------------------------

// How often the text says each term, by whole words.
std::map<std::string, int> termCounts(const std::vector<CustomVocabularyTerm>& terms,
                                      const std::string& text) {
    const std::vector<std::string> words = normalisedWords(text);
    std::map<std::string, int> counts;
    for (const CustomVocabularyTerm& term : terms) {
        const std::vector<std::string> said = normalisedWords(term.text);
        int& n = counts[term.text];
        for (std::size_t i = 0; !said.empty() && i + said.size() <= words.size(); ++i) {
            n += std::equal(said.begin(), said.end(), words.begin() + i) ? 1 : 0;
        }
    }
    return counts;
}

// A user's vocabulary (colleagues' names, products, a piece of jargon: speech/vocabulary/terms.txt)
// boosted the way the live recogniser boosts a confirmed window: the keyword spotter's CTC
// log-probabilities over the window's samples, the window's token timings grouped into words,
// and the term-centric pass with the thresholds of the vocabulary's size and a margin of 0.5 s.
// A file of the sentences with the terms is one window of the recogniser. Counted in words: a term
// is heard where the transcript has it as a word, at most as often as the file says it.
class Vocabulary : public RealSpeech {
protected:
    static inline const fs::path kFolder = kWork / "speech" / "vocabulary";

    void SetUp() override {
        RealSpeech::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(fs::exists(kFolder / "terms.txt"))
            << "the set-up (murmeltide_real_speech_setup) made no vocabulary in " << kFolder;
        ctc = kWork / "Models-parakeet-ctc-0.6b" /
              repo::folderName(ctcModelVariant::repo(CtcModelVariant::ctc06b));
        vocabulary = CustomVocabularyContext::load(kFolder / "terms.txt");
        vocabulary.encodeForCtc(ctc);
        auto spotter = std::make_shared<CtcKeywordSpotter>();
        spotter->loadModels(CtcModels::load(ctc, CtcModelVariant::ctc06b));
        rescorer = std::make_unique<VocabularyRescorer>(VocabularyRescorer::create(
            spotter, vocabulary, VocabularyRescorer::Config::defaultConfig(), ctc));
        recogniser.loadModels(AsrModels::load(kModels / "parakeet-tdt-0.6b-v3"));
    }

    struct Heard {
        std::string plain, boosted;
        double seconds = 0;
    };

    Heard hear(const fs::path& file) {
        const std::vector<float> samples = AudioConverter().resampleAudioFile(file);
        TdtDecoderState state(recogniser.decoderLayerCount());
        const ASRResult result = recogniser.transcribe(samples, state);
        Heard heard{result.text, result.text, static_cast<double>(samples.size()) / 16000.0};
        if (!result.tokenTimings || result.tokenTimings->empty()) {
            return heard;
        }
        const auto spotted = rescorer->spotter->spotKeywords(samples, vocabulary);
        if (spotted.logProbs.empty()) {
            return heard;
        }
        const auto size = ContextBiasingConstants::vocabSizeConfig(
            static_cast<std::int64_t>(vocabulary.distinctTermCount()));
        const auto output = rescorer->rescoreTermCentric(
            result.text, VocabularyRescorer::groupTokensIntoWords(*result.tokenTimings),
            spotted.logProbs, spotted.frameDuration, size.cbw, 0.5,
            std::max(size.minSimilarity, vocabulary.minSimilarity));
        if (output.wasModified) {
            heard.boosted = output.text;
        }
        for (const auto& replaced : output.replacements) {
            std::printf("  %s\n", replaced.reason.c_str());
        }
        return heard;
    }

    std::map<std::string, int> termCounts(const std::string& text) const {
        return murmeltide::termCounts(vocabulary.terms, text);
    }

    // Another vocabulary in place of the user's, with the same spotter.
    void boostWith(const std::vector<std::string>& terms) {
        vocabulary = {};
        for (const std::string& t : terms) {
            vocabulary.terms.emplace_back(t, 10.0f);
        }
        vocabulary.encodeForCtc(ctc);
        rescorer = std::make_unique<VocabularyRescorer>(VocabularyRescorer::create(
            rescorer->spotter, vocabulary, VocabularyRescorer::Config::defaultConfig(), ctc));
    }

    fs::path ctc;
    CustomVocabularyContext vocabulary;
    std::unique_ptr<VocabularyRescorer> rescorer;
    AsrManager recogniser;
};

// Sentences that say the terms, by one voice (three files, each term at least once, some at a
// sentence's start or end): the plain recogniser hears at most half of the terms' occurrences
// (the terms are ones it gets wrong), with boosting at least three in four are heard, and
// boosting takes the transcript no further from what was said, and writes no term where it
// was not said. The spotter's rescue, which puts a term where nothing written is like it, finds
// most of them ("Efer" for Aoife, "elephant" for Zylophant); it wins only where the audio
// nearly speaks for the term by itself, so a misheard name the audio hears no better stays
// ("Chivorn" for Siobhan). Over the three voices 31 of 35 occurrences are heard, 8 without
// boosting.
class VocabularyTerms : public Vocabulary, public ::testing::WithParamInterface<const char*> {};

TEST_P(VocabularyTerms, AreHeardWithBoostingWherePlainRecognitionMissesThem) {
    std::ifstream in(kFolder / "vocabulary.json");
    struct Tally {
        int said = 0, plain = 0, boosted = 0, extra = 0;
    };
    std::map<std::string, Tally> tally;
    Tally all;
    double seconds = 0;
    for (const auto& entry : nlohmann::json::parse(in)) {
        if (entry.at("voice").get<std::string>() != GetParam()) {
            continue;
        }
        std::string script;
        for (const auto& sentence : entry.at("sentences")) {
            script += sentence.get<std::string>() + " ";
        }
        const Heard heard = hear(kFolder / entry.at("file").get<std::string>());
        seconds += heard.seconds;
        const auto said = termCounts(script);
        const auto plain = termCounts(heard.plain);
        const auto boosted = termCounts(heard.boosted);
        for (const auto& [term, n] : said) {
            Tally& t = tally[term];
            t.said += n;
            t.plain += std::min(n, plain.at(term));
            t.boosted += std::min(n, boosted.at(term));
            t.extra += std::max(0, boosted.at(term) - n);
        }
        std::printf("said:    %s\nplain:   %s\nboosted: %s\n", script.c_str(), heard.plain.c_str(),
                    heard.boosted.c_str());
        const auto words = normalisedWords(script);
        EXPECT_LE(align(words, normalisedWords(heard.boosted)).errors,
                  align(words, normalisedWords(heard.plain)).errors)
            << "boosting made the transcript worse: " << heard.boosted;
    }
    for (const auto& [term, t] : tally) {
        std::printf("%-11s said %d, heard %d plain, %d boosted\n", term.c_str(), t.said, t.plain,
                    t.boosted);
        all.said += t.said;
        all.plain += t.plain;
        all.boosted += t.boosted;
        all.extra += t.extra;
    }
    std::printf(
        "%s, %.1f s: %d occurrences of %zu terms; heard %d plain (%.0f %%), %d boosted (%.0f "
        "%%); %d term(s) more than said\n",
        GetParam(), seconds, all.said, tally.size(), all.plain, 100.0 * all.plain / all.said,
        all.boosted, 100.0 * all.boosted / all.said, all.extra);
    ASSERT_GE(all.said, 10) << "the set-up left too few sentences for " << GetParam();
    EXPECT_GE(all.boosted * 4, all.said * 3);
    EXPECT_LE(all.plain * 2, all.said);
    EXPECT_EQ(all.extra, 0);
}

INSTANTIATE_TEST_SUITE_P(Voices, VocabularyTerms, ::testing::Values("ljspeech", "john", "cori"));

// The tool boosts a user's terms the same way: `transcribe --terms` over one voice's three files
// joined (31 s; the recogniser's set and the CTC set in one models folder, as a user's is), its
// JSON giving the boosted text and the words as heard. The file is boosted in stretches of one
// spotter window each, and hears what the single windows above do: at least three in four terms
// boosted, at most half plain; every word heard is still there but those a term replaced.
class ToolVocabulary : public RealSpeech {};

TEST_F(ToolVocabulary, TranscribeBoostsTheTermsOfAVocabularyFile) {
    const fs::path vocabulary = kWork / "speech" / "vocabulary";
    ASSERT_TRUE(fs::exists(vocabulary / "vocabulary.json"))
        << "the set-up (murmeltide_real_speech_setup) made no vocabulary in " << vocabulary;
    // A models folder of links to the two sets the set-up made apart.
    const fs::path models = fs::path(folder.path()) / "models";
    fs::create_directories(models);
    fs::create_directory_symlink(kModels / "parakeet-tdt-0.6b-v3", models / "parakeet-tdt-0.6b-v3");
    const std::string ctc = repo::folderName(ctcModelVariant::repo(CtcModelVariant::ctc06b));
    fs::create_directory_symlink(kWork / "Models-parakeet-ctc-0.6b" / ctc, models / ctc);

    std::ifstream in(vocabulary / "vocabulary.json");
    std::vector<std::string> args{
        "transcribe", "--json",        "--terms",  (vocabulary / "terms.txt").string(),
        "--models",   models.string(), "--offline"};
    std::vector<std::string> scripts;
    Pcm joined;
    for (const auto& entry : nlohmann::json::parse(in)) {
        if (entry.at("voice") != "ljspeech") {
            continue;
        }
        std::string script;
        for (const auto& sentence : entry.at("sentences")) {
            script += sentence.get<std::string>() + " ";
        }
        scripts.push_back(script);
        const Pcm pcm = readPcm(vocabulary / entry.at("file").get<std::string>());
        joined.rate = pcm.rate;
        joined.samples.insert(joined.samples.end(), pcm.samples.begin(), pcm.samples.end());
    }
    ASSERT_FALSE(scripts.empty()) << "the set-up left no sentences of the voice";
    const fs::path joinedFile = fs::path(folder.path()) / "joined.wav";
    writePcm(joinedFile, joined);
    args.push_back(joinedFile.string());
    const auto outcome = testing::runTool(MURMELTIDE_CLI, args, folder.path());
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    const auto terms = CustomVocabularyContext::load(vocabulary / "terms.txt").terms;
    struct Tally {
        int said = 0, plain = 0, boosted = 0, replaced = 0;
    };
    const auto tally = [&](const nlohmann::json& report, const std::string& script, Tally& t) {
        std::string heard;
        for (const auto& w : report.at("words")) {
            heard += w.at("word").get<std::string>() + " ";
        }
        const std::string text = report.at("text").get<std::string>();
        const auto plainCounts = termCounts(terms, heard);
        const auto boostedCounts = termCounts(terms, text);
        for (const auto& [term, n] : termCounts(terms, script)) {
            t.said += n;
            t.plain += std::min(n, plainCounts.at(term));
            t.boosted += std::min(n, boostedCounts.at(term));
        }
        // Each replacement puts its term's words where the words it names were heard.
        std::ptrdiff_t words = static_cast<std::ptrdiff_t>(normalisedWords(heard).size());
        for (const auto& r : report.at("replacements")) {
            EXPECT_FALSE(r.at("reason").get<std::string>().empty()) << report.dump();
            words -= static_cast<std::ptrdiff_t>(
                normalisedWords(r.at("original").get<std::string>()).size());
            words += static_cast<std::ptrdiff_t>(
                normalisedWords(r.at("replacement").get<std::string>()).size());
            ++t.replaced;
        }
        EXPECT_EQ(static_cast<std::ptrdiff_t>(normalisedWords(text).size()), words)
            << "heard:   " << heard << "\nboosted: " << text;
    };
    std::string everything;
    for (const std::string& script : scripts) {
        everything += script;
    }
    Tally t;
    tally(nlohmann::json::parse(outcome.out), everything, t);
    std::printf("the tool: %d occurrences; heard %d plain, %d boosted; %d replacements\n", t.said,
                t.plain, t.boosted, t.replaced);
    EXPECT_GE(t.boosted * 4, t.said * 3) << outcome.out;
    EXPECT_LE(t.plain * 2, t.said);
    EXPECT_GE(t.replaced, t.boosted - t.plain);
}

// Speech that says none of the terms, with the same vocabulary boosted (nine terms, so the
// spotter's rescue runs): no term comes that the plain transcript does not have, and no stretch
// is further from what was said than without boosting. With the full weight in the rescue one
// did ("I am to raise a" became "I am Aoife a").
struct Unrelated {
    const char* what;
    std::vector<Piece> (*pieces)();
};

class VocabularyElsewhere : public Vocabulary, public ::testing::WithParamInterface<Unrelated> {};

TEST_P(VocabularyElsewhere, GainsNoTermAndLosesNoWord) {
    const std::vector<Piece> pieces = GetParam().pieces();
    ASSERT_FALSE(pieces.empty()) << "the set-up left no files for " << GetParam().what;
    double seconds = 0;
    int gained = 0;
    for (const Piece& piece : pieces) {
        const Heard heard = hear(piece.file);
        seconds += heard.seconds;
        const auto plain = termCounts(heard.plain);
        for (const auto& [term, n] : termCounts(heard.boosted)) {
            if (n > plain.at(term)) {
                gained += n - plain.at(term);
                std::printf("false '%s' in %s:\nplain:   %s\nboosted: %s\n", term.c_str(),
                            piece.file.filename().c_str(), heard.plain.c_str(),
                            heard.boosted.c_str());
            }
        }
        std::string said;
        for (const std::string& sentence : piece.sentences) {
            said += sentence + " ";
        }
        const auto words = normalisedWords(said);
        EXPECT_LE(align(words, normalisedWords(heard.boosted)).errors,
                  align(words, normalisedWords(heard.plain)).errors)
            << piece.file.filename() << "\nplain:   " << heard.plain
            << "\nboosted: " << heard.boosted;
    }
    std::printf("%s: %.2f minutes in %zu files, %d false term(s)\n", GetParam().what, seconds / 60,
                pieces.size(), gained);
    EXPECT_EQ(gained, 0);
}

// A person reading (LibriVox), boosted with the novel's names as a reader of it would list them:
// ten terms, so the rescue runs, one of them said ("mister john dashwood"). The name heard stays,
// and no utterance is further from what was said than without boosting.
TEST_F(Vocabulary, APersonReadingKeepsTheWordsWithTheNamesOfTheNovelBoosted) {
    boostWith({"Dashwood", "Elinor", "Marianne", "Willoughby", "Brandon", "Ferrars", "Norland",
               "Barton", "Jennings", "Middleton"});
    const std::vector<Piece> pieces = librivoxPieces();
    ASSERT_FALSE(pieces.empty()) << "the set-up left no LibriVox utterances";
    int said = 0, plainHeard = 0, boostedHeard = 0;
    for (const Piece& piece : pieces) {
        const Heard heard = hear(piece.file);
        const auto words = normalisedWords(piece.sentences.front());
        const int plainErrors = align(words, normalisedWords(heard.plain)).errors;
        const int boostedErrors = align(words, normalisedWords(heard.boosted)).errors;
        std::printf("%s: %d errors plain, %d boosted in %zu words\n", piece.file.filename().c_str(),
                    plainErrors, boostedErrors, words.size());
        EXPECT_LE(boostedErrors, plainErrors)
            << "plain:   " << heard.plain << "\nboosted: " << heard.boosted;
        const auto s = termCounts(piece.sentences.front()), p = termCounts(heard.plain),
                   b = termCounts(heard.boosted);
        for (const auto& [term, n] : s) {
            said += n;
            plainHeard += std::min(n, p.at(term));
            boostedHeard += std::min(n, b.at(term));
            EXPECT_LE(b.at(term), n) << term << " where it was not said: " << heard.boosted;
        }
    }
    EXPECT_EQ(said, 1);
    EXPECT_GE(boostedHeard, plainHeard);
}

// Pieces from..to of a list: each stretch a test of its own, well within a unit's time on two
// cores beside the others.
std::vector<Piece> piecesOf(const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
    return {pieces.begin() + static_cast<std::ptrdiff_t>(std::min(from, pieces.size())),
            pieces.begin() + static_cast<std::ptrdiff_t>(std::min(to, pieces.size()))};
}

std::vector<Piece> groupPieces() {
    std::vector<Piece> pieces;
    for (int g = 0; g < 3; ++g) {
        const Group sentences = group(g);
        Piece& piece = pieces.emplace_back(Piece{sentences.file, {}});
        for (const Sentence& sentence : sentences.sentences) {
            piece.sentences.push_back(sentence.text);
        }
    }
    return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Speech, VocabularyElsewhere,
    ::testing::Values(
        Unrelated{"the meeting excerpts 1 and 2", [] { return piecesOf(meetingPieces(), 0, 2); }},
        Unrelated{"the meeting excerpts 3 and 4", [] { return piecesOf(meetingPieces(), 2, 4); }},
        Unrelated{"the meeting excerpts 5 to 7", [] { return piecesOf(meetingPieces(), 4, 7); }},
        Unrelated{"the LibriVox reader, first three utterances",
                  [] { return piecesOf(librivoxPieces(), 0, 3); }},
        Unrelated{"the LibriVox reader, last two utterances",
                  [] { return piecesOf(librivoxPieces(), 3, 5); }},
        Unrelated{"the sentences of the groups", groupPieces}));

}  // namespace
}  // namespace murmeltide
