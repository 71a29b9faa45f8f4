#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "livemeeting/LiveRecording.h"
#include "shared/LiveTranscript.h"

namespace tessarine {

// The live transcript card's search: the lines whose text holds the query, the current one
// among them (stepping wraps), and the copy of the whole transcript.
class TranscriptSearchModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::LiveRecording* recording READ recording WRITE setRecording NOTIFY matchesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int matchIndex READ matchIndex NOTIFY matchesChanged)
    Q_PROPERTY(QStringList matches READ matches NOTIFY matchesChanged)
    // The id of the current match; empty when the position lies outside the matches.
    Q_PROPERTY(QString currentId READ currentId NOTIFY matchesChanged)
    // What the bubbles read on every change: the views never copy the whole list of matches.
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchesChanged)
    // The row of the current match in the live transcript; -1 without one.
    Q_PROPERTY(int currentRow READ currentRow NOTIFY matchesChanged)

public:
    explicit TranscriptSearchModel(QObject* parent = nullptr) : QObject(parent) {}

    LiveRecording* recording() const { return recording_; }
    void setRecording(LiveRecording* recording);
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    int matchIndex() const { return matchIndex_; }
    const QStringList& matches() const { return matches_; }
    QString currentId() const { return matches_.value(matchIndex_); }
    int matchCount() const { return int(matches_.size()); }
    int currentRow() const { return matchRows_.value(matchIndex_, -1); }
    // Whether the line at this row of the live transcript is a match.
    Q_INVOKABLE bool isMatchAt(int row) const {
        return row >= 0 && row < matchedRows_.size() && matchedRows_[row];
    }

    Q_INVOKABLE void step(int delta);
    Q_INVOKABLE QString labelAt(int index) const;
    // Puts the plain transcript, "Me: "/"Them: " lines, on the clipboard.
    Q_INVOKABLE void copyTranscript() const;

    // Ids of the lines whose lower-cased text contains the trimmed, lower-cased query.
    static QStringList matchingIds(const QList<LiveTranscriptLine>& lines, const QString& query);
    // "Them" above the first of a run of the other side's lines; nothing otherwise.
    static QString label(const QList<LiveTranscriptLine>& lines, qsizetype index);

signals:
    void queryChanged();
    void matchesChanged();

private:
    void recompute();

    QPointer<LiveRecording> recording_;
    QMetaObject::Connection transcriptConnection_;
    QString query_;
    int matchIndex_ = 0;
    QStringList matches_;
    QList<int> matchRows_;
    QList<bool> matchedRows_;     // one a line of the transcript
    LineCache<QString> lowered_;  // the lines lowered for matching, kept between keystrokes
};

}  // namespace tessarine
