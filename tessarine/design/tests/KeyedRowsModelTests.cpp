#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "design/KeyedRowsModel.h"

namespace tessarine::testing {
namespace {

QVariantMap row(const QString& id, const QString& status) {
    return {{"id", id}, {"status", status}};
}

// A publish of the same ids in the same order changes only the rows that differ. A limit offers
// the first rows and grows by inserting the rest.
TEST(KeyedRowsModel, ChangesOnlyTheRowsThatDifferAndGrowsInSteps) {
    KeyedRowsModel model;
    checkModel(&model);
    model.setRows({row("a", "ready"), row("b", "ready"), row("c", "ready")});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.setRows({row("a", "ready"), row("b", "analyzing"), row("c", "ready")});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.data(model.index(1), Qt::UserRole).toMap()["status"], "analyzing");
    EXPECT_EQ(reset.size(), 0);

    model.setRows({row("b", "analyzing"), row("a", "ready"), row("c", "ready")});
    EXPECT_EQ(reset.size(), 0) << "a new order moves the rows";

    model.setLimit(2);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.total(), 3);
    changed.clear();
    model.setRows({row("b", "analyzing"), row("a", "ready"), row("c", "failed")});
    EXPECT_EQ(changed.size(), 0) << "a row not offered yet is changed silently";
    model.setLimit(-1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(model.data(model.index(2), Qt::UserRole).toMap()["status"], "failed");
    EXPECT_FALSE(model.data(model.index(3), Qt::UserRole).isValid());
}

QVariantList rowsOf(const QString& ids) {
    QVariantList rows;
    // An upper-case letter is the row of its lower-case id with a changed status.
    for (const QChar id : ids)
        rows.append(row(QString(id.toLower()), id.isUpper() ? "changed" : "ready"));
    return rows;
}

QString idsIn(const KeyedRowsModel& model) {
    QString ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids += model.data(model.index(i), Qt::UserRole).toMap()["id"].toString();
    return ids;
}

// Rows are followed by their ids: those that come are inserted, those that go removed, those
// that move moved, and a row that stays is the same row (its persistent index follows it), so a
// view keeps its delegate and animates only what changed. Ids that stand twice, or rows beyond
// the limit, start the list over.
TEST(KeyedRowsModel, RowsThatComeGoAndMoveAreInsertedRemovedAndMoved) {
    struct Case {
        const char* before;
        const char* after;
        int inserted, removed, moved, changed, resets;  // signals, a run of rows in one
    };
    const std::vector<Case> cases{
        {"abc", "abcd", 1, 0, 0, 0, 0},  // one more at the end
        {"abc", "xabc", 1, 0, 0, 0, 0},  // one more at the start
        {"abc", "ac", 0, 1, 0, 0, 0},    // one gone from the middle
        {"abc", "", 0, 1, 0, 0, 0},      // all gone, in one run
        {"", "ab", 1, 0, 0, 0, 0},       // a first list, in one run
        {"abc", "cab", 0, 0, 1, 0, 0},   // the last first
        {"abc", "cba", 0, 0, 2, 0, 0},   // turned round
        {"abc", "dBa", 1, 1, 1, 1, 0},   // one gone, one new, one changed and moved
        {"abc", "aab", 0, 0, 0, 0, 1},   // an id twice: over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        KeyedRowsModel model;
        checkModel(&model);
        model.setRows(rowsOf(QString::fromLatin1(c.before)));
        const QString before = QString::fromLatin1(c.before);
        const qsizetype kept =
            before.isEmpty() ? -1 : QString::fromLatin1(c.after).indexOf(before.back().toLower());
        const QPersistentModelIndex last =
            before.isEmpty() ? QPersistentModelIndex()
                             : QPersistentModelIndex(model.index(int(before.size() - 1)));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setRows(rowsOf(QString::fromLatin1(c.after)));
        EXPECT_EQ(idsIn(model), QString::fromLatin1(c.after).toLower());
        EXPECT_EQ(inserted.size(), c.inserted);
        EXPECT_EQ(removed.size(), c.removed);
        EXPECT_EQ(moved.size(), c.moved);
        EXPECT_EQ(changed.size(), c.changed);
        EXPECT_EQ(reset.size(), c.resets);
        if (kept >= 0 && c.resets == 0)
            EXPECT_EQ(last.row(), kept) << "the last row is followed where it went";
    }

    KeyedRowsModel stepped;
    checkModel(&stepped);
    stepped.setRows(rowsOf(QStringLiteral("abc")));
    stepped.setLimit(2);
    QSignalSpy reset(&stepped, &QAbstractItemModel::modelReset);
    stepped.setRows(rowsOf(QStringLiteral("cab")));
    EXPECT_EQ(reset.size(), 1) << "rows beyond the limit: over";
    EXPECT_EQ(idsIn(stepped), "ca");
}

}  // namespace
}  // namespace tessarine::testing
