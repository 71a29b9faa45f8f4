// murmeltide-cli g2p: words through the G2P models and Mandarin text through the Mandarin
// front end, with the models and assets of the speech-synthesis cache
// ($XDG_CACHE_HOME/murmeltide, else ~/.cache/murmeltide).
//
//   murmeltide-cli g2p --english hello [--lexicon-cache FOLDER]
//   murmeltide-cli g2p --language eng-uk hello
//   murmeltide-cli g2p --mandarin "你好。" [--lexicon my-words.txt]

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Cli.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/g2p/MultilingualG2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/kokoro/KokoroAneModelStore.hpp"
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;

namespace murmeltide::cli {
namespace {

constexpr char kG2PUsage[] =
    "Usage: murmeltide-cli g2p --english WORD [--lexicon-cache FOLDER] | --language LANG WORD |\n"
    "                          --mandarin TEXT [--lexicon FILE]\n"
    "  --english   the English G2P model's phonemes of WORD; --lexicon-cache reads FOLDER's\n"
    "              us_lexicon_cache.json first (the word as written, then lower-cased)\n"
    "  --language  the byte-level model's phonemes in eng-us, eng-uk, spa, fra, hin, ita, jpn,\n"
    "              por-bz or cmn\n"
    "  --mandarin  the Mandarin voice's phoneme string of TEXT; --lexicon adds a custom lexicon\n"
    "  Models and assets come from the synthesis cache, $XDG_CACHE_HOME/murmeltide/Models\n"
    "  (murmeltide-tts-fixtures fills one with stand-ins).\n";

// Prints the tokens on one line with single spaces between them. No result prints "(no phonemes)",
// while a result with no tokens prints an empty line.
void printTokens(const std::optional<std::vector<std::string>>& tokens) {
    if (!tokens) {
        std::printf("(no phonemes)\n");
        return;
    }
    std::string line;
    for (const std::string& t : *tokens)
        line += (line.empty() ? "" : " ") + t;
    std::printf("%s\n", line.c_str());
}

// The Mandarin front end from the cache, built as the engine builds it.
MandarinG2P mandarinFrontEnd() {
    // Messages from the build go to stderr, so that stdout carries nothing but the phoneme string.
    return KokoroAneModelStore::buildMandarinG2P(
        TtsCacheDirectory::baseDirectory() / "Models" / "kokoro-82m-coreml" / "ANE-zh",
        [](const std::string& why) {
            std::fprintf(stderr, "murmeltide-cli g2p: %s\n", why.c_str());
        });
}

// The lexicon's tokens of `word`: as written in the case-sensitive map, else lower-cased in the
// other one. Every token of the file is allowed.
std::optional<std::vector<std::string>> lexiconTokens(const fs::path& folder,
                                                      const std::string& word) {
    // Filled with each token found in both maps of the file, so that the allowed set passed to the
    // load below rules out none of the file's own tokens.
    std::set<std::string> allowed;
    // A missing file leaves the set empty and the load still runs, so that case is handled in one
    // place.
    if (fs::exists(folder / LexiconAssetCache::kFileName)) {
        std::ifstream in(folder / LexiconAssetCache::kFileName, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        try {
            // The file is decoded here only to collect its tokens; the entries used for the lookup
            // come from the cache below.
            const auto [lower, cased] = LexiconAssetCache::decode(text);
            for (const auto* lexicon : {&lower, &cased})
                for (const auto& entry : *lexicon)
                    allowed.insert(entry.second.begin(), entry.second.end());
        } catch (const std::exception&) {
            // The load below reports it.
        }
    }
    LexiconAssetCache cache;
    cache.loadIfNeeded(folder, allowed);
    const auto [lower, cased] = cache.lexicons();
    // The spelling as written wins over the folded one. For "Polish", an entry "Polish" in the
    // cased map is returned before "polish" in the other is looked at.
    if (const auto hit = cased.find(word); hit != cased.end())
        return hit->second;
    std::string folded = word;
    // Folds byte by byte. The parameter is unsigned char because std::tolower is undefined for
    // negative values, which bytes above 127 would be where char is signed.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto hit = lower.find(folded); hit != lower.end())
        return hit->second;
    // No entry is not an error: the caller then asks the G2P model.
    return std::nullopt;
}

// The mode options record a mode and a text while parsing. The combinations are checked
// afterwards, so the order of options on the command line does not matter, and models are touched
// only once the checks have passed.
int g2p(const Args& args) {
    std::string mode, language, text;
    std::optional<fs::path> lexicon, lexiconCache;
    // Filled by a bare WORD, which --language alone makes use of. With another mode it is refused
    // as an unexpected argument.
    std::vector<std::string> words;
    // Makes the handler for one mode. The name is captured by value because the handler runs
    // during parse, after this call has returned; mode and text are g2p's own locals and are still
    // alive then.
    const auto choose = [&](const char* name) {
        return [&mode, &text, name](const std::string& v) {
            // A mode already set means a second mode option, or the same one twice, and both are
            // refused.
            if (!mode.empty())
                throw UsageError("choose one of --english, --language, --mandarin");
            mode = name;
            text = v;
        };
    };
    OptionParser()
        .value("--english", choose("english"))
        .value("--mandarin", choose("mandarin"))
        .value("--language",
               [&](const std::string& v) {
                   // Runs the same one-mode check with an empty text, as the word has not been
                   // seen yet; it is filled in from the operands after parsing.
                   choose("language")("");
                   language = v;
               })
        .value("--lexicon", lexicon)
        .value("--lexicon-cache", lexiconCache)
        .operands(words, 1, "one WORD only")
        .parse(args);
    // --language LANG WORD: the word follows the language.
    if (mode == "language" && !words.empty())
        text = words.front();
    else if (!words.empty())
        throw UsageError("unexpected argument \"" + words.front() + "\"");
    // An empty text is refused too, so "--language eng-uk" without a word ends here. Each lexicon
    // option is tied to its mode: --lexicon to Mandarin, --lexicon-cache to English.
    if (mode.empty() || text.empty() || (lexicon && mode != "mandarin") ||
        (lexiconCache && mode != "english"))
        throw UsageError("choose one of --english, --language, --mandarin with a text");
    if (mode == "english") {
        std::optional<std::vector<std::string>> tokens;
        // Without --lexicon-cache the tokens stay unset and the model answers directly.
        if (lexiconCache)
            tokens = lexiconTokens(*lexiconCache, text);
        // The conditional evaluates one side only, so a lexicon hit never calls the model.
        printTokens(tokens ? tokens : G2PModel::shared().phonemize(text));
    } else if (mode == "language") {
        // An unknown language is reported before the multilingual model is asked for.
        const auto lang = multilingualG2PLanguage::fromRawValue(language);
        if (!lang)
            throw std::runtime_error("unknown language \"" + language + "\"");
        printTokens(MultilingualG2PModel::shared().phonemize(text, *lang));
    } else {
        MandarinG2P g2p = mandarinFrontEnd();
        // The custom lexicon has to be in place before phonemize, which is called once on the
        // whole text.
        if (lexicon)
            g2p.setCustomLexicon(MandarinCustomLexicon::load(*lexicon));
        std::printf("%s\n", g2p.phonemize(text).c_str());
    }
    return 0;
}

}  // namespace

const Command kG2PCommand{"g2p", g2p, kG2PUsage,
                          "phonemes of words (G2P models) and of Mandarin text"};

}  // namespace murmeltide::cli
