#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/tts/mandarin/MandarinCustomLexicon.hpp"
#include "murmeltide/tts/mandarin/MandarinG2pwModel.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyinDict.hpp"

namespace murmeltide::tts {

// Mandarin text to the Mandarin voice's phoneme string: numbers to words, punctuation to its
// ASCII forms, the custom lexicon first, dictionary phrases, HMM words for the rest, g2pW for
// polyphones, then erhua, tone sandhi and the bopomofo spelling. Anything else passes through.
// A value shared across threads; copies share the tables and the model.
class MandarinG2P {
public:
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                std::shared_ptr<const MandarinJiebaHmm> jiebaHmm = nullptr,
                std::shared_ptr<MandarinG2pwModel> g2pw = nullptr);
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon lexicon);

    const MandarinCustomLexicon& customLexicon() const noexcept { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

    // Throws KokoroAneError inputProcessingFailed: "(empty input)" when nothing is left after
    // normalisation, "Mandarin G2P produced no phonemes for input '<text>'" when nothing came out.
    std::string phonemize(std::string_view text) const;

    // Any scalar a CJK ideograph (the unified blocks, extensions, compatibility ideographs) or 〇.
    static bool containsHanzi(std::string_view text);
    static std::string normalizePunctuation(std::string_view text);

    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, bopomofoOverride };
        Kind kind;
        std::vector<std::string> readings;  // pinyin: tone-marked, one per character
        std::int64_t hanziCount = 0;
        MandarinToneSandhi::Syllables syllables;
        std::string text;  // punctuation, literal, bopomofoOverride
    };
    struct PolyphoneTarget {
        std::int64_t segmentIdx;
        std::int64_t charPos;
    };
    struct Segmentation {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };
    Segmentation segment(const std::vector<std::string>& characters) const;

private:
    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_;
};

}  // namespace murmeltide::tts
