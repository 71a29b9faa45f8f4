#include "localai/ondevice/SlidingWindowCaptions.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessarine::OnDevice {

namespace {

QStringList wordsOf(const QString& text) {
    return text.split(u' ', Qt::SkipEmptyParts);
}

// `text` begins with `prefix` as whole user-perceived characters: a prefix that ends inside one
// (a letter whose combining mark follows) does not count.
bool beginsWith(const QString& text, const QString& prefix) {
    if (!text.startsWith(prefix))
        return false;
    if (prefix.size() == text.size() || prefix.isEmpty())
        return true;
    // The texts grow to whole transcripts, and segmenting all of one on every update would cost
    // more than the rest of the update. A character always begins at a blank that follows a
    // plain (ASCII) character, and none of the rules that join characters reaches back across
    // a blank, so segmenting from the last such blank up to the code point after the end of the
    // prefix gives the same answer.
    qsizetype from = prefix.size();
    while (from > 0 && !(text[from] == u' ' && text[from - 1].unicode() < 0x80))
        --from;
    const QStringView window =
        QStringView(text).mid(from, std::min(text.size(), prefix.size() + 2) - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window.data(), window.size());
    finder.setPosition(prefix.size() - from);
    return finder.isAtBoundary();
}

// The last `count` words of `text` (all of them when it has fewer), without splitting the rest.
QStringList lastWords(const QString& text, qsizetype count) {
    QStringList words;
    qsizetype end = text.size();
    while (words.size() < count && end > 0) {
        const qsizetype blank = text.lastIndexOf(u' ', end - 1);
        if (end - blank > 1)
            words.prepend(text.mid(blank + 1, end - blank - 1));
        end = std::max<qsizetype>(blank, 0);
    }
    return words;
}

// The largest k such that the last k words of `tail` are the first k words of `head`; 0 when
// none.
qsizetype overlap(const QStringList& tail, const QStringList& head) {
    for (qsizetype k = std::min(tail.size(), head.size()); k > 0; --k) {
        if (tail.mid(tail.size() - k) == head.mid(0, k))
            return k;
    }
    return 0;
}

QString joined(const QList<LiveTranscriptionWordSegment>& pieces) {
    QStringList texts;
    for (const auto& piece : pieces)
        texts << piece.text;
    return texts.join(u' ');
}

}  // namespace

LiveTranscriptionOutput SlidingWindowCaptions::makeOutput(const QString& confirmed,
                                                          const QString& tentative) {
    const QString c = confirmed.trimmed();
    if (c.size() > lastConfirmed_.size() && beginsWith(c, lastConfirmed_)) {
        const QString added = c.mid(lastConfirmed_.size()).trimmed();
        if (!added.isEmpty())
            confirmedChunks_.append({added, elapsedSeconds_});
        lastConfirmed_ = c;
    } else if (!c.isEmpty() && c != lastConfirmed_) {
        // The recogniser rewrote its confirmed text.
        confirmedChunks_ = {{c, elapsedSeconds_}};
        lastConfirmed_ = c;
    }

    const QString v = tentative.trimmed();
    if (lastVolatile_.isEmpty()) {
        volatileSince_ = elapsedSeconds_;
    } else if (!beginsWith(v, lastVolatile_)) {
        const QString covered = joined(mergeByStart(confirmedChunks_, strandedChunks_));
        const QString stranded = strandedText(lastVolatile_, v, covered);
        if (!stranded.isEmpty())
            strandedChunks_.append({stranded, volatileSince_});
        volatileSince_ = elapsedSeconds_;
    }
    lastVolatile_ = v;

    LiveTranscriptionOutput output;
    output.wordSegments = mergeByStart(confirmedChunks_, strandedChunks_);
    if (!v.isEmpty())
        output.wordSegments.append({v, elapsedSeconds_});
    // Stranded words are among the pieces only: the text is what the recogniser holds now.
    output.text = (lastConfirmed_ + u' ' + v).trimmed();
    return output;
}

QString SlidingWindowCaptions::strandedText(const QString& previous, const QString& next,
                                            const QString& covered) {
    const QStringList old = wordsOf(previous);
    const QStringList now = wordsOf(next);
    // A revision of the same stretch loses nothing.
    if (old.size() >= 2 && now.size() >= 2 && old[0] == now[0] && old[1] == now[1])
        return {};
    const qsizetype carried = overlap(old, now);
    return novelTail(covered, old.mid(0, old.size() - carried).join(u' '));
}

QString SlidingWindowCaptions::novelTail(const QString& covered, const QString& text) {
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return {};
    // Only as many of the covered words as `text` has can overlap it.
    const qsizetype known = overlap(lastWords(covered, words.size()), words);
    if (known > 0)
        return words.mid(known).join(u' ');
    if (covered.contains(text))
        return {};
    return words.join(u' ');
}

QList<LiveTranscriptionWordSegment> SlidingWindowCaptions::mergeByStart(
    const QList<Piece>& first, const QList<Piece>& second) {
    if (second.isEmpty())
        return first;
    QList<Piece> merged;
    merged.reserve(first.size() + second.size());
    qsizetype i = 0, j = 0;
    while (i < first.size() || j < second.size()) {
        const bool takeFirst =
            j == second.size() || (i < first.size() && !(second[j].startTime < first[i].startTime));
        merged.append(takeFirst ? first[i++] : second[j++]);
    }
    return merged;
}

}  // namespace tessarine::OnDevice
