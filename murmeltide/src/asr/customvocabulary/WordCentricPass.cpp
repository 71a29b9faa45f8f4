// The word-centric pass and its candidate search (BK-tree or linear scan).
#include <algorithm>
#include <cmath>
#include <limits>

#include "TermText.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

// Counts runs between plain blanks, which suits text from normalizeText, where no other separator
// is left.
int wordCountOf(const std::string& normalized) {
    int count = 0;
    bool inWord = false;
    for (char c : normalized) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Damps the similarity of glued words by the square root of the shorter length over the longer: 4
// against 9 characters gives about 0.67. Equal lengths, and two empty strings, give 1.
float lengthFactor(const std::string& a, const std::string& b) {
    const double la = termtext::characterCount(a);
    const double lb = termtext::characterCount(b);
    const double longer = std::max(la, lb);
    return longer > 0 ? static_cast<float>(std::sqrt(std::min(la, lb) / longer)) : 1.0f;
}

// Turns a similarity floor into the number of edits worth searching: 10 characters at a floor of
// 0.75 allow 2.5, cut to 2, and then at most the cap.
int radiusFor(int length, float floor, int cap) {
    const double r = std::trunc(static_cast<double>(length) * (1.0 - static_cast<double>(floor)));
    // True for NaN alone, which would otherwise pass through the clamp into an undefined
    // conversion.
    if (!(r == r)) {
        return 0;
    }
    return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min() / 2),
                                       static_cast<double>(cap)));
}

}  // namespace

