// The rescorer's value, factory, entry, word grouping, shared text operations, the CTC
// comparison and the application of the winners.
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "RescorerText.hpp"
#include "TermText.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

const char* const kStopwords[] = {
    "a",     "an",    "the",   "some",    "any",     "no",    "every", "each",  "all",   "and",
    "or",    "but",   "so",    "if",      "then",    "than",  "as",    "in",    "on",    "at",
    "to",    "for",   "of",    "with",    "by",      "from",  "up",    "down",  "out",   "about",
    "into",  "over",  "after", "before",  "between", "under", "is",    "are",   "was",   "were",
    "be",    "been",  "being", "am",      "have",    "has",   "had",   "do",    "does",  "did",
    "will",  "would", "can",   "could",   "go",      "goes",  "went",  "come",  "comes", "came",
    "get",   "got",   "take",  "took",    "make",    "made",  "say",   "said",  "see",   "saw",
    "know",  "knew",  "think", "thought", "i",       "you",   "he",    "she",   "it",    "we",
    "they",  "me",    "him",   "her",     "us",      "them",  "my",    "your",  "his",   "its",
    "our",   "their", "this",  "that",    "these",   "those", "who",   "what",  "which", "where",
    "when",  "how",   "why",   "just",    "also",    "only",  "even",  "still", "now",   "here",
    "there", "very",  "well",  "back",    "way",     "own",   "new",   "old",   "good",  "great",
    "first", "last"};
// Verbs and adverbs that name things often enough not to raise a span's threshold.
const char* const kNotSpanStopwords[] = {
    "go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
    "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
    "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
    "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last"};

// Frame arithmetic on a value that may be huge: clamped into the int range first.
int clampedFrame(double value) {
    // Half the int range on each side lets compareCtcScores add or subtract two clamped values
    // without overflow: twice the upper bound is 2147483646, still an int.
    constexpr double lo = std::numeric_limits<int>::min() / 2;
    constexpr double hi = std::numeric_limits<int>::max() / 2;
    // NaN has to be caught first, since std::clamp would hand it through and converting it to int
    // is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::trunc(value), lo, hi));
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

}  // namespace

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> set(std::begin(kStopwords), std::end(kStopwords));
    return set;
}

const std::unordered_set<std::string>& VocabularyRescorer::spanStopwords() {
    // Starts from the full stopword list and takes out the words that often belong to names. A
    // span such as "the docker" therefore still counts as holding a stopword, while "new york"
    // does not. Both sets are built on first use and shared afterwards.
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s(std::begin(kStopwords), std::end(kStopwords));
        for (const char* w : kNotSpanStopwords) {
            s.erase(w);
        }
        return s;
    }();
    return set;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // The constants are read once, on the first call; later calls return the same object.
    static const Config config = [] {
        Config c;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::shortTermCbwTaperPivot();
        c.shortTermCbwTaperExponent = ContextBiasingConstants::shortTermCbwTaperExponent();
        c.spotterRescueMinSimilarity = ContextBiasingConstants::spotterRescueMinSimilarity();
        c.spotterRescueMultiWordMinSimilarity =
            ContextBiasingConstants::spotterRescueMultiWordMinSimilarity();
        c.spotterRescueEnabled = ContextBiasingConstants::spotterRescueEnabled();
        return c;
    }();
    return config;
}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                              CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& folder) {
    auto tokenizer = CtcTokenizer::load(folder ? *folder : CtcTokenizer::defaultModelDirectory());
    VocabularyRescorer r;
    r.spotter = std::move(spotter);
    r.vocabulary = std::move(vocabulary);
    r.ctcTokenizer = std::move(tokenizer);
    r.config = config;
    return r;
}

