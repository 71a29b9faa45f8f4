#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace tessarine {

// Rows (maps with an "id") for a Repeater or a ListView, offered as the single role
// "modelData". When the same ids come back in the same order only the rows that differ are
// changed, so a store publish redraws those rows instead of building every delegate anew.
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return int(rows_.size()); }
    const QVariantList& rows() const { return rows_; }
    void setRows(QVariantList rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QVariantList rows_;
};

}  // namespace tessarine
