#include "shared/TranscriptRows.h"

#include <QUuid>
#include <QVariantMap>

#include "foundation/Text.h"

namespace tessarine {

namespace {

// Where each word begins in the row's text (the words in order, with blanks between them) and
// when it was said; none when the segment has no word times or they do not spell its text.
QVariantList wordsOf(const TranscriptSegment& s) {
    QVariantList words;
    if (!s.words)
        return words;
    qsizetype from = 0;
    for (const TranscriptSegment::Word& w : *s.words) {
        const qsizetype at = s.text.indexOf(w.word, from);
        // Only blanks may lie between one word and the next.
        if (w.word.isEmpty() || at < 0 || !s.text.mid(from, at - from).trimmed().isEmpty())
            return {};
        words << QVariantMap{{u"at"_qs, int(at)}, {u"startTime"_qs, w.startTime}};
        from = at + w.word.size();
    }
    return words;
}

}  // namespace

QVariantList transcriptRows(const QList<TranscriptSegment>& segments,
                            const SpeakerName& speakerName) {
    QVariantList rows;
    rows.reserve(segments.size());
    for (const TranscriptSegment& s : segments) {
        const bool me = s.speaker == TranscriptSegment::Speaker::Me;
        rows << QVariantMap{
            {u"id"_qs, s.id.toString(QUuid::WithoutBraces)},
            {u"startTime"_qs, s.startTime},
            {u"endTime"_qs, s.endTime},
            {u"timeLabel"_qs, minutesSeconds(s.startTime)},
            {u"speaker"_qs, speakerName ? speakerName(s) : (me ? u"Me"_qs : u"Them"_qs)},
            {u"isMe"_qs, me},
            {u"text"_qs, s.text},
            {u"words"_qs, wordsOf(s)}};
    }
    return rows;
}

}  // namespace tessarine