void VocabularyRescorer::debug(const std::string& line) const {
    if (debugMode) {
        logger.debug(line);
    }
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescore(
    const std::string& transcript, const std::vector<TokenTiming>& tokens,
    const LogProbMatrix& logProbs, double frameDuration, float cbw, double margin,
    float minSimilarity) const {
    const auto words = groupTokensIntoWords(tokens);
    // The flag picks the whole pass. Inside the word-centric pass the candidate search also checks
    // that a tree is present, and scans the terms one by one if it is not.
    return useBKTree ? rescoreWordCentric(transcript, words, logProbs, frameDuration, cbw, margin,
                                          minSimilarity)
                     : rescoreTermCentric(transcript, words, logProbs, frameDuration, cbw, margin,
                                          minSimilarity);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::groupTokensIntoWords(
    const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    for (auto& w : buildWordTimings(tokens)) {
        words.push_back({std::move(w.word), w.startTime, w.endTime});
    }
    return words;
}

// Lower-cases the text, keeps letters, marks, numbers, apostrophes and hyphens, and turns each run
// of tabs, newlines and spaces into one blank. Other characters vanish without splitting the word,
// so "Hello,  World!" gives "hello world" and "U.S." gives "us". Text made of punctuation alone
// gives an empty string, which callers must expect.
std::string VocabularyRescorer::normalizeText(const std::string& text) {
    std::u32string out;
    // Starts as true so that leading blanks are not written.
    bool separator = true;
    for (char32_t c : StringUtils::scalars(StringUtils::lowercased(text))) {
        if (termtext::isAlphanumeric(c) || c == U'\'' || c == U'-') {
            out.push_back(c);
            separator = false;
        } else if (c == U'\t' || c == U'\n' || c == U' ') {
            if (!separator && !out.empty()) {
                out.push_back(U' ');
                separator = true;
            }
        }
    }
    // The loop can leave one blank at the end, as in "hello " before a dropped full stop; this
    // takes it off.
    return termtext::trimmed(StringUtils::fromScalars(out));
}

// Collects the ways the term may be spoken: its own text, then the aliases of each vocabulary
// entry with the same lower-cased text, then its own aliases. Entries that repeat a term with
// different aliases thus share them. Forms that normalise to the same string are kept once, at
// their first place.
std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const CustomVocabularyTerm& term) const {
    std::vector<std::string> written{term.text};
    for (const auto& other : vocabulary.terms) {
        if (other.textLowercased == term.textLowercased && other.aliases) {
            written.insert(written.end(), other.aliases->begin(), other.aliases->end());
        }
    }
    if (term.aliases) {
        written.insert(written.end(), term.aliases->begin(), term.aliases->end());
    }
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    for (const auto& w : written) {
        std::string n = normalizeText(w);
        if (n.empty() || !seen.insert(n).second) {
            continue;
        }
        // Counting by plain blanks is enough because normalizeText leaves no other separator. The
        // count has to be finished before the string is moved into the form below.
        int count = 0;
        bool inWord = false;
        for (char c : n) {
            if (c == ' ') {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++count;
            }
        }
        forms.push_back({std::move(n), count});
    }
    return forms;
}

// Normalised as the phrases they are compared with: as written, a term with a capital letter
// ("Kubernetes") never matched the words heard ("kubernetes") and was written over by another
// term.
std::unordered_set<std::string> VocabularyRescorer::allVocabularyTexts() const {
    std::unordered_set<std::string> texts;
    const auto add = [&](const std::string& written) {
        std::string n = normalizeText(written);
        if (!n.empty()) {
            texts.insert(std::move(n));
        }
    };
    for (const auto& term : vocabulary.terms) {
        add(term.text);
        for (const auto& alias : term.aliases.value_or(std::vector<std::string>{})) {
            add(alias);
        }
    }
    return texts;
}

// Both sides are lower-cased first, so a difference in case costs no similarity. Length is not
// weighed here; the candidate search multiplies in its own factor where it glues words together.
float VocabularyRescorer::stringSimilarity(const std::string& a, const std::string& b) {
    rescorertext::Interner interner;
    return rescorertext::similarity(interner.sequence(StringUtils::lowercased(a)),
                                    interner.sequence(StringUtils::lowercased(b)));
}

// Raises the term's first character when the recognised word began with a capital and the term is
// written in lower case: "Cooper" replaced by "kubernetes" gives "Kubernetes". In any other case,
// empty input included, the replacement keeps its own spelling.
std::string VocabularyRescorer::matchCapitalization(const std::string& recognised,
                                                    const std::string& replacement) {
    const auto word = StringUtils::characters(recognised);
    const auto term = StringUtils::characters(replacement);
    if (word.empty() || term.empty() || !termtext::isUppercase(word.front()) ||
        !termtext::isLowercase(term.front())) {
        return replacement;
    }
    // The cut is by the byte size of the first user-perceived character, so a multi-byte letter or
    // a letter with combining marks is replaced whole.
    return termtext::uppercased(term.front()) + replacement.substr(term.front().size());
}

// Raises the threshold for a recognised word that is both short in itself and short against the
// term, since few letters reach a fair similarity by chance. Both conditions must hold, and the
// maximum means the result is not below the threshold passed in. The similarity has no effect on
// the result; it only decides whether the debug line is worth writing.
float VocabularyRescorer::applyLengthGuard(const std::string& word, const std::string& termText,
                                           float similarity, float threshold) const {
    const int wordLength = termtext::characterCount(word);
    const int termLength = termtext::characterCount(termText);
    // An empty term gets an infinite ratio, which avoids the division by zero and leaves the
    // threshold as it is.
    const double ratio = termLength > 0 ? static_cast<double>(wordLength) / termLength
                                        : std::numeric_limits<double>::infinity();
    if (ratio < ContextBiasingConstants::shortWordLengthRatio &&
        wordLength <= ContextBiasingConstants::shortWordMaxLength) {
        const float raised = std::max(ContextBiasingConstants::shortWordMinSimilarity, threshold);
        if (similarity >= threshold && debugMode) {
            logger.debug("    [LENGTH] '" + word + "' too short (ratio=" + formatFixed(ratio, 2) +
                         "), raising threshold to " + formatFixed(raised, 2));
        }
        return raised;
    }
    return threshold;
}

std::string VocabularyRescorer::stopwordSpanMessage(const std::vector<std::string>& words,
                                                    float threshold) {
    return "    [STOPWORD] span '" + joined(words) + "' contains stopword, raising threshold to " +
           formatFixed(threshold, 2);
}

float VocabularyRescorer::termThreshold(const CustomVocabularyTerm& term,
                                        float minSimilarity) const {
    // A term's own minimum takes the place of the general one, whether it is stricter or more
    // lenient.
    return term.minSimilarity.value_or(minSimilarity);
}

// Scales the bonus that a vocabulary term gets in the CTC comparison by its number of tokens: less
// for short terms, more for long ones. With adaptive thresholds off, the base weight is returned
// unchanged.
float VocabularyRescorer::adjustedCbw(int tokenCount, float cbw) const {
    if (!config.useAdaptiveThresholds) {
        return cbw;
    }
    const std::int64_t pivot = config.shortTermCbwTaperPivot;
    // The taper is checked before the reference count, so it wins where both would apply; a pivot
    // below 2 switches it off. With a pivot of 5, an exponent of 1 and a base of 3.0, a term of 2
    // tokens gets 3.0 * 2/5 = 1.2.
    if (pivot >= 2 && tokenCount < pivot) {
        const double fraction =
            static_cast<double>(std::max(tokenCount, 1)) / static_cast<double>(pivot);
        return static_cast<float>(cbw * std::pow(fraction, config.shortTermCbwTaperExponent));
    }
    // Held at 1 or more, because it is the divisor below.
    const int reference = std::max(config.referenceTokenCount, 1);
    if (tokenCount <= reference) {
        return cbw;
    }
    // Each doubling over the reference adds 30 percent of the base: with a reference of 3, a term
    // of 6 tokens gets 1.3 times the base and one of 12 gets 1.6 times.
    return static_cast<float>(cbw *
                              (1.0 + 0.3 * std::log2(static_cast<double>(tokenCount) / reference)));
}

// Scores the term and the recognised phrase over the same frames, adds the weight to the term's
// score, and votes for the replacement if the term then comes out higher. For instance, -6.0 for
// the term with a weight of 3.0 gives -3.0, which beats -4.0 for the phrase. Each early return
// votes for keeping the words and says why in its reason.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::compareCtcScores(
    const CTCMatchCandidate& c, const LogProbMatrix& logProbs, double frameDuration, float cbw,
    double margin) const {
    // Written as a negation so that NaN is turned away together with zero and negative values,
    // before the divisions below.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration)) {
        return {false, kNegInf, kNegInf, c.vocabTerm, "Invalid frame duration"};
    }
    // The margin widens the window on both sides, and the result is cut to the frames that exist.
    // With frames of 0.08 s, a margin of 0.5 s is 6 frames, so a span from 1.0 s to 1.7 s covers
    // frames 12 to 21 and becomes 6 to 27.
    const int marginFrames = clampedFrame(margin / frameDuration);
    const int startFrame =
        std::max(0, clampedFrame(c.spanStartTime / frameDuration) - marginFrames);
    const int endFrame = std::min(static_cast<int>(logProbs.size()),
                                  clampedFrame(c.spanEndTime / frameDuration) + marginFrames);
    // Without a spotter both sides score minus infinity. A finite weight does not change that, and
    // the strict comparison below then keeps the recognised words.
    const auto window = [&](const std::vector<std::int64_t>& ids) {
        return spotter ? spotter->scoreTokensInWindow(logProbs, ids, startFrame, endFrame).score
                       : kNegInf;
    };
    float vocabScore = window(c.vocabTokens);
    std::vector<std::int64_t> chosen = c.vocabTokens;
    if (!ctcTokenizer) {
        debug("  [WARN] No tokenizer - skipping CTC comparison for '" + c.originalPhrase + "'");
        return {false, kNegInf, vocabScore, c.vocabTerm, "No tokenizer available"};
    }
    // The term gets a second try with the tokens the tokenizer gives for its text without a word
    // boundary, and the better score stands for the term. Identical token lists are not scored
    // twice, and on a tie the stored tokens stay.
    const auto plain = ctcTokenizer->bpeTokenizer().encode(c.vocabTerm, false);
    if (!plain.empty() && plain != c.vocabTokens) {
        const float score = window(plain);
        if (score > vocabScore) {
            vocabScore = score;
            chosen = plain;
        }
    }
    const std::string label = chosen == c.vocabTokens ? "boundary" : "no-boundary";
    // The recognised words as the CTC model writes them: it has no pieces for punctuation, so a
    // full stop or a comma the recogniser wrote would be scored as an unknown piece and let any
    // term nearby outscore a word heard right. Nothing left to say keeps the words.
    const std::string spoken = normalizeText(c.originalPhrase);
    const auto original = spoken.empty() ? std::vector<std::int64_t>{}
                                         : ctcTokenizer->bpeTokenizer().encode(spoken, true);
    if (original.empty()) {
        debug("  [WARN] Empty tokens for '" + c.originalPhrase + "' - skipping");
        return {false, kNegInf, vocabScore, c.vocabTerm, "Empty tokens for original phrase"};
    }
    const float originalScore = window(original);
    // The weight follows the token list that won above, which can differ in length from the stored
    // one.
    const float weight = adjustedCbw(static_cast<int>(chosen.size()), cbw);
    const float boosted = vocabScore + weight;
    // Strictly greater, so on equal scores what was recognised stays.
    const bool replace = boosted > originalScore;
    // Finds the first non-empty piece between blanks, whose capital decides the spelling of the
    // replacement. It is taken from the phrase as recognised, since the normalised form has lost
    // its capitals. A phrase of blanks alone leaves the whole phrase here.
    std::string firstWord = c.originalPhrase;
    for (std::size_t from = 0; from < c.originalPhrase.size();) {
        const auto space = c.originalPhrase.find(' ', from);
        const auto piece =
            c.originalPhrase.substr(from, space == std::string::npos ? space : space - from);
        if (!piece.empty()) {
            firstWord = piece;
            break;
        }
        if (space == std::string::npos) {
            break;
        }
        from = space + 1;
    }
    const bool multi = c.spanLength >= 2;
    if (debugMode) {
        const auto f2 = [](double v) { return formatFixed(v, 2); };
        logger.debug("  " + std::string(multi ? "[MULTI] " : "") + "'" + c.originalPhrase +
                     "' vs '" + c.vocabTerm + "' (sim=" + f2(c.similarity) +
                     ", span=" + std::to_string(c.spanLength) + ")");
        logger.debug("    TDT span: [" + f2(c.spanStartTime) + "-" + f2(c.spanEndTime) + "s]");
        logger.debug("    CTC('" + c.originalPhrase + "'): " + f2(originalScore));
        const std::string weightText =
            config.useAdaptiveThresholds ? "adaptive=" + f2(weight) + " (base=" + formatFloat(cbw) +
                                               ", tokens=" + std::to_string(chosen.size()) + ")"
                                         : f2(cbw);
        logger.debug("    CTC('" + c.vocabTerm + "' [" + label + "]): " + f2(vocabScore) +
                     " + cbw=" + weightText + " = " + f2(boosted));
        logger.debug(replace ? "    -> REPLACE (vocab > original)"
                             : "    -> KEEP (vocab <= original)");
    }
    const std::string reason = std::string(multi ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") +
                               ": '" + c.vocabTerm + "'=" + formatFixed(boosted, 2) + " > '" +
                               c.originalPhrase + "'=" + formatFixed(originalScore, 2);
    return {replace, originalScore, boosted, matchCapitalization(firstWord, c.vocabTerm), reason};
}

