// The term-centric pass (every rescorer without a BK-tree) and the spotter rescue that ends it.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "RescorerText.hpp"
#include "TermText.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

using rescorertext::CharSeq;

// Joins the words as heard, not normalized, with single spaces. The caller must keep from + count
// within the vector; nothing is checked here.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::size_t from,
                        std::size_t count) {
    std::string out;
    for (std::size_t k = from; k < from + count; ++k) {
        out += (k == from ? "" : " ") + words[k].word;
    }
    return out;
}

// A normalized form with its character sequence. The sequence must come from the same Interner as
// the query it is compared with, because numbers for multi-scalar clusters are handed out per
// Interner.
struct Form {
    std::string text;
    CharSeq chars;
};

// Gives -1 for an empty list, below any real similarity (0 to 1), so a missing set of forms cannot
// win a comparison.
float bestSimilarity(const CharSeq& query, const std::vector<Form>& forms) {
    float best = -1;
    for (const auto& f : forms) {
        best = std::max(best, rescorertext::similarity(query, f.chars));
    }
    return best;
}

// The words of a detection's run that lie under it: a word at either end of which the detection
// covers less than half (one that ends where the term begins touches it) was heard beside the
// term, not in its place. At least the word it covers most stays.
std::vector<int> wordsUnder(const std::vector<VocabularyRescorer::WordTiming>& words,
                            std::vector<int> run, double start, double end) {
    // A word from 1.0 to 1.4 s under a detection from 1.3 to 2.0 s is covered for 0.1 s; doubled,
    // that is less than its 0.4 s, so it is not under. The test for covered >= 0 rejects words
    // apart from the detection, while a word of zero length inside it passes.
    const auto under = [&](int i) {
        const auto& w = words[static_cast<std::size_t>(i)];
        const double covered = std::min(end, w.endTime) - std::max(start, w.startTime);
        return covered >= 0 && covered * 2 >= w.endTime - w.startTime;
    };
    // Only the ends are trimmed. A poorly covered word in the middle stays, so the result remains
    // a run of consecutive indices, as the caller's key and time span need.
    std::size_t from = 0;
    std::size_t to = run.size();
    while (from < to && !under(run[from])) {
        ++from;
    }
    while (to > from && !under(run[to - 1])) {
        --to;
    }
    if (from == to) {
        // None lies under it for the most part: the one it covers most.
        const auto overlap = [&](int i) {
            const auto& w = words[static_cast<std::size_t>(i)];
            return std::min(end, w.endTime) - std::max(start, w.startTime);
        };
        // The run must not be empty, since the iterator is dereferenced; the caller checks that
        // before. Of equally covered words the first is kept.
        return {*std::max_element(run.begin(), run.end(),
                                  [&](int a, int b) { return overlap(a) < overlap(b); })};
    }
    return std::vector<int>(run.begin() + static_cast<std::ptrdiff_t>(from),
                            run.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// Collects candidates for each term, first over spans of words against its multi-word forms, then
// over single and glued words against its one-word forms, and lets the spotter rescue add more.
// Nothing is written into the words until applyReplacements at the end, so each term is compared
// with the words as heard, whatever its place in the vocabulary.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& inputWords,
    const LogProbMatrix& logProbs, double frameDuration, float cbw, double margin,
    float minSimilarity) const {
    // A frame duration that is not a positive finite number maps no time to a frame.
    if (inputWords.empty() || logProbs.empty() || !(frameDuration > 0) ||
        !std::isfinite(frameDuration)) {
        // The transcript goes back unchanged. The negated comparison above also catches NaN, for
        // which every ordering comparison is false.
        return {transcript, {}, false};
    }
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger.debug("Words: " + std::to_string(inputWords.size()) +
                     ", Frames: " + std::to_string(logProbs.size()));
        logger.debug("Frame duration: " + formatFixed(frameDuration, 4) + "s");
        logger.debug("CBW: " + formatFloat(cbw) + ", Margin: " + formatDouble(margin) +
                     "s, MinSimilarity: " + formatFloat(minSimilarity));
    }
    std::vector<WordTiming> words = inputWords;
    std::set<int> used;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyTexts = allVocabularyTexts();
    const std::size_t W = words.size();

    // Everything about the words is the same for every term: computed once per run.
    rescorertext::Interner interner;
    // Same indices as words. A word that normalizes to nothing keeps its place as an empty string,
    // so the loops below test for empty instead of shifting indices.
    std::vector<std::string> norm(W);
    std::vector<CharSeq> normChars(W);
    for (std::size_t i = 0; i < W; ++i) {
        norm[i] = normalizeText(words[i].word);
        normChars[i] = interner.sequence(norm[i]);
    }
    // Filled on demand and shared by all terms. As s < W, the key is unique: with 10 words, the
    // span of 2 from word 3 is 23. References into an unordered_map survive a rehash, so the one a
    // loop holds stays valid while shorter() adds further phrases.
    std::unordered_map<std::size_t, std::pair<std::string, CharSeq>> phrases;  // n * W + s
    const auto phrase = [&](std::size_t n,
                            std::size_t s) -> const std::pair<std::string, CharSeq>& {
        auto [it, fresh] = phrases.try_emplace(n * W + s);
        if (fresh) {
            it->second.first = normalizeText(joinedWords(words, s, n));
            it->second.second = interner.sequence(it->second.first);
        }
        return it->second;
    };
    // Normalized words glued without a space, to find a one-word term that was heard in pieces:
    // "data" and "base" give "database".
    std::unordered_map<std::size_t, CharSeq> compounds;  // span * W + i
    const auto compound = [&](std::size_t span, std::size_t i) -> const CharSeq& {
        auto [it, fresh] = compounds.try_emplace(span * W + i);
        if (fresh) {
            std::string glued;
            for (std::size_t k = i; k < i + span; ++k) {
                glued += norm[k];
            }
            it->second = interner.sequence(glued);
        }
        return it->second;
    };

    // Last gate for both searches: the span goes to pending only if the CTC comparison favours the
    // term. Needs span >= 1 and from + span <= W, as the times are read from the first and last
    // word. The verdict is taken before the candidate is moved away.
    const auto propose = [&](std::string original, const CustomVocabularyTerm& term,
                             const std::vector<std::int64_t>& tokens, float similarity,
                             std::size_t from, std::size_t span) {
        CTCMatchCandidate candidate{std::move(original),
                                    term.text,
                                    tokens,
                                    similarity,
                                    static_cast<int>(span),
                                    {},
                                    words[from].startTime,
                                    words[from + span - 1].endTime};
        for (std::size_t k = from; k < from + span; ++k) {
            candidate.spanIndices.push_back(static_cast<int>(k));
        }
        auto verdict = compareCtcScores(candidate, logProbs, frameDuration, cbw, margin);
        if (verdict.shouldReplace) {
            pending.push_back({std::move(candidate), std::move(verdict), similarity});
        }
    };

    for (const auto& term : vocabulary.terms) {
        const float threshold = termThreshold(term, minSimilarity);
        const int characters = termtext::characterCount(term.text);
        if (characters < vocabulary.minTermLength) {
            if (debugMode) {
                logger.debug("  Skipping '" + term.text + "': too short (" +
                             std::to_string(characters) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            }
            continue;
        }
        // tokenIds serve only when ctcTokenIds is not set; a list that is set but empty does not
        // fall back to them, and the term is skipped.
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) {
            continue;
        }
        const auto forms = normalizedForms(term);
        if (forms.empty()) {
            continue;
        }
        const std::string termText = normalizeText(term.text);
        // Holds every form of the term whatever its word count, whereas the two lists below split
        // the forms by the search they belong to.
        std::unordered_set<std::string> formSet;
        std::vector<Form> multi, single;
        int minWords = std::numeric_limits<int>::max();
        int maxWords = 0;
        for (const auto& f : forms) {
            formSet.insert(f.normalized);
            if (f.wordCount >= 2) {
                multi.push_back({f.normalized, interner.sequence(f.normalized)});
                minWords = std::min(minWords, f.wordCount);
                maxWords = std::max(maxWords, f.wordCount);
            } else if (f.wordCount == 1) {
                single.push_back({f.normalized, interner.sequence(f.normalized)});
            }
        }
        // The term's own forms are vocabulary texts too, so they have to be excluded here;
        // otherwise a heard variant of the term would block its own replacement.
        const auto isOtherEntry = [&](const std::string& p) {
            return vocabularyTexts.count(p) && !formSet.count(p);
        };

        // The best similarity of the span of n words from s, one word taken as it was heard.
        const auto shorter = [&](std::size_t n, std::size_t from) {
            return n == 1 ? bestSimilarity(normChars[from], multi)
                          : bestSimilarity(phrase(n, from).second, multi);
        };

        if (!multi.empty()) {
            // Spans run from the shortest form to one word more than the longest, within 2 to 4.
            // Forms of two words only give spans of 2 and 3; forms of two and three words give 2
            // to 4.
            const int minLength = std::max(2, minWords);
            const int maxLength = std::min(4, maxWords + 1);
            if (minLength > maxLength) {
                continue;  // forms of five or more words: the term is not searched at all
            }
            for (int n = minLength; n <= maxLength && static_cast<std::size_t>(n) <= W; ++n) {
                const auto span = static_cast<std::size_t>(n);
                // Written as a sum because W - span is unsigned and would wrap if the span were
                // longer than the transcript.
                for (std::size_t s = 0; s + span <= W; ++s) {
                    const auto& [p, pChars] = phrase(span, s);
                    if (p.empty()) {
                        continue;
                    }
                    const float best = bestSimilarity(pChars, multi);
                    // Only the term's main text stops here. Another of its multi-word forms goes
                    // on with similarity 1, so that it can be rewritten as term.text.
                    if (p == termText) {
                        continue;
                    }
                    if (isOtherEntry(p)) {
                        if (debugMode) {
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" +
                                         joinedWords(words, s, span) +
                                         "' matches another vocab term");
                        }
                        continue;
                    }
                    // A span that holds a term already heard, or that matches the term no
                    // better than it does without its first or last word, only reaches over a
                    // neighbour ("in San Francisco" for "San Francisco"): the CTC comparison
                    // would favour the term for its fewer pieces and drop the word heard.
                    const std::vector<std::string> spanWords(
                        norm.begin() + static_cast<std::ptrdiff_t>(s),
                        norm.begin() + static_cast<std::ptrdiff_t>(s + span));
                    // For "san francisco", the span "in san fransisco" scores 1 - 4/16 = 0.75, but
                    // without its first word 1 - 1/13, about 0.92, so the longer span is dropped
                    // and the shorter one is judged on its own turn. A tie also drops the longer
                    // span.
                    if (rescorertext::holdsText(spanWords, vocabularyTexts, true) ||
                        std::max(shorter(span - 1, s + 1), shorter(span - 1, s)) >= best) {
                        if (debugMode) {
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" +
                                         joinedWords(words, s, span) + "' reaches beyond the term");
                        }
                        continue;
                    }
                    // A threshold under 0.55 is raised to it for spans: 0.5 becomes 0.55, while
                    // 0.7 stays.
                    if (best >= std::max(0.55f, threshold)) {
                        propose(joinedWords(words, s, span), term, *ids, best, s, span);
                    }
                }
            }
        }

        // A term with both kinds of form goes through both searches, so pending can hold
        // overlapping spans for it.
        if (single.empty()) {
            continue;
        }
        for (std::size_t i = 0; i < W; ++i) {
            const std::string& w = norm[i];
            if (w.empty() || w == termText) {
                continue;
            }
            if (isOtherEntry(w)) {
                if (debugMode) {
                    logger.debug("  Skipping '" + term.text + "': word '" + words[i].word +
                                 "' matches another vocab term");
                }
                continue;
            }
            // The word alone is the starting point, and a glued span has to be strictly better to
            // replace it, so a tie keeps the fewer words. For "database", "data" alone scores 1 -
            // 4/8 = 0.5 and "data" with "base" scores 1, which makes the span 2.
            float best = bestSimilarity(normChars[i], single);
            std::size_t span = 1;
            const bool hasNext1 = i + 1 < W;
            const bool hasNext2 = i + 2 < W;
            // A neighbour that already is a vocabulary entry is not glued to the word: the
            // compound would write this term over it.
            const bool next1Matches =
                hasNext1 && (bestSimilarity(normChars[i + 1], single) >= 0.9f ||
                             vocabularyTexts.count(norm[i + 1]) > 0);
            // The length tested is the term's, not the word's: terms under 4 characters are
            // matched against single words only, and a third word is glued only from 8 characters
            // on.
            if (hasNext1 && !norm[i + 1].empty() && characters >= 4 && !next1Matches) {
                const float s2 = bestSimilarity(compound(2, i), single);
                if (s2 > best) {
                    best = s2;
                    span = 2;
                }
            }
            // The third word has to pass the same two tests as the second: not close to this term
            // by itself, and not a vocabulary text.
            if (hasNext2 && !norm[i + 2].empty() && characters >= 8 && !next1Matches &&
                !(bestSimilarity(normChars[i + 2], single) >= 0.9f) &&
                !vocabularyTexts.count(norm[i + 2])) {
                const float s3 = bestSimilarity(compound(3, i), single);
                if (s3 > best) {
                    best = s3;
                    span = 3;
                }
            }
            float needed = threshold;
            if (span == 1) {
                // The length guard sees the word, the term and the similarity, and its result
                // replaces the plain threshold; it applies to a single word only.
                needed = applyLengthGuard(w, term.text, best, threshold);
                if (stopwords().count(w)) {
                    if (debugMode) {
                        logger.debug("    [STOPWORD] '" + w +
                                     "' is a stopword, skipping replacement with '" + term.text +
                                     "'");
                    }
                    // However similar it is, a stopword by itself is not replaced. Within a glued
                    // span a word from spanStopwords only raises the similarity needed.
                    continue;
                }
            } else {
                needed = std::max(0.55f, threshold);
                std::vector<std::string> spanWords(
                    norm.begin() + static_cast<std::ptrdiff_t>(i),
                    norm.begin() + static_cast<std::ptrdiff_t>(i + span));
                if (std::any_of(spanWords.begin(), spanWords.end(), [](const std::string& x) {
                        return spanStopwords().count(x) > 0;
                    })) {
                    // Taking the larger value means a stopword can only make the demand stricter;
                    // a term whose own threshold is higher keeps it.
                    needed = std::max(ContextBiasingConstants::stopwordSpanMinSimilarity, needed);
                    if (debugMode) {
                        logger.debug(stopwordSpanMessage(spanWords, needed));
                    }
                }
            }
            if (best >= needed) {
                // The original is passed as heard, with its case and punctuation, although the
                // comparison used normalized text.
                propose(span == 1 ? words[i].word : joinedWords(words, i, span), term, *ids, best,
                        i, span);
            }
        }
    }

    // Runs after all terms so that its finds join the same pending list and go through
    // applyReplacements together with the others. Large vocabularies skip it.
    if (config.spotterRescueEnabled &&
        vocabulary.distinctTermCount() <=
            static_cast<std::size_t>(ContextBiasingConstants::largeVocabularyThreshold)) {
        rescueWithSpotter(words, logProbs, vocabularyTexts, pending, frameDuration, cbw, margin);
    }
    return applyReplacements(std::move(pending), words, used, replacements);
}

