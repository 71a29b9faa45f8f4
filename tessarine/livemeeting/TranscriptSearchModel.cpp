/*
 * Keeps a search over the live transcript in step with both the query and the recording. Changing
 * the recording, a transcript signal and an edited query all end in recompute(), which rebuilds
 * the match ids, their rows and the per-row flags together and then emits matchesChanged(). step()
 * moves the position within those lists without searching again. The static helpers work on a
 * given list of lines and use no model state.
 */
#include "livemeeting/TranscriptSearchModel.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessarine {

void TranscriptSearchModel::setRecording(LiveRecording* recording) {
    if (recording == recording_)
        return;
    // The old recording may live on, so its signal is cut before the pointer changes; otherwise
    // its transcript edits would still trigger searches here.
    disconnect(transcriptConnection_);
    recording_ = recording;
    if (recording)
        transcriptConnection_ = connect(recording, &LiveRecording::liveTranscriptChanged, this,
                                        &TranscriptSearchModel::recompute);
    recompute();
}

void TranscriptSearchModel::setQuery(const QString& query) {
    if (query == query_)
        return;
    query_ = query;
    matchIndex_ = 0;  // any edit starts again at the first match
    emit queryChanged();
    recompute();
}

void TranscriptSearchModel::recompute() {
    matches_.clear();
    matchRows_.clear();
    matchedRows_.clear();
    const QString wanted = query_.trimmed().toLower();
    if (recording_) {
        const QList<LiveTranscriptLine>& lines = recording_->liveTranscript();
        // One flag for each line, so a row answers isMatchAt() directly, without a search through
        // the matches.
        matchedRows_.resize(lines.size(), false);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Each line is lowered once, as it arrives or changes, even with no query: the first
            // keystroke then searches as fast as the later ones.
            const QString& lowered =
                lowered_.at(i, lines[i].text, [](const QString& text) { return text.toLower(); });
            if (wanted.isEmpty() || !lowered.contains(wanted))
                continue;
            matches_ << lines[i].id;
            matchRows_ << int(i);
            matchedRows_[i] = true;
        }
        lowered_.keep(lines.size());
    }
    emit matchesChanged();
}

void TranscriptSearchModel::step(int delta) {
    const auto count = static_cast<int>(matches_.size());
    if (count == 0)
        return;
    // The second "+ count" is for negative remainders: with 3 matches at index 0, a step of -1
    // gives (-1 + 3) % 3 = 2, the last match. An index left beyond a shrunken list also comes back
    // into range here.
    matchIndex_ = ((matchIndex_ + delta) % count + count) % count;
    emit matchesChanged();
}

void TranscriptSearchModel::copyTranscript() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(recording_ ? recording_->liveTranscriptText() : QString());
    }
}

QString TranscriptSearchModel::labelAt(int index) const {
    return recording_ ? label(recording_->liveTranscript(), index) : QString();
}

QStringList TranscriptSearchModel::matchingIds(const QList<LiveTranscriptLine>& lines,
                                               const QString& query) {
    const QString wanted = query.trimmed().toLower();
    QStringList ids;
    if (wanted.isEmpty())
        return ids;
    for (const LiveTranscriptLine& line : lines)
        if (line.text.toLower().contains(wanted))
            ids << line.id;
    return ids;
}

QString TranscriptSearchModel::label(const QList<LiveTranscriptLine>& lines, qsizetype index) {
    using S = TranscriptSegment::Speaker;
    if (index < 0 || index >= lines.size() || lines[index].speaker != S::Them)
        return {};
    // A line that follows another of the other side continues its run: for Them, Them, Me, Them
    // the label stands at rows 0 and 3.
    if (index > 0 && lines[index - 1].speaker == S::Them)
        return {};
    return QStringLiteral("Them");
}

}  // namespace tessarine

#include "moc_TranscriptSearchModel.cpp"
