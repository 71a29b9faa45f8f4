#include "design/KeyedRowsModel.h"

namespace tessarine {

namespace {
const QString idKey = QStringLiteral("id");

bool sameIds(const QVariantList& a, const QVariantList& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].toMap().value(idKey) != b[i].toMap().value(idKey))
            return false;
    return true;
}
}  // namespace

void KeyedRowsModel::setRows(QVariantList rows) {
    if (!sameIds(rows_, rows)) {
        const int before = shown();
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        if (shown() != before)
            emit countChanged();
        return;
    }
    const int offered = shown();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i])
            continue;
        rows_[i] = std::move(rows[i]);
        if (i < offered)
            emit dataChanged(index(int(i)), index(int(i)));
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
