#include "design/KeyedRowsModel.h"

namespace tessarine {

namespace {
const QString idKey = QStringLiteral("id");

bool sameIds(const QVariantList& a, const QVariantList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].toMap().value(idKey) != b[i].toMap().value(idKey)) return false;
    return true;
}
}  // namespace

void KeyedRowsModel::setRows(QVariantList rows) {
    if (!sameIds(rows_, rows)) {
        const bool countChanges = rows.size() != rows_.size();
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        if (countChanges) emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == rows_[i]) continue;
        rows_[i] = std::move(rows[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= rows_.size()) return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const { return {{Qt::UserRole, QByteArrayLiteral("modelData")}}; }

}  // namespace tessarine
