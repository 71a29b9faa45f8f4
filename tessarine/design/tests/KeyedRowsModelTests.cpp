#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "design/KeyedRowsModel.h"

namespace tessarine::testing {
namespace {

QVariantMap row(const QString& id, const QString& status) {
    return {{"id", id}, {"status", status}};
}

// A publish of the same ids in the same order changes only the rows that differ; anything else
// starts the list over. A limit offers the first rows and grows by inserting the rest.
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
    EXPECT_EQ(reset.size(), 1) << "a new order starts over";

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

}  // namespace
}  // namespace tessarine::testing
