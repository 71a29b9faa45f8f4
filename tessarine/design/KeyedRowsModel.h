#pragma once

#include <QAbstractListModel>
#include <QVariantList>

#include <algorithm>

namespace tessarine {

// Rows (maps with an "id") for a Repeater or a ListView, offered as the single role
// "modelData". When the same ids come back in the same order only the rows that differ are
// changed, so a store publish redraws those rows instead of building every delegate anew.
class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many of the rows the model offers (-1: all): a long list is laid out in steps after
    // the page's first frame instead of all at once before it.
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int total READ total NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    // The rows a page lays out before its first frame, when it grows the limit in steps after it.
    static constexpr int firstFrameRows = 10;

    int count() const { return shown(); }
    int total() const { return int(rows_.size()); }
    int limit() const { return limit_; }
    void setLimit(int limit);
    const QVariantList& rows() const { return rows_; }
    void setRows(QVariantList rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void limitChanged();

private:
    int shown() const { return limit_ < 0 ? int(rows_.size()) : std::min(limit_, int(rows_.size())); }

    QVariantList rows_;
    int limit_ = -1;
};

}  // namespace tessarine
