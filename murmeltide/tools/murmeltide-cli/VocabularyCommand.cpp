// murmeltide-cli vocabulary: custom vocabulary boosting on a WAV file. The CTC model set is
// prepared (downloaded at first use), the vocabulary file's terms get their CTC token ids, and
// the keyword spotter reports where it hears each term; the CTC frames are also decoded, greedily
// or, with a language model, by prefix beam search.
//
//   murmeltide-cli vocabulary --terms FILE [--variant ctc110m|ctc06b] [--lm FILE.arpa]
//                  [--beam WIDTH] [--lm-weight W] [--word-bonus B] [--models DIR] [--offline]
//                  [--json] FILE.wav

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

const char* kVocabularyUsage =
    "Usage:\n"
    "  murmeltide-cli vocabulary --terms FILE [--variant ctc110m|ctc06b] [--lm FILE.arpa]\n"
    "                 [--beam WIDTH] [--lm-weight W] [--word-bonus B] [--models DIR]\n"
    "                 [--offline] [--json] FILE.wav\n"
    "\n"
    "  --terms      a vocabulary file: JSON, or one term a line with \"term: alias, alias\"\n"
    "  --variant    the CTC model set (default ctc110m)\n"
    "  --lm         decodes the CTC frames by beam search with this ARPA language model\n"
    "  --beam       beam width (default 16; 8 tokens tried per frame)\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

struct UsageProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct VocabularyOptions {
    std::optional<fs::path> terms, lm, models, file;
    std::string variant = "ctc110m";
    int beam = 16;
    float lmWeight = 0.5f;
    float wordBonus = 0.0f;
    bool json = false;
    bool offline = false;
};

VocabularyOptions parseVocabulary(int argc, char** argv) {
    VocabularyOptions o;
    std::vector<std::string> args(argv + 2, argv + argc);
    const auto value = [&](std::size_t& i) {
        if (i + 1 >= args.size()) {
            throw UsageProblem(args[i] + " needs a value");
        }
        return args[++i];
    };
    const auto number = [&](std::size_t& i) {
        const std::string name = args[i];
        const auto v = parseFloatC(value(i));
        if (!v || !std::isfinite(*v)) {
            throw UsageProblem(name + " needs a number");
        }
        return *v;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--terms") {
            o.terms = value(i);
        } else if (a == "--variant") {
            o.variant = value(i);
        } else if (a == "--lm") {
            o.lm = value(i);
        } else if (a == "--beam") {
            const float b = number(i);
            if (b < 1 || b > 1024 || b != static_cast<float>(static_cast<int>(b))) {
                throw UsageProblem("--beam needs a whole number from 1 to 1024");
            }
            o.beam = static_cast<int>(b);
        } else if (a == "--lm-weight") {
            o.lmWeight = number(i);
        } else if (a == "--word-bonus") {
            o.wordBonus = number(i);
        } else if (a == "--models") {
            o.models = value(i);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a.starts_with("--")) {
            throw UsageProblem("unknown option " + a);
        } else if (!o.file) {
            o.file = a;
        } else {
            throw UsageProblem("one file at a time");
        }
    }
    if (!o.terms || !o.file) {
        throw UsageProblem("vocabulary needs --terms and a file");
    }
    return o;
}

int runVocabulary(const VocabularyOptions& o) {
    const auto variant = ctcModelVariant::fromRawValue(o.variant);
    if (!variant) {
        throw UsageProblem("unknown variant \"" + o.variant + "\" (ctc110m or ctc06b)");
    }
    if (o.offline) {
        ModelHub::setOfflineMode(true);
    }
    CustomVocabularyContext vocabulary;
    CtcModels models;
    if (o.models) {
        const fs::path folder = *o.models / repo::folderName(ctcModelVariant::repo(*variant));
        models = CtcModels::downloadAndLoad(folder, *variant);
        vocabulary = CustomVocabularyContext::load(*o.terms);
        const auto tokenizer = CtcTokenizer::load(folder);
        for (auto& term : vocabulary.terms) {
            term = CustomVocabularyTerm(term.text, term.weight, term.aliases, std::nullopt,
                                        tokenizer->encode(term.text), term.minSimilarity);
        }
    } else {
        auto loaded = CustomVocabularyContext::loadWithCtcModels(o.terms->string(), *variant);
        vocabulary = std::move(loaded.vocabulary);
        models = std::move(loaded.models);
    }
    const std::optional<ARPALanguageModel> lm =
        o.lm ? std::optional(ARPALanguageModel::load(*o.lm)) : std::nullopt;
    const std::vector<float> samples = AudioConverter().resampleAudioFile(*o.file);
    const auto blank = static_cast<int>(models.vocabulary.size());
    const Vocabulary pieces = models.vocabulary;
    const CtcKeywordSpotter spotter(std::move(models), blank);
    const auto result = spotter.spotKeywords(samples, vocabulary);
    const std::string greedy = ctcGreedyDecode(result.logProbs, pieces, blank);
    const std::optional<std::string> beam =
        lm ? std::optional(ctcBeamSearch(result.logProbs, pieces, &*lm, o.beam, blank, 8,
                                         o.lmWeight, o.wordBonus))
           : std::nullopt;

    nlohmann::json report = {{"frames", result.totalFrames},
                             {"frameDuration", result.frameDuration},
                             {"detections", nlohmann::json::array()},
                             {"ctcText", greedy}};
    for (const auto& d : result.detections) {
        report["detections"].push_back({{"term", d.term.text},
                                        {"score", d.score},
                                        {"startTime", d.startTime},
                                        {"endTime", d.endTime}});
    }
    if (beam) {
        report["beamText"] = *beam;
    }
    if (o.json) {
        std::printf("%s\n", report.dump(2).c_str());
        return 0;
    }
    std::printf("%zu term(s), %d frame(s) of %.4f s\n", vocabulary.terms.size(), result.totalFrames,
                result.frameDuration);
    for (const auto& d : result.detections) {
        std::printf("heard '%s' at %s-%s s (score %s)\n", d.term.text.c_str(),
                    formatFixed(d.startTime, 2).c_str(), formatFixed(d.endTime, 2).c_str(),
                    formatFixed(d.score, 2).c_str());
    }
    std::printf("ctc: %s\n", greedy.c_str());
    if (beam) {
        std::printf("beam: %s\n", beam->c_str());
    }
    return 0;
}

}  // namespace

int vocabularyCommand(int argc, char** argv) {
    try {
        return runVocabulary(parseVocabulary(argc, argv));
    } catch (const UsageProblem& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n\n%s", e.what(), kVocabularyUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n", e.what());
        return 2;
    }
}