// Settles the proposals that compete for the same words: they are ranked, then taken greedily, and
// one that touches a word already taken is dropped. The words, the used indices and the list of
// replacements are the caller's and are changed in place. The proposals come by value because they
// are sorted here.
VocabularyRescorer::RescoreOutput VocabularyRescorer::applyReplacements(
    std::vector<PendingReplacement> pending, std::vector<WordTiming>& words, std::set<int>& used,
    std::vector<RescoringResult>& replacements) const {
    // Similarities are rounded to steps of 0.05 so that near-equal ones count as equal: 0.91 and
    // 0.89 both land in step 18, and the shorter span then wins, while 0.93 lands in step 19.
    // Comparing by "differs by less than 0.05" would not be transitive, and the sort needs a
    // consistent order.
    const auto bucket = [](float similarity) {
        const float b = similarity / 0.05f;
        // Rounding a value that is not finite has no defined result, so positive infinity is
        // placed first and the others last.
        return std::isfinite(b)
                   ? static_cast<long>(std::lround(b))
                   : (b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min());
    };
    // Stable, so proposals equal in all three criteria keep the order in which the pass found
    // them.
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const PendingReplacement& a, const PendingReplacement& b) {
                         const long ba = bucket(a.similarity);
                         const long bb = bucket(b.similarity);
                         if (ba != bb) {
                             return ba > bb;
                         }
                         if (a.candidate.spanLength != b.candidate.spanLength) {
                             return a.candidate.spanLength < b.candidate.spanLength;
                         }
                         return a.similarity > b.similarity;
                     });
    for (const auto& p : pending) {
        const auto& indices = p.candidate.spanIndices;
        // All or nothing: a single index that is out of range or already used rejects the whole
        // span, so two replacements cannot share a word.
        const bool valid =
            !indices.empty() && std::all_of(indices.begin(), indices.end(), [&](int i) {
                return i >= 0 && static_cast<std::size_t>(i) < words.size() && !used.count(i);
            });
        if (!valid) {
            continue;
        }
        // The whole term goes into the first word of the span and the others are emptied. Erasing
        // them would shift the indices that the remaining proposals still hold.
        words[static_cast<std::size_t>(indices.front())].word = p.result.replacement;
        for (std::size_t k = 1; k < indices.size(); ++k) {
            words[static_cast<std::size_t>(indices[k])].word.clear();
        }
        used.insert(indices.begin(), indices.end());
        // The list follows the ranking, not the order of the words in the text.
        replacements.push_back({p.candidate.originalPhrase, p.result.originalScore,
                                p.result.replacement, p.result.boostedVocabScore, true,
                                p.result.reason});
    }
    // The text is rebuilt from the words with single blanks between them, also when nothing was
    // replaced. Emptied words are skipped so that they leave no double blanks.
    std::string text;
    for (const auto& w : words) {
        if (!w.word.empty()) {
            text += (text.empty() ? "" : " ") + w.word;
        }
    }
    if (debugMode) {
        logger.debug("Final: " + text);
        logger.debug("Replacements: " + std::to_string(replacements.size()));
        logger.debug("===========================================");
    }
    return {std::move(text), replacements, !replacements.empty()};
}

}  // namespace murmeltide
