// murmeltide-cli vocabulary: custom vocabulary boosting on a WAV file. The CTC model set is
// prepared (downloaded at first use), the vocabulary file's terms get their CTC token ids, and
// the keyword spotter reports where it hears each term; the CTC frames are also decoded, greedily
// or, with a language model, by prefix beam search.
//
//   murmeltide-cli vocabulary --terms FILE [--variant ctc06b|ctc110m] [--lm FILE.arpa]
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

#include "Cli.hpp"
#include "VocabularyBoost.hpp"
#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// main prints this for --help and below the message of a UsageError. The defaults it names live
// elsewhere, in VocabularyOptions and, for the 8 tokens per frame, in the ctcBeamSearch call, so a
// change there has to be repeated here.
constexpr char kVocabularyUsage[] =
    "Usage: murmeltide-cli vocabulary --terms FILE [--variant ctc06b|ctc110m] [--lm FILE.arpa]\n"
    "                 [--beam WIDTH] [--lm-weight W] [--word-bonus B] [--models DIR]\n"
    "                 [--offline] [--json] FILE.wav\n"
    "  where the terms of the file are heard, and the CTC frames decoded\n"
    "  --terms      a vocabulary file: JSON, or one term a line with \"term: alias, alias\"\n"
    "  --variant    the CTC model set: ctc06b (default; Parakeet CTC 0.6B, which convert\n"
    "               makes on this computer) or ctc110m\n"
    "  --lm         decodes the CTC frames by beam search with this ARPA language model\n"
    "  --beam       beam width (default 16; 8 tokens tried per frame)\n"
    "  --lm-weight  the language model's weight in the beam's score (default 0.5)\n"
    "  --word-bonus added to the score per word (default 0)\n"
    "  --json       one JSON object with the detections and the decoded texts\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

// parseVocabulary returns only with terms and file filled in. Without lm there is no beam search,
// and beam, lmWeight and wordBonus then have no effect.
struct VocabularyOptions {
    std::optional<fs::path> terms, lm, models;
    fs::path file;
    // The set this computer can make (convert), as transcribe --terms boosts with.
    std::string variant = "ctc06b";
    int beam = 16;
    float lmWeight = 0.5f;
    float wordBonus = 0.0f;
    bool json = false;
};

VocabularyOptions parseVocabulary(const Args& args) {
    VocabularyOptions o;
    std::vector<std::string> files;
    // Makes the handler for a float option. The handler runs later, during parse, so it keeps its
    // own copy of the option's name, while into refers to a field of o, which outlives the parse.
    const auto number = [](const std::string& option, float& into) {
        return [&into, option](const std::string& v) {
            const auto n = finiteNumber(v);
            if (!n) {
                throw UsageError(option + " needs a number");
            }
            into = static_cast<float>(*n);
        };
    };
    OptionParser parser;
    parser.value("--terms", o.terms)
        .value("--variant", [&](const std::string& v) { o.variant = v; })
        .value("--lm", o.lm)
        .value("--beam",
               [&](const std::string& v) {
                   // The range is checked before the value is narrowed to int: 1 and 1024 pass,
                   // while 0, 1025 and text that is no whole number are refused.
                   const auto b = wholeNumber(v);
                   if (!b || *b < 1 || *b > 1024) {
                       throw UsageError("--beam needs a whole number from 1 to 1024");
                   }
                   o.beam = static_cast<int>(*b);
               })
        .value("--lm-weight", number("--lm-weight", o.lmWeight))
        .value("--word-bonus", number("--word-bonus", o.wordBonus))
        .flag("--json", o.json)
        .operands(files, 1, "one file at a time");
    hubOptions(parser, o.models).parse(args);
    if (!o.terms || files.empty()) {
        throw UsageError("vocabulary needs --terms and a file");
    }
    o.file = files.front();
    return o;
}

int vocabulary(const VocabularyOptions& o) {
    // Checked before the terms are read or a model is loaded, so a misspelt name fails at once and
    // with the usage.
    const auto variant = ctcModelVariant::fromRawValue(o.variant);
    if (!variant) {
        throw UsageError("unknown variant \"" + o.variant + "\" (ctc06b or ctc110m)");
    }
    auto [vocabulary, models, folder] =
        loadTermsWithCtcSet(readTermsToBoost(*o.terms), *variant, o.models);
    const std::optional<ARPALanguageModel> lm =
        o.lm ? std::optional(ARPALanguageModel::load(*o.lm)) : std::nullopt;
    const std::vector<float> samples = readAudio(o.file);
    // The blank's id is the number of pieces, so with 1024 pieces it is 1024. Both decoders need
    // it, and it has to be taken before models is moved from.
    const auto blank = static_cast<int>(models.vocabulary.size());
    // A copy, since models is handed to the spotter below and the decoders still need the pieces
    // to turn ids into text.
    const Vocabulary pieces = models.vocabulary;
    CtcKeywordSpotter spotter;
    spotter.loadModels(std::move(models));
    const auto result = spotter.spotKeywords(samples, vocabulary);
    // Both decodings work on the log probabilities that came back with the detections, so the
    // audio is not run through the model again for them.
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
        // nlohmann::json turns a braced list of pairs that start with a string into an object, so
        // a detection becomes one object with four keys.
        report["detections"].push_back({{"term", d.term.text},
                                        {"score", d.score},
                                        {"startTime", d.startTime},
                                        {"endTime", d.endTime}});
    }
    // Without --lm the key is absent rather than null; ctcText is there in both cases.
    if (beam) {
        report["beamText"] = *beam;
    }
    // Returns before the text report, so the lines below do not follow the object. dump throws on
    // a string that is not valid UTF-8, and main turns that into an error message and the failure
    // status.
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

int runVocabulary(const Args& args) {
    return vocabulary(parseVocabulary(args));
}

}  // namespace

// main finds the command through the address of this object in its table. The tool's usage pads
// names to 12 columns, so this one, 10 letters long, gets two spaces before the summary.
const Command kVocabularyCommand{"vocabulary", runVocabulary, kVocabularyUsage,
                                 "custom vocabulary: where the terms of a list are heard"};

}  // namespace murmeltide::cli
