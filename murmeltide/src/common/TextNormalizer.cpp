/*
 * Rewrites recognised text through a native normaliser looked up among the symbols already loaded
 * in the process. The constructor binds the functions once and the other methods test those
 * pointers, so without the library text comes back unchanged and rule calls do nothing. Sentence
 * calls run prePass first, then the most specific native function present. Normalised strings from
 * the library go through takeNative, which copies them before freeing them.
 */
#include "murmeltide/common/TextNormalizer.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace murmeltide {

namespace {

template <typename Fn>
Fn lookUp(void* handle, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

std::vector<std::string> spacePieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Only the space character splits, and runs of spaces give no empty pieces: "a  b" yields a
    // and b. After the last piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool isSymbolWord(std::string piece) {
    static const std::array<std::string_view, 9> words = {
        "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};
    // The piece was taken by value, so it can be lowered in place. The unsigned char parameter
    // matters, because tolower on a negative value is undefined.
    std::transform(piece.begin(), piece.end(), piece.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(words.begin(), words.end(), piece) != words.end();
}

}  // namespace

TextNormalizer::TextNormalizer() : logger_("Murmeltide", "ITN") {
    // A null name gives a handle on the main program, and lookups through it also cover the shared
    // libraries loaded with it.
    void* self = ::dlopen(nullptr, RTLD_NOW);
    if (!self)
        return;
    auto normalize = lookUp<TextFn>(self, "nemo_normalize");
    auto freeString = lookUp<FreeFn>(self, "nemo_free_string");
    auto version = lookUp<VersionFn>(self, "nemo_version");
    // These three are required together; without nemo_free_string a returned string could not be
    // released. The functions looked up inside are optional, and each may stay null.
    if (normalize && freeString && version) {
        nemoNormalize_ = normalize;
        nemoFreeString_ = freeString;
        nemoVersion_ = version;
        nemoNormalizeSentence_ = lookUp<TextFn>(self, "nemo_normalize_sentence");
        nemoNormalizeSentenceMaxSpan_ =
            lookUp<SpanFn>(self, "nemo_normalize_sentence_with_max_span");
        nemoAddRule_ = lookUp<AddRuleFn>(self, "nemo_add_rule");
        nemoRemoveRule_ = lookUp<RemoveRuleFn>(self, "nemo_remove_rule");
        nemoClearRules_ = lookUp<ClearFn>(self, "nemo_clear_rules");
        nemoRuleCount_ = lookUp<CountFn>(self, "nemo_rule_count");
        isNativeAvailable_ = true;
    }
    ::dlclose(self);
}

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

std::optional<std::string> TextNormalizer::takeNative(char* out) const {
    if (!out)
        return std::nullopt;
    std::string result(out);
    nemoFreeString_(out);
    return result;
}

std::optional<std::string> TextNormalizer::callNative(TextFn fn, const std::string& text) const {
    return takeNative(fn(text.c_str()));
}

std::string TextNormalizer::normalize(const std::string& text) const {
    if (isNativeAvailable_ && nemoNormalize_ && nemoFreeString_) {
        if (auto out = callNative(nemoNormalize_, text))
            return *out;
    }
    return text;
}

std::string TextNormalizer::prePass(const std::string& text) {
    std::vector<std::string> pieces = spacePieces(text);
    // Text with no symbol word keeps its spacing exactly. Otherwise the pieces are joined by
    // single spaces, so "a  dash b" becomes "a dash b".
    if (std::none_of(pieces.begin(), pieces.end(), isSymbolWord))
        return text;
    std::string joined;
    for (const auto& piece : pieces) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    return joined;
}

std::string TextNormalizer::sentenceOf(const std::string& p) const {
    // value_or(p) turns a null from the library into the text that went in, so a failed call loses
    // no words.
    if (nemoNormalizeSentence_ && nemoFreeString_)
        return callNative(nemoNormalizeSentence_, p).value_or(p);
    if (nemoNormalize_ && nemoFreeString_)
        return callNative(nemoNormalize_, p).value_or(p);
    return p;
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    if (!isNativeAvailable_)
        return text;
    return sentenceOf(prePass(text));
}

std::string TextNormalizer::normalizeSentence(const std::string& text,
                                              std::uint32_t maxSpanTokens) const {
    if (!isNativeAvailable_)
        return text;
    const std::string p = prePass(text);
    // When the function with a span limit is absent, maxSpanTokens has no effect and the plain
    // sentence path runs.
    if (nemoNormalizeSentenceMaxSpan_ && nemoFreeString_) {
        return takeNative(nemoNormalizeSentenceMaxSpan_(p.c_str(),
                                                        static_cast<std::int32_t>(maxSpanTokens)))
            .value_or(p);
    }
    return sentenceOf(p);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    std::string text = normalizeSentence(result.text);
    if (text == result.text)
        return result;
    ASRResult copy = result;
    copy.text = std::move(text);
    // A changed text leaves without its performance metrics, while an unchanged result has already
    // returned with them intact.
    copy.performanceMetrics.reset();
    return copy;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    if (nemoAddRule_)
        nemoAddRule_(spoken.c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const {
    return nemoRemoveRule_ ? nemoRemoveRule_(spoken.c_str()) != 0 : false;
}

void TextNormalizer::clearRules() const {
    if (nemoClearRules_)
        nemoClearRules_();
}

int TextNormalizer::ruleCount() const {
    return nemoRuleCount_ ? nemoRuleCount_() : 0;
}

std::optional<std::string> TextNormalizer::version() const {
    if (!isNativeAvailable_ || !nemoVersion_)
        return std::nullopt;
    // This string is copied but not passed to nemoFreeString_, unlike normalised text.
    const char* v = nemoVersion_();
    if (!v)
        return std::nullopt;
    return std::string(v);
}

}  // namespace murmeltide
