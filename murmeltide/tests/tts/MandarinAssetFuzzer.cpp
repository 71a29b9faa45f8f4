// libFuzzer target for the synthesis front end's asset files: the first byte picks the reader
// (jieba tables, single-character or phrase dictionary, polyphone catalogue, BERT vocabulary,
// custom lexicon, G2P vocabulary, English lexicon cache), the rest is the file. A malformed file
// fails with its reader's error only; a loaded jieba table then cuts a short text, and a decoded
// lexicon cache is written back and must decode to the same maps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/mandarin/MandarinBertTokenizer.hpp"
#include "murmeltide/tts/mandarin/MandarinCustomLexicon.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"
#include "murmeltide/tts/mandarin/MandarinPolyphoneCatalog.hpp"

using namespace murmeltide::tts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 8) {
            case 0: {
                // 16 bytes of start, 64 of trans, the rest emission records.
                const std::string start = bytes.substr(0, 16);
                const std::string trans = bytes.size() > 16 ? bytes.substr(16, 64) : "";
                const std::string emit = bytes.size() > 80 ? bytes.substr(80) : "";
                MandarinJiebaHmm hmm(MandarinJiebaHmmTables::load(start, trans, emit));
                (void)hmm.cut("我们在长江边\xF0\xA0\x80\x80x\xCC\x81");
                break;
            }
            case 1:
                (void)MandarinPinyinDict::parseSingles(bytes);
                break;
            case 2:
                (void)MandarinPinyinDict(MandarinPinyinDict::parsePhrases(bytes), {});
                break;
            case 4: {
                auto vocab = MandarinBertTokenizer::parseVocabulary(bytes);
                MandarinBertTokenizer tokenizer(std::move(vocab));
                (void)tokenizer.encode({"[CLS]", "中", "", "x"}, 4);
                break;
            }
            case 5: {
                MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse(bytes);
                (void)lexicon.longestMatch({"长", "江"}, 0);
                break;
            }
            case 6:
                (void)G2PModel::parseVocabulary(bytes);
                break;
            case 7: {
                const auto decoded = LexiconAssetCache::decode(bytes);
                const auto again = LexiconAssetCache::decode(
                    LexiconAssetCache::encode(decoded.first, decoded.second));
                if (again != decoded)
                    std::abort();
                break;
            }
            case 3: {
                MandarinPolyphoneCatalog c = MandarinPolyphoneCatalog::parse(bytes);
                for (std::size_t i = 0; i < c.labels.size(); ++i)
                    (void)c.numberedLabel(static_cast<std::int64_t>(i));
                break;
            }
        }
    } catch (const JiebaHmmLoadError&) {
    } catch (const MandarinPinyinDict::LoadError&) {
    } catch (const MandarinPolyphoneCatalog::LoadError&) {
    } catch (const MandarinBertTokenizer::LoadError&) {
    } catch (const KokoroAneError&) {
    } catch (const G2PModelError&) {
    } catch (const murmeltide::FileError&) {
        // The lexicon cache's own format errors, and the parser's for a G2P vocabulary.
        if (data[0] % 8 != 7 && data[0] % 8 != 6)
            throw;
    }
    return 0;
}