// Indices of the first consecutive run of words that touch the interval, or the nearest word if
// none does. Empty only when there are no words or end is not after start, which includes NaN.
// Words must be in time order, because the scan stops at the first one starting after end.
std::vector<int> VocabularyRescorer::wordIndicesOverlapping(const std::vector<WordTiming>& words,
                                                            double start, double end) {
    if (words.empty() || !(end > start)) {
        return {};
    }
    std::vector<int> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Strict comparisons, so a word that ends exactly at start is collected although it shares
        // no time with the interval; wordsUnder trims such words later.
        if (words[i].endTime < start) {
            continue;
        }
        if (words[i].startTime > end) {
            break;
        }
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        // Words can be skipped between collected ones if their end times are out of order. Indices
        // 3, 4 and 6 give 3 and 4, so callers can rely on consecutive indices.
        std::vector<int> run{collected.front()};
        for (std::size_t k = 1; k < collected.size() && collected[k] == run.back() + 1; ++k) {
            run.push_back(collected[k]);
        }
        return run;
    }
    // The interval lies in a pause. Midpoints decide: for 2.0 to 2.4 s the centre is 2.2, so a
    // word centred at 2.6 wins over one at 1.5. On a tie the earlier word stays.
    const double centre = (start + end) / 2;
    int nearest = 0;
    double distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double d = std::fabs((words[i].startTime + words[i].endTime) / 2 - centre);
        if (d < distance) {
            distance = d;
            nearest = static_cast<int>(i);
        }
    }
    return {nearest};
}

