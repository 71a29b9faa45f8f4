#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QPointer>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>

#include "mainwindow/DateBucket.h"
#include "mainwindow/MeetingSearch.h"
#include "mainwindow/MeetingsArchive.h"

namespace tessarine {

// A stretch of a displayed title: matched by the search or not.
struct TitleRun {
    QString text;
    bool matched = false;
    bool operator==(const TitleRun&) const = default;
};
// The title split at the occurrences of the query, found case-insensitively from left to right
// without overlapping. The stretches are always the title's own characters: a letter whose lower
// case is longer (İ) is matched whole, and nothing reaches past the title's end.
QList<TitleRun> highlightRuns(const QString& title, const QString& query);

// The rows of the meetings list: the archive's meetings that match the search, newest first, in
// their date groups. Row texts are made only for the rows the list asks for (those in view).
class MeetingsListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the meetings page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MeetingIdRole = Qt::UserRole + 1,
        TitleRole,  // styled text: the matched stretches in forest
        PlainTitleRole,
        MetaRole,
        TypeRole,  // empty: no tag
        ImproveRole,
        WellRole,
        BucketRole,
        BucketTitleRole,
        FirstInGroupRole,
        LastInGroupRole,
    };

    struct Row {
        qsizetype meeting;  // position in the store's list
        DateBucket bucket;
        bool first = false, last = false;
        QUuid id;
    };

    explicit MeetingsListModel(MeetingsArchive* store, QObject* parent = nullptr);
    ~MeetingsListModel() override;

    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
    QLocale locale;

    void setSearchText(const QString& text);
    const QString& searchText() const { return searchText_; }
    // Rebuilds the rows from the store (its meetings changed, or the day did).
    void refresh();
    const QList<Row>& rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    // Whether the search runs on prepared fingerprints (ready shortly after each change of the
    // list) rather than reading every meeting.
    bool isSearchIndexReady() const { return indexReady_; }
    const Meeting* meetingAt(int row) const;

    // The texts of one meeting's row.
    static QString displayedTitle(const Meeting& meeting);
    QString meta(const Meeting& meeting) const;
    static QString typeLabel(const Meeting& meeting);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    void searchIndexReady();

private:
    void rebuildIndex();
    QList<qsizetype> matching();

    QPointer<MeetingsArchive> store_;
    QString searchText_;
    QList<Row> rows_;
    MeetingSearch search_;
    bool indexReady_ = false;
    quint64 indexGeneration_ = 0;
    // Set when the index being read is no longer wanted (a newer one started, or the list is
    // gone), so its remaining files are skipped instead of holding the archive's threads.
    std::shared_ptr<std::atomic<bool>> indexDropped_;
    struct CachedEntry {
        // Shared with the index being built: an entry is a kilobyte and more.
        std::shared_ptr<const MeetingSearch::Entry> entry;
        QDateTime updatedAt;
        QString title, notes;
        qsizetype transcriptSize = 0;
    };
    QHash<QUuid, CachedEntry> indexCache_;
};

}  // namespace tessarine
