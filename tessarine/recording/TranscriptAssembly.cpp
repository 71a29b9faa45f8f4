/*
 * Turns timed words into speaker segments and tidies and prints them. Words are grouped by the
 * pauses between them; cleanup then collapses filler repeated three or more times, first by
 * sentence and then by word, and drops segments that hold nothing else. Rendering joins
 * neighbouring segments of one speaker into a paragraph. The functions keep no state beyond
 * constant tables built on first use, and return new values except for the sort, which works in
 * place.
 */
#include "recording/TranscriptAssembly.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace tessarine {

namespace TranscriptAssembly {

// Expects the words in time order. Group bounds stay on the words' own timeline and get the offset
// only when written out, so the gap test does not depend on it.
QList<TranscriptSegment> segmentsFromWords(const QList<LiveTranscriptionWordSegment>& words,
                                           TranscriptSegment::Speaker speaker, double offset) {
    QList<TranscriptSegment> segments;
    if (words.isEmpty())
        return segments;
    QStringList group;
    QList<TranscriptSegment::Word> timed;
    double groupStart = words.front().startTime;
    double previousEnd = groupStart;
    // A group whose text is blank yields no segment, but both lists are emptied either way so that
    // nothing leaks into the next group.
    const auto close = [&] {
        const QString text = group.join(u' ').trimmed();
        if (!text.isEmpty()) {
            TranscriptSegment segment =
                TranscriptSegment::make(speaker, text, groupStart + offset, previousEnd + offset);
            segment.words = std::move(timed);
            segments.append(std::move(segment));
        }
        group.clear();
        timed.clear();
    };
    for (qsizetype i = 0; i < words.size(); ++i) {
        const LiveTranscriptionWordSegment& w = words[i];
        // The pause runs from the end of the previous word to the start of this one; overlapping
        // words give a negative value and stay together.
        if (i > 0 && w.startTime - previousEnd > wordGapSeconds) {
            close();
            groupStart = w.startTime;
        }
        group.append(w.text);
        // Its time beside it, as the text shows it (trimmed), so that a tapped word is found.
        if (const QString shown = w.text.trimmed(); !shown.isEmpty())
            timed.append({shown, w.startTime + offset, w.startTime + w.duration + offset});
        previousEnd = w.startTime + w.duration;
    }
    close();
    return segments;
}

void sortByStart(QList<TranscriptSegment>& segments) {
    // Stable, so segments with equal start times keep the order they came in.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) {
                         return a.startTime < b.startTime;
                     });
}

QList<TranscriptSegment> cleaned(const QList<TranscriptSegment>& segments) {
    QList<TranscriptSegment> out;
    out.reserve(segments.size());
    for (const TranscriptSegment& s : segments) {
        if (auto kept = TranscriptCleanup::clean(s))
            out.append(std::move(*kept));
    }
    return out;
}

QList<TranscriptSegment> shifted(const QList<TranscriptSegment>& segments, double offset) {
    QList<TranscriptSegment> out;
    out.reserve(segments.size());
    for (const TranscriptSegment& s : segments) {
        TranscriptSegment moved = s.shiftedBy(offset);
        // A fresh id, so the moved copy is not mistaken for the segment it was made from.
        moved.id = QUuid::createUuid();
        out.append(std::move(moved));
    }
    return out;
}

}  // namespace TranscriptAssembly

namespace TranscriptCleanup {

namespace {

// Entries are lower case with single spaces, the form the lookups below compare against.
const QStringList& fillerPhraseList() {
    static const QStringList list{
        QStringLiteral("thank you"), QStringLiteral("thanks"), QStringLiteral("you"),
        QStringLiteral("yeah"),      QStringLiteral("yep"),    QStringLiteral("uh"),
        QStringLiteral("um"),        QStringLiteral("okay"),   QStringLiteral("ok"),
        QStringLiteral("bye"),       QStringLiteral("oh"),     QStringLiteral("ah"),
        QStringLiteral("hmm"),       QStringLiteral("mhm"),    QStringLiteral("all right"),
        QStringLiteral("alright")};
    return list;
}

// The longest filler phrase in words: the widest window the phrase rule tries.
qsizetype longestPhraseWords() {
    static const qsizetype longest = [] {
        qsizetype n = 1;
        for (const QString& phrase : fillerPhraseList())
            n = std::max(n, phrase.split(u' ', Qt::SkipEmptyParts).size());
        return n;
    }();
    return longest;
}

// Spaces and tabs only, no line breaks.
bool isBlank(QChar c) {
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedOfBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString trimmedOfPunctuation(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].isPunct())
        ++begin;
    while (end > begin && text[end - 1].isPunct())
        --end;
    return text.mid(begin, end - begin);
}

// `text` cut at every character of `ends`, each part trimmed, empty parts dropped.
QStringList parts(const QString& text, QStringView ends) {
    QStringList out;
    qsizetype start = 0;
    // Runs one step past the last character so that the end of the text closes the final part:
    // "Ok. Bye" gives "Ok" and "Bye".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !ends.contains(text[i]))
            continue;
        const QString part = text.mid(start, i - start).trimmed();
        if (!part.isEmpty())
            out.append(part);
        start = i + 1;
    }
    return out;
}

}  // namespace

const QSet<QString>& fillerPhrases() {
    // Both iterators must come from the same list, which holds because the list is a static
    // returned by reference.
    static const QSet<QString> set(fillerPhraseList().begin(), fillerPhraseList().end());
    return set;
}

