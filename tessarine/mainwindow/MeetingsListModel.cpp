/*
 * Presents the store's meetings as flat rows grouped by date bucket and filtered by the search
 * text. refresh() takes positions from matching(), groups them and replaces rows_; data() then
 * reads each meeting from the store through its row's position. rebuildIndex() prepares the search
 * entries on background threads from copies, and an active search is refreshed when they arrive,
 * because until then only the texts held by the list can be searched.
 */
#include "mainwindow/MeetingsListModel.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "design/Palette.h"
#include "foundation/DateText.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/MeetingValues.h"

namespace tessarine {

// Matches are found in the lower-cased title but cut from the original. "Plan the plan" with
// "plan" matches at 0 and 9 and gives "Plan" matched, " the " plain and "plan" matched; add()
// drops the empty pieces at both ends. The runs joined together give the whole title.
QList<TitleRun> highlightRuns(const QString& title, const QString& query) {
    if (query.isEmpty())
        return {{title, false}};
    // The lower-cased title, and for each of its characters the original character it came
    // from (start and end in the title).
    QString lowered;
    // Lower-casing can change the length. A first character that becomes two, followed by a plain
    // one, gives from = 0, 0, 1 and to = 1, 1, 2, so a match on either half marks the whole
    // character.
    QList<qsizetype> from, to;
    for (qsizetype i = 0; i < title.size();) {
        // A surrogate pair is lower-cased as a unit, since one half alone has no lower case.
        const qsizetype width = title.at(i).isHighSurrogate() && i + 1 < title.size() &&
                                        title.at(i + 1).isLowSurrogate()
                                    ? 2
                                    : 1;
        const QString low = title.mid(i, width).toLower();
        for (qsizetype k = 0; k < low.size(); ++k) {
            from.append(i);
            to.append(i + width);
        }
        lowered += low;
        i += width;
    }
    const QString q = query.toLower();
    QList<TitleRun> runs;
    const auto add = [&](qsizetype start, qsizetype end, bool matched) {
        if (end > start)
            runs.append({title.mid(start, end - start), matched});
    };
    qsizetype shown = 0;  // the title up to here is in runs
    for (qsizetype at = lowered.indexOf(q); at >= 0; at = lowered.indexOf(q, at + q.size())) {
        // A match can begin inside a character that the last match already showed; the max keeps
        // it from appearing twice.
        const qsizetype start = std::max(from[at], shown);
        const qsizetype end = to[at + q.size() - 1];
        add(shown, start, false);
        add(start, end, true);
        shown = std::max(shown, end);
    }
    add(shown, title.size(), false);
    return runs;
}

namespace {

QString styled(const QList<TitleRun>& runs) {
    const QString plain = design::Palette::inkSoft().name();
    const QString forest = design::Palette::forest().name();
    QString out;
    // Titles are escaped because the result is markup. The two-argument arg fills both places in
    // one pass, so a title containing %1 stays as it is.
    for (const TitleRun& r : runs)
        out += QStringLiteral("<font color=\"%1\">%2</font>")
                   .arg(r.matched ? forest : plain, r.text.toHtmlEscaped());
    return out;
}

}  // namespace

MeetingsListModel::MeetingsListModel(MeetingsArchive* store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {
    if (store_) {
        connect(store_, &MeetingList::meetingsChanged, this, [this] {
            refresh();
            rebuildIndex();
        });
    }
    rebuildIndex();
}

// The background work uses its own copies and this shared flag, not the model, so it may outlast
// it; the flag makes it skip the meetings it has not begun.
MeetingsListModel::~MeetingsListModel() {
    if (indexDropped_)
        indexDropped_->store(true);
}

const Meeting* MeetingsListModel::meetingAt(int row) const {
    if (!store_ || row < 0 || row >= rows_.size())
        return nullptr;
    // The pointer leads into the store's list, so use it at once and do not keep it past a change
    // there. The size check covers rows older than the list.
    const qsizetype i = rows_[row].meeting;
    return i < store_->meetings().size() ? &store_->meetings()[i] : nullptr;
}

void MeetingsListModel::setSearchText(const QString& text) {
    if (searchText_ == text)
        return;
    searchText_ = text;
    refresh();
}

QList<qsizetype> MeetingsListModel::matching() {
    const QList<Meeting>& meetings = store_->meetings();
    // The index answers with positions in its entries, which stand for positions in the store's
    // list. Without it the plain rule runs over the listed texts, so a transcript the list lacks
    // is not searched yet.
    if (indexReady_ && search_.size() == meetings.size())
        return search_.search(searchText_);
    QList<qsizetype> out;
    for (qsizetype i = 0; i < meetings.size(); ++i)
        if (MeetingSearch::matches(meetings[i], searchText_))
            out.append(i);
    return out;
}

void MeetingsListModel::refresh() {
    QList<Row> rows;
    if (store_) {
        const DateBuckets buckets(clock(), zone);
        const QList<Meeting>& meetings = store_->meetings();
        // Grouped by bucket in the bucket order; each group keeps the store's (newest first) order.
        QList<Row> groups[4];
        for (qsizetype i : matching()) {
            const DateBucket b = buckets.of(meetings[i].createdAt);
            // The bucket's value is the index into groups, so DateBucket must stay within 0 to 3,
            // in display order.
            groups[int(b)].append(Row{i, b, false, false, meetings[i].id});
        }
        for (QList<Row>& group : groups) {
            if (group.isEmpty())
                continue;
            group.first().first = true;
            group.last().last = true;
            rows.append(group);
        }
    }
    const qsizetype before = rows_.size();
    // Rows that only grow at the end (the rest of a list whose top is shown) are added below the
    // shown ones, which keep their delegates and the view its place; anything else starts afresh.
    const bool grows =
        before > 0 && rows.size() >= before &&
        std::equal(rows_.cbegin(), rows_.cend(), rows.cbegin(),
                   [](const Row& a, const Row& b) { return a.id == b.id && a.bucket == b.bucket; });
    if (grows) {
        // With A, B shown and A, B, C new, before is 2 and the insertion is row 2 to 2. rows_ must
        // change between the begin and end calls, or views would see a count that does not fit the
        // signals.
        if (rows.size() > before) {
            beginInsertRows({}, int(before), int(rows.size() - 1));
            rows_ = std::move(rows);
            endInsertRows();
        } else {
            rows_ = std::move(rows);
        }
        // Needed even when the same rows remain, because the styled titles depend on the search
        // text.
        Q_EMIT dataChanged(index(0),
                           index(int(before - 1)));  // their texts and group ends may have changed
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    if (rows_.size() != before)
        Q_EMIT countChanged();
}

void MeetingsListModel::rebuildIndex() {
    indexReady_ = false;
    if (indexDropped_)
        indexDropped_->store(true);
    indexDropped_.reset();
    if (!store_)
        return;
    // Only the latest run's result is taken, which is why a dropped run may return empty entries.
    const quint64 generation = ++indexGeneration_;
    auto dropped = indexDropped_ = std::make_shared<std::atomic<bool>>(false);
    // What each meeting's search reads: the listed texts, or the file's transcript when the list
    // holds the meeting without it. A meeting whose texts did not change keeps its entry. Only
    // the searched texts are taken: copying thousands of whole meetings here held the main
    // thread for a frame and more.
    struct Source {
        QUuid id;
        QString title, notes, transcript;
        bool fromFile;
        std::shared_ptr<const MeetingSearch::Entry> kept;
    };
    QList<Source> sources;
    sources.reserve(store_->meetings().size());
    for (const Meeting& m : store_->meetings()) {
        Source& source =
            sources.emplaceBack(Source{m.id, {}, {}, {}, store_->isListedWithoutBulk(m.id), {}});
        const auto it = indexCache_.constFind(m.id);
        // A transcript that is only in the file cannot be compared here, so updatedAt, title and
        // notes decide. Once a meeting cached without its transcript is listed with it, the sizes
        // differ and the entry is made anew.
        if (it != indexCache_.constEnd() && it->updatedAt == m.updatedAt && it->title == m.title &&
            it->notes == m.notes &&
            (source.fromFile || it->transcriptSize == m.transcript.size())) {
            source.kept = it->entry;
        } else {
            source.title = m.title;
            source.notes = m.notes;
            source.transcript = m.transcript;
        }
    }
    auto* watcher = new QFutureWatcher<QList<MeetingSearch::Entry>>(this);
    // Connected before setFuture, so that even a run that ends at once is noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != indexGeneration_ || !store_)
            return;
        QList<MeetingSearch::Entry> entries = watcher->result();
        indexCache_.clear();
        const QList<Meeting>& meetings = store_->meetings();
        // Mapping keeps the order of the sources, which is the list's, so entry i belongs to
        // meeting i. The cache is filled before setEntries, which takes the entries away.
        for (qsizetype i = 0; i < entries.size() && i < meetings.size(); ++i) {
            const Meeting& m = meetings[i];
            indexCache_.insert(m.id, {std::make_shared<const MeetingSearch::Entry>(entries[i]),
                                      m.updatedAt, m.title, m.notes, m.transcript.size()});
        }
        search_.setEntries(std::move(entries));
        indexReady_ = true;
        Q_EMIT searchIndexReady();
        if (!searchText_.isEmpty())
            refresh();  // what was typed meanwhile, now over the transcripts
    });
    // Read on the archive's own threads: the software renderer fills on the global pool's threads
    // while the main thread waits, so an index reading 2,000 files there held every frame.
    QThreadPool* pool = LocalMeetingRepository::detail::decodePool();
    watcher->setFuture(QtConcurrent::run(pool, [pool, dropped, sources = std::move(sources)] {
        return QtConcurrent::blockingMapped<QList<MeetingSearch::Entry>>(
            pool, sources, [&dropped](const Source& s) -> MeetingSearch::Entry {
                // Relaxed order is enough: the flag guards no other data, and seeing it late costs
                // only a little more work.
                if (dropped->load(std::memory_order_relaxed))
                    return {};
                if (s.kept)
                    return *s.kept;
                Meeting texts;
                texts.id = s.id;
                texts.title = s.title;
                texts.notes = s.notes;
                texts.transcript = s.transcript;
                if (s.fromFile) {
                    MeetingDecodeOptions options = MeetingDecodeOptions::withoutBulk();
                    options.plainTranscript = true;
                    // When the file gives nothing, the title and notes from the list still go into
                    // the entry.
                    if (auto whole = LocalMeetingRepository::load(s.id, options))
                        texts.transcript = whole->transcript;
                }
                return MeetingSearch::prepare(texts);
            });
    }));
}

// The search reads the stored title, so this placeholder never makes a meeting match.
QString MeetingsListModel::displayedTitle(const Meeting& meeting) {
    return meeting.title.isEmpty() ? QCoreApplication::translate("MeetingsList", "Untitled Meeting")
                                   : meeting.title;
}

QString MeetingsListModel::meta(const Meeting& meeting) const {
    // The zone is the one the buckets use, so a row's date agrees with its group.
    QStringList parts{
        DateText::withPattern(meeting.createdAt, QStringLiteral("ddd, MMM d"), locale, zone),
        DateText::shortTime(meeting.createdAt, locale, zone)};
    if (meeting.duration > 0)
        parts.append(formattedDuration(meeting));
    if (store_ && store_->isAwaitingUpload(meeting.id))
        parts.append(QStringLiteral("Not saved yet"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MeetingsListModel::typeLabel(const Meeting& meeting) {
    if (!meeting.meetingType)
        return {};
    QString text = *meeting.meetingType;
    // "sales_call" becomes "sales call", changed in the copy and not in the meeting.
    return text.replace(u'_', u' ');
}

int MeetingsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MeetingsListModel::data(const QModelIndex& index, int role) const {
    // This also checks the row, so rows_ can be indexed directly below.
    const Meeting* m = meetingAt(index.row());
    if (!m || index.parent().isValid())
        return {};
    const Row& row = rows_[index.row()];
    switch (role) {
        case MeetingIdRole:
            return m->id.toString(QUuid::WithoutBraces).toUpper();
        case TitleRole:
            return styled(highlightRuns(displayedTitle(*m), searchText_));
        case PlainTitleRole:
            return displayedTitle(*m);
        case MetaRole:
            return meta(*m);
        case TypeRole:
            return typeLabel(*m);
        case ImproveRole:
            return analysisCounts(*m).first;
        case WellRole:
            return analysisCounts(*m).second;
        case BucketRole:
            return int(row.bucket);
        case BucketTitleRole:
            return title(row.bucket);
        case FirstInGroupRole:
            return row.first;
        case LastInGroupRole:
            return row.last;
        default:
            return {};
    }
}

// Delegates bind to these names, and a role added here needs its case in data().
QHash<int, QByteArray> MeetingsListModel::roleNames() const {
    return {{MeetingIdRole, "meetingId"},
            {TitleRole, "styledTitle"},
            {PlainTitleRole, "plainTitle"},
            {MetaRole, "meta"},
            {TypeRole, "typeLabel"},
            {ImproveRole, "improve"},
            {WellRole, "well"},
            {BucketRole, "bucket"},
            {BucketTitleRole, "bucketTitle"},
            {FirstInGroupRole, "firstInGroup"},
            {LastInGroupRole, "lastInGroup"}};
}

}  // namespace tessarine

#include "moc_MeetingsListModel.cpp"