// Looks for terms that the word, alone or with the words after it, may have been meant to be. It
// expects normalised text, and each match records how many words it covers. The words are tried
// glued together, for a term heard in pieces, and joined by blanks, for a term of several words.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    const std::string& word, const std::vector<std::string>& following,
    std::optional<float> searchFloor, float minSimilarity) const {
    std::vector<CandidateMatch> out;
    if (word.empty()) {
        return out;
    }
    // Each hit is held to its own term's threshold, so a search radius made wide for a lenient
    // term lets in no weak match for a strict one.
    const auto add = [&](const CustomVocabularyTerm& term, float similarity, int span) {
        if (similarity >= termThreshold(term, minSimilarity)) {
            out.push_back({term, similarity, span});
        }
    };
    const std::string c2 = following.empty() ? std::string() : word + following[0];
    const std::string c3 = following.size() < 2 ? std::string() : c2 + following[1];
    // Three glued words are tried from 6 characters up: "in", "it" and "a" make 5 and are passed
    // over.
    const bool tryC3 = following.size() >= 2 && termtext::characterCount(c3) >= 6;
    const std::size_t phraseCount = std::min<std::size_t>(3, following.size());
    std::vector<std::string> phrases;
    // Entry k holds k + 2 words, which is where the span lengths below come from. With three
    // following words the longest phrase has 4.
    for (std::size_t k = 1; k <= phraseCount; ++k) {
        phrases.push_back(phrases.empty() ? word + " " + following[0]
                                          : phrases.back() + " " + following[k - 1]);
    }

    if (useBKTree && bkTree) {
        // The radius has to suit the most lenient term. For a word of 8 characters, a floor of 0.7
        // allows 2 edits but 0.5 allows 4, and a term accepting 0.5 could be missed with the
        // smaller radius.
        const float floor = std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        const auto radius = [&](const std::string& s, int cap, bool atLeast3) {
            const int length = termtext::characterCount(s);
            // Very short text is measured as 3 characters so that it may still get an edit: at a
            // floor of 0.6, 2 characters would allow none, while 3 allow one.
            return radiusFor(atLeast3 ? std::max(length, 3) : length, floor, cap);
        };
        for (const auto& r : bkTree->search(word, radius(word, bkTreeMaxDistance, true))) {
            add(r.term, stringSimilarity(word, r.normalizedText), 1);
        }
        if (!following.empty()) {
            for (const auto& r : bkTree->search(c2, radius(c2, bkTreeMaxDistance, true))) {
                add(r.term,
                    stringSimilarity(c2, r.normalizedText) * lengthFactor(c2, r.normalizedText), 2);
            }
        }
        if (tryC3) {
            for (const auto& r : bkTree->search(c3, radius(c3, bkTreeMaxDistance, false))) {
                add(r.term,
                    stringSimilarity(c3, r.normalizedText) * lengthFactor(c3, r.normalizedText), 3);
            }
        }
        for (std::size_t k = 0; k < phrases.size(); ++k) {
            for (const auto& r :
                 bkTree->search(phrases[k], radius(phrases[k], bkTreeMaxDistance + 1, true))) {
                // Phrases get no length factor, and their search above has a cap one edit higher
                // than that for single and glued words.
                add(r.term, stringSimilarity(phrases[k], r.normalizedText),
                    static_cast<int>(k) + 2);
            }
        }
    } else {
        for (const auto& term : vocabulary.terms) {
            const std::string t = normalizeText(term.text);
            if (t.empty()) {
                continue;
            }
            // A term of one word is compared with the word and its glued forms, a term of several
            // words with the phrases alone.
            if (wordCountOf(t) == 1) {
                add(term, stringSimilarity(word, t), 1);
                if (!following.empty()) {
                    add(term, stringSimilarity(c2, t) * lengthFactor(c2, t), 2);
                }
                if (tryC3) {
                    add(term, stringSimilarity(c3, t) * lengthFactor(c3, t), 3);
                }
            } else {
                for (std::size_t k = 0; k < phrases.size(); ++k) {
                    add(term, stringSimilarity(phrases[k], t), static_cast<int>(k) + 2);
                }
            }
        }
    }
    // Best match first, and the longer span first on equal similarity. The final choice between
    // overlapping spans is made later, in applyReplacements, with its own ranking.
    std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) {
            return a.similarity > b.similarity;
        }
        return a.spanLength > b.spanLength;
    });
    return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& inputWords,
    const LogProbMatrix& logProbs, double frameDuration, float cbw, double margin,
    float minSimilarity) const {
    // With nothing to compare, the transcript goes back exactly as it came, and the negated test
    // also catches a NaN frame duration.
    if (inputWords.empty() || logProbs.empty() || !(frameDuration > 0) ||
        !std::isfinite(frameDuration)) {
        return {transcript, {}, false};
    }
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logger.debug("Words: " + std::to_string(inputWords.size()) +
                     ", Frames: " + std::to_string(logProbs.size()) +
                     ", Vocab: " + std::to_string(vocabulary.terms.size()));
        logger.debug("Frame duration: " + formatFixed(frameDuration, 4) + "s");
        logger.debug("CBW: " + formatFloat(cbw) + ", Margin: " + formatDouble(margin) +
                     "s, MinSimilarity: " + formatFloat(minSimilarity));
        logger.debug(std::string("Mode: ") +
                     (useBKTree ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));
    }
    // A working copy, which stays as recognised during the whole scan. Replacements are written at
    // the end, so each span is judged by what was heard and not by an earlier replacement.
    std::vector<WordTiming> words = inputWords;
    std::set<int> used;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyTexts = allVocabularyTexts();
    // The lowest threshold among all terms and the general one; it sizes the tree search, while
    // acceptance still goes by each term's own value.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) {
        searchFloor = std::min(searchFloor, termThreshold(term, minSimilarity));
    }
    // Parallel to the words: norm[i] belongs to words[i], and an entry stays in place even when it
    // is empty.
    std::vector<std::string> norm;
    for (const auto& w : words) {
        norm.push_back(normalizeText(w.word));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (norm[i].empty()) {
            continue;
        }
        std::vector<std::string> following;
        // Stops at the first word that normalises to nothing, such as a lone dash of a kind that
        // is dropped, so no span reaches across it.
        for (std::size_t k = i + 1; k < words.size() && following.size() < 3 && !norm[k].empty();
             ++k) {
            following.push_back(norm[k]);
        }
        const auto candidates =
            findCandidateMatches(norm[i], following, searchFloor, minSimilarity);
        if (candidates.empty()) {
            continue;
        }
        if (debugMode) {
            std::string listed;
            for (std::size_t k = 0; k < std::min<std::size_t>(5, candidates.size()); ++k) {
                listed += (k ? ", " : "") + candidates[k].term.text +
                          "(sim=" + formatFixed(candidates[k].similarity, 2) +
                          ", span=" + std::to_string(candidates[k].spanLength) + ")";
            }
            logger.debug("  '" + words[i].word + "' -> " + std::to_string(candidates.size()) +
                         " candidates: " + listed);
        }
        for (const auto& c : candidates) {
            const auto& term = c.term;
            if (termtext::characterCount(term.text) < vocabulary.minTermLength) {
                continue;
            }
            // The CTC tokens come first and the general ones stand in when they are absent. A list
            // that is present but empty skips the term.
            const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
            if (!ids || ids->empty()) {
                continue;
            }
            const auto span = static_cast<std::size_t>(c.spanLength);
            if (i + span > words.size()) {
                continue;
            }
            std::string recognised, normalised;
            std::vector<std::string> spanWords;
            for (std::size_t k = i; k < i + span; ++k) {
                recognised += (k == i ? "" : " ") + words[k].word;
                normalised += (k == i ? "" : " ") + norm[k];
                spanWords.push_back(norm[k]);
            }
            // Already the term apart from case and punctuation, so the words stay as written:
            // "kubernetes" is not changed to "Kubernetes" here.
            if (normalised == normalizeText(term.text)) {
                continue;
            }
            // A phrase that is itself a vocabulary text is not overwritten by a different term. If
            // it is one of this term's own forms, it goes on, which is how a spoken alias can
            // become the term.
            if (vocabularyTexts.count(normalised)) {
                const auto forms = normalizedForms(term);
                const bool own = std::any_of(forms.begin(), forms.end(), [&](const auto& f) {
                    return f.normalized == normalised;
                });
                if (!own) {
                    if (debugMode) {
                        logger.debug("  Skipping '" + term.text + "': phrase '" + recognised +
                                     "' matches another vocab term");
                    }
                    continue;
                }
            }
            float threshold = termThreshold(term, minSimilarity);
            // Spans of several words need at least 0.55, even for a term whose own minimum is,
            // say, 0.4.
            if (span >= 2) {
                threshold = std::max(0.55f, threshold);
            }
            if (span == 1) {
                threshold = applyLengthGuard(norm[i], term.text, c.similarity, threshold);
                // A stopword on its own is not replaced, however similar the term is. Inside a
                // longer span it merely raises the threshold, as the branch below shows.
                if (stopwords().count(norm[i])) {
                    if (debugMode) {
                        logger.debug("    [STOPWORD] '" + norm[i] +
                                     "' is a stopword, skipping replacement with '" + term.text +
                                     "'");
                    }
                    continue;
                }
            } else if (std::any_of(spanWords.begin(), spanWords.end(), [](const std::string& w) {
                           return spanStopwords().count(w) > 0;
                       })) {
                threshold = std::max(ContextBiasingConstants::stopwordSpanMinSimilarity, threshold);
                if (debugMode) {
                    logger.debug(stopwordSpanMessage(spanWords, threshold));
                }
            }
            if (c.similarity < threshold) {
                continue;
            }
            // Carries the phrase as recognised, whose capitals are still needed, and the time from
            // the start of the first word to the end of the last.
            CTCMatchCandidate candidate{recognised,
                                        term.text,
                                        *ids,
                                        c.similarity,
                                        c.spanLength,
                                        {},
                                        words[i].startTime,
                                        words[i + span - 1].endTime};
            for (std::size_t k = i; k < i + span; ++k) {
                candidate.spanIndices.push_back(static_cast<int>(k));
            }
            auto verdict = compareCtcScores(candidate, logProbs, frameDuration, cbw, margin);
            if (verdict.shouldReplace) {
                // Several winners for the same words may be queued. The similarity is read from
                // the match, as the candidate has been moved into the entry.
                pending.push_back({std::move(candidate), std::move(verdict), c.similarity});
            }
        }
    }
    return applyReplacements(std::move(pending), words, used, replacements);
}

}  // namespace murmeltide
