#pragma once

#include <QAbstractListModel>
#include <QVariantList>

#include <algorithm>

namespace tessarine {

// A list model that offers only its first `limit` rows (-1: all), so a long list can be laid out
// in steps after the page's first frame instead of all at once before it.
class SteppedListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;
    int limit() const { return limit_; }

protected:
    int shownOf(qsizetype rows) const {
        return limit_ < 0 ? int(rows) : std::min(limit_, int(rows));
    }
    // Sets the limit over `rows` rows, inserting the rows it uncovers or removing those it hides;
    // whether the number offered changed.
    bool changeLimit(int limit, qsizetype rows);

private:
    int limit_ = -1;
};

// Rows (maps with an "id") for a Repeater or a ListView, offered as the single role
// "modelData". A publish is followed by the rows' ids: rows that differ are changed, and rows
// that come, go or move are inserted, removed or moved, so a store publish redraws those rows
// (and a view can animate them) instead of building every delegate anew.
class KeyedRowsModel : public SteppedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many of the rows the model offers (-1: all): a long list is laid out in steps after
    // the page's first frame instead of all at once before it.
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(int total READ total NOTIFY countChanged)

public:
    using SteppedListModel::SteppedListModel;
    // The rows a page lays out before its first frame, when it grows the limit in steps after it.
    static constexpr int firstFrameRows = 10;

    int count() const { return shown(); }
    int total() const { return int(rows_.size()); }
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
    int shown() const { return shownOf(rows_.size()); }
    void resetRows(QVariantList rows);
    void followRows(QVariantList rows);

    QVariantList rows_;
};

}  // namespace tessarine
