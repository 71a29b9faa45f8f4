#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <algorithm>

#include "shared/TranscriptSegment.h"

namespace tessarine {

// One line of the live transcript: a run of one side's words without a long pause, of one
// tentativeness, at most 60 words.
struct LiveTranscriptLine {
    QString id;  // "Me-0", "Them-3": the side and its line number in this rebuild
    TranscriptSegment::Speaker speaker = TranscriptSegment::Speaker::Me;
    QString text;
    double startTime = 0;  // the side's offset plus the first word's start
    bool isTentative = false;
    double duration = 0;  // 0 when a word of the line has no duration

    bool operator==(const LiveTranscriptLine&) const = default;

    static constexpr qsizetype maxWordsPerLine = 60;
    static constexpr double maxPauseSeconds = 1.2;

    // The lines of one side's current live output (`Output` has `text` and `wordSegments`
    // whose items have `text`, `startTime`, `duration` and `isTentative`), in word order.
    template <typename Output>
    static QList<LiveTranscriptLine> linesForSide(TranscriptSegment::Speaker side,
                                                  const Output& output, double offset);

    // Both sides' lines merged by start time (each list already in start order).
    static QList<LiveTranscriptLine> merged(QList<LiveTranscriptLine> first,
                                            const QList<LiveTranscriptLine>& second);
};

// A value per row of a list of texts (a count of words or graphemes, a lowered copy), kept
// between calls so that a list which changed only at its tail costs only the rows that changed.
// A row is worked out again when its text differs from the one it was worked out from; an
// unchanged text is usually the same shared string, found without reading it.
template <typename Value>
class LineCache {
public:
    template <typename Make>
    const Value& at(qsizetype row, const QString& text, Make&& make) {
        if (row >= entries_.size())
            entries_.resize(row + 1);
        Entry& entry = entries_[row];
        if (!entry.made || !same(entry.text, text)) {
            entry.text = text;
            entry.value = make(text);
            entry.made = true;
        }
        return entry.value;
    }
    // Rows from `rows` on are forgotten (the list became shorter).
    void keep(qsizetype rows) {
        if (rows < entries_.size())
            entries_.resize(rows);
    }

private:
    struct Entry {
        QString text;  // held, so its data cannot change in place while it is shared
        Value value{};
        bool made = false;
    };
    static bool same(const QString& a, const QString& b) {
        return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
    }
    QList<Entry> entries_;
};

using LineCountCache = LineCache<qint64>;

// The live transcript as QML reads it. `apply` changes the rows in place (changed rows are
// updated, the tail inserted or removed), so views keep their delegates while words arrive.
class LiveTranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the shared state's live transcript")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SpeakerRole,
        TextRole,
        StartTimeRole,
        TentativeRole,
        DurationRole
    };

    using QAbstractListModel::QAbstractListModel;

    const QList<LiveTranscriptLine>& lines() const { return lines_; }
    int count() const { return static_cast<int>(lines_.size()); }
    void apply(QList<LiveTranscriptLine> lines);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<LiveTranscriptLine> lines_;
};

template <typename Output>
QList<LiveTranscriptLine> LiveTranscriptLine::linesForSide(TranscriptSegment::Speaker side,
                                                           const Output& output, double offset) {
    QList<LiveTranscriptLine> lines;
    const QString prefix = toString(side) + u'-';
    const auto& words = output.wordSegments;
    if (words.isEmpty()) {
        QString text = output.text.trimmed();
        if (!text.isEmpty())
            lines.append({prefix + u'0', side, std::move(text), offset, false, 0});
        return lines;
    }
    qsizetype groupStart = 0;
    const auto close = [&](qsizetype end) {
        if (end <= groupStart)
            return;
        QString text;
        bool allTimed = true;
        for (qsizetype i = groupStart; i < end; ++i) {
            if (i > groupStart)
                text += u' ';
            text += words[i].text;
            allTimed = allTimed && words[i].duration > 0;
        }
        text = text.trimmed();
        if (!text.isEmpty()) {
            const auto& first = words[groupStart];
            const auto& last = words[end - 1];
            lines.append({prefix + QString::number(lines.size()), side, std::move(text),
                          offset + first.startTime, bool(first.isTentative),
                          allTimed ? last.startTime + last.duration - first.startTime : 0.0});
        }
        groupStart = end;
    };
    for (qsizetype i = 1; i < words.size(); ++i) {
        const auto& previous = words[i - 1];
        const bool full = i - groupStart >= maxWordsPerLine;
        const bool pause =
            words[i].startTime - (previous.startTime + previous.duration) > maxPauseSeconds;
        if (full || pause || bool(words[i].isTentative) != bool(previous.isTentative))
            close(i);
    }
    close(words.size());
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    return lines;
}

}  // namespace tessarine