// Fillers that drop a segment even when said once; "okay" or "thanks" alone is kept.
const QSet<QString>& bareFillers() {
    static const QSet<QString> set{
        QStringLiteral("you"), QStringLiteral("uh"),  QStringLiteral("um"), QStringLiteral("oh"),
        QStringLiteral("ah"),  QStringLiteral("hmm"), QStringLiteral("mhm")};
    return set;
}

// Collapses three or more equal filler sentences in a row, ignoring case. "Okay. Okay. Okay. Let's
// go." becomes "Okay. Let's go.", while a repeated sentence that is not filler stays.
std::pair<QString, bool> collapseRepeatedSentences(const QString& text) {
    const QStringList sentences = parts(text, u".!?");
    if (sentences.size() <= 2)
        return {text, false};
    QStringList out;
    bool changed = false;
    for (qsizetype i = 0; i < sentences.size();) {
        const QString lower = sentences[i].toLower();
        qsizetype run = 1;
        if (fillerPhrases().contains(lower)) {
            while (i + run < sentences.size() && sentences[i + run].toLower() == lower)
                ++run;
        }
        out.append(sentences[i]);
        if (run >= 3) {
            changed = true;
            i += run;
        } else {
            // A run of two is not collapsed: only the first is passed here, and the second is
            // added on the next round.
            i += 1;
        }
    }
    if (!changed)
        return {text, false};
    // The cut dropped the original marks, so once something collapsed, inner "?" and "!" come out
    // as periods. Unchanged text is returned above with its punctuation intact.
    QString joined = out.join(QStringLiteral(". "));
    if (trimmedOfBlanks(text).endsWith(u'.'))
        joined += u'.';
    return {joined, true};
}

// Catches repeats without sentence marks between them: "thank you thank you thank you bye" becomes
// "thank you bye". Words keep their punctuation here, so "yeah," does not match "yeah".
std::pair<QString, bool> collapseRepeatedPhrases(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = text.split(space, Qt::SkipEmptyParts);
    if (words.size() < 2)
        return {text, false};
    QStringList lower;
    lower.reserve(words.size());
    for (const QString& w : words)
        lower.append(w.toLower());
    const qsizetype n = words.size();
    const auto phraseAt = [&](qsizetype p, qsizetype w) { return lower.mid(p, w).join(u' '); };

    QStringList out;
    bool changed = false;
    qsizetype p = 0;
    while (p < n) {
        bool collapsed = false;
        // Tries the widest window first, two words with the present list, and narrows until a
        // filler phrase with enough repeats is found.
        for (qsizetype w = longestPhraseWords(); w >= 1; --w) {
            if (p + w > n)
                continue;
            const QString phrase = phraseAt(p, w);
            if (!fillerPhrases().contains(phrase))
                continue;
            qsizetype run = 1;
            // The next copy must fit completely. With seven words, a width of 2 and p at 0, the
            // run can reach 3, since a fourth copy would need eight.
            while (p + (run + 1) * w <= n && phraseAt(p + run * w, w) == phrase)
                ++run;
            if (run < 3)
                continue;
            out.append(words.mid(p, w));
            // Skips all copies after keeping the first as it was spelled.
            p += run * w;
            changed = collapsed = true;
            break;
        }
        if (!collapsed)
            out.append(words[p++]);
    }
    if (!changed)
        return {text, false};
    return {out.join(u' '), true};
}

// Text with no parts at all, such as bare punctuation, also counts as only filler.
bool isOnlyFiller(const QString& text) {
    for (const QString& part : parts(text, u".!?,;")) {
        if (!fillerPhrases().contains(part.toLower()))
            return false;
    }
    return true;
}

std::optional<TranscriptSegment> clean(const TranscriptSegment& segment) {
    const auto [t1, c1] = collapseRepeatedSentences(segment.text);
    const auto [t2, c2] = collapseRepeatedPhrases(t1);
    const QString trimmed = t2.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Punctuation is stripped for the comparison only, so "You." is dropped as "you".
    if (bareFillers().contains(trimmedOfPunctuation(trimmed.toLower())))
        return std::nullopt;
    // Filler phrases outside the bare list fall only if a repeat was collapsed: "Okay. Okay.
    // Okay." shrinks to "Okay." and is dropped, while "Okay. Okay." is kept.
    if ((c1 || c2) && isOnlyFiller(trimmed))
        return std::nullopt;
    TranscriptSegment kept = TranscriptSegment::make(segment.speaker, trimmed, segment.startTime,
                                                     segment.endTime, segment.confidence);
    // Words whose repeats were collapsed no longer line up with the text: the segment then
    // plays from its start, as one without word times.
    if (trimmed == segment.text)
        kept.words = segment.words;
    return kept;
}

}  // namespace TranscriptCleanup

namespace TranscriptText {

QString render(const QList<TranscriptSegment>& segments) {
    QStringList paragraphs;
    for (qsizetype i = 0; i < segments.size();) {
        const TranscriptSegment::Speaker speaker = segments[i].speaker;
        QStringList texts;
        // Advances the outer loop's index. It takes at least one segment, since the speaker was
        // read from the current one, so the outer loop always moves on.
        for (; i < segments.size() && segments[i].speaker == speaker; ++i)
            texts.append(segments[i].text);
        paragraphs.append(toString(speaker) + QStringLiteral(": ") + texts.join(u' '));
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

}  // namespace TranscriptText

}  // namespace tessarine