// Starts from where the spotter heard a term instead of from similar text, then asks for enough
// similarity and a favourable CTC comparison before adding to pending. Without a spotter it does
// nothing.
void VocabularyRescorer::rescueWithSpotter(const std::vector<WordTiming>& words,
                                           const LogProbMatrix& logProbs,
                                           const std::unordered_set<std::string>& vocabularyTexts,
                                           std::vector<PendingReplacement>& pending,
                                           double frameDuration, float cbw, double margin) const {
    if (!spotter) {
        return;
    }
    auto detections =
        spotter->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
    if (detections.empty()) {
        return;
    }
    // Best score first, so that of several detections of one term on the same words the strongest
    // is the one examined; equal scores keep the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> seen;
    for (const auto& d : detections) {
        const auto& term = d.term;
        if (termtext::characterCount(term.text) < vocabulary.minTermLength) {
            continue;
        }
        auto indices = wordIndicesOverlapping(words, d.startTime, d.endTime);
        // The limit counts the words touched before trimming: a detection touching five words is
        // dropped even if fewer would remain under it.
        if (indices.empty() || indices.size() > 4) {
            continue;
        }
        // Has to come before the key, so that detections which differ only in the neighbours they
        // touch count as one. A nearest word from a pause survives this step, since at least one
        // word is kept.
        indices = wordsUnder(words, std::move(indices), d.startTime, d.endTime);
        // First index and length identify the words fully because the run is consecutive. The key
        // is recorded before the checks below, so a span once rejected for a term is not tried
        // again for it.
        const std::string key = term.textLowercased + ":" + std::to_string(indices.front()) + ":" +
                                std::to_string(indices.size());
        if (!seen.insert(key).second) {
            continue;
        }
        std::string phrase;
        for (int i : indices) {
            phrase += (phrase.empty() ? "" : " ") + words[static_cast<std::size_t>(i)].word;
        }
        const std::string p = normalizeText(phrase);
        // Normalized word by word, because the checks below look at runs inside the phrase and at
        // each word, which the phrase normalized as a whole does not give.
        std::vector<std::string> normalised;
        for (int i : indices) {
            normalised.push_back(normalizeText(words[static_cast<std::size_t>(i)].word));
        }
        // The term, an alias or another term already stands there, alone or beside words the
        // detection reaches into: the replacement could only drop those words.
        if (rescorertext::holdsText(normalised, vocabularyTexts, false)) {
            continue;
        }
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) {
            continue;
        }
        const auto forms = normalizedForms(term);
        const bool allStop =
            std::all_of(normalised.begin(), normalised.end(),
                        [](const std::string& w) { return stopwords().count(w) > 0; });
        if (allStop) {
            continue;  // for one word: that word is a stopword
        }
        float best = -1;
        for (const auto& f : forms) {
            best = std::max(best, stringSimilarity(p, f.normalized));
        }
        // The floor depends on the number of words, and the term's own minimum can raise it but
        // not lower it; an unset minimum counts as 0. A similarity equal to the floor passes.
        const float floor =
            std::max(indices.size() == 1 ? config.spotterRescueMinSimilarity
                                         : config.spotterRescueMultiWordMinSimilarity,
                     term.minSimilarity.value_or(0.0f));
        if (floor > best) {
            if (debugMode) {
                logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase +
                             "': similarity " + formatFixed(best, 2) + " < floor " +
                             formatFixed(floor, 2) + " (span=" + std::to_string(indices.size()) +
                             ")");
            }
            continue;
        }
        // The phrase is copied, not moved, because the log line after the verdict still reads it.
        CTCMatchCandidate candidate{phrase,
                                    term.text,
                                    *ids,
                                    best,
                                    static_cast<int>(indices.size()),
                                    indices,
                                    words[static_cast<std::size_t>(indices.front())].startTime,
                                    words[static_cast<std::size_t>(indices.back())].endTime};
        // The smaller of the two values is used, so the rescue compares with a cbw no larger than
        // the one the term search was given.
        auto verdict =
            compareCtcScores(candidate, logProbs, frameDuration,
                             std::min(cbw, ContextBiasingConstants::spotterRescueCbw), margin);
        if (verdict.shouldReplace) {
            if (debugMode) {
                logger.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text +
                             "' spotter=" + formatFixed(d.score, 2) +
                             ", sim=" + formatFixed(best, 2));
            }
            pending.push_back({std::move(candidate), std::move(verdict), best});
        }
    }
}

}  // namespace murmeltide
