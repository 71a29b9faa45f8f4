// murmeltide-cli g2p: words through the G2P models and Mandarin text through the Mandarin
// front end, with the models and assets of the speech-synthesis cache
// ($XDG_CACHE_HOME/murmeltide, else ~/.cache/murmeltide).
//
//   murmeltide-cli g2p --english hello
//   murmeltide-cli g2p --language eng-uk hello
//   murmeltide-cli g2p --mandarin "你好。" [--lexicon my-words.txt]

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/g2p/MultilingualG2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts;

namespace {

const char* kG2PUsage =
    "Usage: murmeltide-cli g2p --english WORD | --language LANG WORD | --mandarin TEXT [--lexicon FILE]\n"
    "  --english   the English G2P model's phonemes of WORD\n"
    "  --language  the byte-level model's phonemes in eng-us, eng-uk, spa, fra, hin, ita, jpn,\n"
    "              por-bz or cmn\n"
    "  --mandarin  the Mandarin voice's phoneme string of TEXT; --lexicon adds a custom lexicon\n"
    "  Models and assets come from the synthesis cache (murmeltide-tts-fixtures fills one with\n"
    "  stand-ins).\n";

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

// The Mandarin front end from the cache: the dictionaries are required; the HMM tables and
// the g2pW model are used when they load, as the engine does.
MandarinG2P mandarinFrontEnd() {
    const fs::path zh = TtsCacheDirectory::baseDirectory() / "Models" / "kokoro-82m-coreml" / "ANE-zh";
    const fs::path assets = zh / KokoroAneConstants::g2pFolder;
    auto dict = std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
        assets / KokoroAneConstants::pinyinSingleFile, assets / KokoroAneConstants::pinyinPhrasesFile));
    std::shared_ptr<const MandarinJiebaHmm> hmm;
    try {
        hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::loadFromDirectory(assets));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli g2p: no word segmentation: %s\n", e.what());
    }
    std::shared_ptr<MandarinG2pwModel> g2pw;
    try {
        const fs::path folder = zh / KokoroAneConstants::g2pwFolder;
        g2pw = std::make_shared<MandarinG2pwModel>(
            MLModel::load(zh / ModelNames::KokoroAne::g2pwModelZh,
                          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine)),
            MandarinBertTokenizer::loadVocabulary(folder / KokoroAneConstants::g2pwVocabFile),
            MandarinPolyphoneCatalog::load(folder / KokoroAneConstants::polyphonicCharsFile), 512);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli g2p: no polyphone model: %s\n", e.what());
    }
    return MandarinG2P(dict, hmm, g2pw);
}

}  // namespace

int runG2PCommand(int argc, char** argv) {
    std::string mode, language, text;
    std::optional<fs::path> lexicon;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%s", kG2PUsage);
            return 0;
        }
        const bool takesText = arg == "--english" || arg == "--mandarin" || arg == "--language";
        if (takesText && mode.empty() && i + 1 < argc) {
            mode = arg.substr(2);
            if (arg == "--language") {
                language = argv[++i];
                if (i + 1 >= argc)
                    break;
            }
            text = argv[++i];
        } else if (arg == "--lexicon" && i + 1 < argc) {
            lexicon = fs::path(argv[++i]);
        } else {
            std::fprintf(stderr, "murmeltide-cli g2p: unexpected argument \"%s\"\n\n%s", argv[i], kG2PUsage);
            return 2;
        }
    }
    if (mode.empty() || text.empty() || (lexicon && mode != "mandarin")) {
        std::fprintf(stderr, "murmeltide-cli g2p: choose one of --english, --language, --mandarin with a text\n\n%s",
                     kG2PUsage);
        return 2;
    }
    try {
        if (mode == "english") {
            printTokens(G2PModel::shared().phonemize(text));
        } else if (mode == "language") {
            auto lang = multilingualG2PLanguage::fromRawValue(language);
            if (!lang) {
                std::fprintf(stderr, "murmeltide-cli g2p: unknown language \"%s\"\n", language.c_str());
                return 2;
            }
            printTokens(MultilingualG2PModel::shared().phonemize(text, *lang));
        } else {
            MandarinG2P g2p = mandarinFrontEnd();
            if (lexicon)
                g2p.setCustomLexicon(MandarinCustomLexicon::load(*lexicon));
            std::printf("%s\n", g2p.phonemize(text).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli g2p: %s\n", e.what());
        return 2;
    }
    return 0;
}
