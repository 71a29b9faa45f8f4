#include "design/KeyedRowsModel.h"

#include <QSet>

namespace tessarine {

namespace {
const QString idKey = QStringLiteral("id");

QVariant idOf(const QVariant& row) {
    return row.toMap().value(idKey);
}

bool sameIds(const QVariantList& a, const QVariantList& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (idOf(a[i]) != idOf(b[i]))
            return false;
    return true;
}

bool idsUnique(const QVariantList& rows) {
    QSet<QString> seen;
    for (const QVariant& row : rows) {
        const QString id = idOf(row).toString();
        if (seen.contains(id))
            return false;
        seen.insert(id);
    }
    return true;
}
}  // namespace

void KeyedRowsModel::setRows(QVariantList rows) {
    if (sameIds(rows_, rows)) {
        const int offered = shown();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == rows_[i])
                continue;
            rows_[i] = std::move(rows[i]);
            if (i < offered)
                emit dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    const int before = shown();
    // Rows are followed by their ids while every row is offered before and after and no id
    // stands twice, so a view keeps the delegates of the rows that stay and can animate those
    // that come, go or move; otherwise the list starts over.
    const bool allOffered = limit() < 0 || limit() >= std::max(rows_.size(), rows.size());
    if (allOffered && idsUnique(rows_) && idsUnique(rows))
        followRows(std::move(rows));
    else
        resetRows(std::move(rows));
    if (shown() != before)
        emit countChanged();
}

void KeyedRowsModel::resetRows(QVariantList rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void KeyedRowsModel::followRows(QVariantList rows) {
    QSet<QString> kept;
    for (const QVariant& row : rows)
        kept.insert(idOf(row).toString());
    // The rows that go, run by run from the end so that the indexes before them hold.
    for (qsizetype last = rows_.size() - 1; last >= 0; --last) {
        if (kept.contains(idOf(rows_[last]).toString()))
            continue;
        qsizetype first = last;
        while (first > 0 && !kept.contains(idOf(rows_[first - 1]).toString()))
            --first;
        beginRemoveRows({}, int(first), int(last));
        rows_.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
    QSet<QString> present;
    for (const QVariant& row : rows_)
        present.insert(idOf(row).toString());
    // Then, place by place, the row that belongs there: the same, one moved up from further
    // down, or a run of new ones.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!present.contains(idOf(rows[i]).toString())) {
            qsizetype end = i + 1;
            while (end < rows.size() && !present.contains(idOf(rows[end]).toString()))
                ++end;
            beginInsertRows({}, int(i), int(end - 1));
            for (qsizetype j = i; j < end; ++j)
                rows_.insert(j, rows[j]);
            endInsertRows();
            i = end - 1;
            continue;
        }
        const QVariant id = idOf(rows[i]);
        qsizetype at = i;
        while (idOf(rows_[at]) != id)
            ++at;
        if (at != i) {
            beginMoveRows({}, int(at), int(at), {}, int(i));
            rows_.move(at, i);
            endMoveRows();
        }
        if (rows_[i] != rows[i]) {
            rows_[i] = rows[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
}

bool SteppedListModel::changeLimit(int limit, qsizetype rows) {
    const int before = shownOf(rows);
    const int after = limit < 0 ? int(rows) : std::min(limit, int(rows));
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        limit_ = limit;
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows({}, after, before - 1);
        limit_ = limit;
        endRemoveRows();
    } else {
        limit_ = limit;
    }
    return after != before;
}

void KeyedRowsModel::setLimit(int limit) {
    if (limit < -1)
        limit = -1;
    if (limit == this->limit())
        return;
    const bool offeredChanged = changeLimit(limit, rows_.size());
    emit limitChanged();
    if (offeredChanged)
        emit countChanged();
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown();
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= shown())
        return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const {
    return {{Qt::UserRole, QByteArrayLiteral("modelData")}};
}

}  // namespace tessarine

#include "moc_KeyedRowsModel.cpp"
