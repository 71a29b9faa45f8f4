/*
 * Checks FlowLayout at two levels. A table of child sizes goes straight through FlowLayout::place,
 * which needs no scene, and the results are compared with origins and a total size worked out by
 * hand. Then pills in a QML view are measured against one another, since their widths come from
 * their text and cannot be written down beforehand.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include <limits>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/FlowLayout.h"
#include "design/Palette.h"

using tessarine::design::FlowLayout;

namespace {

// Infinity stands for a layout that was given no width: no row can outgrow it, so all children
// share one row.
constexpr qreal kNoWidth = std::numeric_limits<qreal>::infinity();

TEST(FlowLayout, RowsWrapOnlyWhenTheNextChildWouldNotFit) {
    // The edge is inclusive: 40 + 8 + 40 + 8 + 40 = 136 fits a width of 136. At 135 the third
    // child goes down to y = 20 + 8 = 28, and the size takes the wider row, 40 + 8 + 40 = 88.
    const struct {
        const char* name;
        QList<QSizeF> sizes;
        qreal spacing, lineSpacing, width;
        // Top left corners in the order of the children. A lower child is centred in its row: a
        // height of 10 in a row of 20 starts at (20 - 10) / 2 = 5.
        QList<QPointF> origins;
        // The width is cut to the one given when a child is wider: 300 in 200 reports 200.
        QSizeF size;
    } cases[] = {
        {"no children", {}, 8, 8, 200, {}, {0, 0}},
        {"exactly full",
         {{40, 20}, {40, 20}, {40, 20}},
         8,
         8,
         136,
         {{0, 0}, {48, 0}, {96, 0}},
         {136, 20}},
        {"one point short",
         {{40, 20}, {40, 20}, {40, 20}},
         8,
         8,
         135,
         {{0, 0}, {48, 0}, {0, 28}},
         {88, 48}},
        {"no width",
         {{40, 20}, {60, 10}, {40, 20}},
         8,
         8,
         kNoWidth,
         {{0, 0}, {48, 5}, {116, 0}},
         {156, 20}},
        {"too wide alone", {{300, 20}}, 8, 8, 200, {{0, 0}}, {200, 20}},
        {"too wide between",
         {{50, 10}, {300, 20}, {50, 10}},
         8,
         8,
         200,
         {{0, 0}, {0, 18}, {0, 46}},
         {200, 56}},
        {"centred in the row", {{20, 20}, {20, 30}}, 8, 8, 100, {{0, 5}, {28, 0}}, {48, 30}},
        {"three rows",
         {{90, 20}, {90, 20}, {90, 20}},
         8,
         8,
         100,
         {{0, 0}, {0, 28}, {0, 56}},
         {90, 76}},
        {"line spacing only after height",
         {{50, 0}, {50, 10}},
         8,
         8,
         60,
         {{0, 0}, {0, 8}},
         {50, 10}},
    };
    for (const auto& c : cases) {
        const FlowLayout::Placement p =
            FlowLayout::place(c.sizes, c.spacing, c.lineSpacing, c.width);
        EXPECT_EQ(p.origins, c.origins) << c.name;
        EXPECT_EQ(p.size, c.size) << c.name;
    }
}

TEST(FlowLayout, PlacesItsChildrenInAView) {
    tessarine::testing::QmlView view(
        {QUrl(QStringLiteral("qrc:/test/Flow.qml")),
         "import QtQuick\nimport Tessarine\n"
         "Item { property alias flow: flow\n"
         "  FlowLayout { id: flow; objectName: \"flow\"; x: 10; y: 10; width: 150; spacing: 8; "
         "lineSpacing: 6\n"
         "    Repeater { model: [\"Listening\", \"Clarity\", \"Agenda\", \"Follow-up\", \"Pace\"]\n"
         "      TagPill { required property string modelData; text: modelData } }\n"
         "    Rectangle { objectName: \"hidden\"; visible: false; implicitWidth: 500; "
         "implicitHeight: 99 } } }",
         {}},
        QSize(240, 160), tessarine::design::Palette::paperSunken());
    ASSERT_NE(view.root(), nullptr);
    tessarine::testing::spin(50);
    auto* flow = qobject_cast<FlowLayout*>(view.find(QStringLiteral("flow")));
    ASSERT_NE(flow, nullptr);
    QList<QQuickItem*> pills;
    for (QQuickItem* child : flow->childItems()) {
        // The Repeater is a visible child item too, so it has to be left out by class name.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            pills.append(child);
    }
    ASSERT_EQ(pills.size(), 5);
    qreal rowTop = 0;
    for (qsizetype i = 1; i < pills.size(); ++i) {
        const QQuickItem* prev = pills[i - 1];
        const QQuickItem* pill = pills[i];
        EXPECT_EQ(pill->size(), QSizeF(pill->implicitWidth(), pill->implicitHeight()));
        // The pills are equally high, so an equal y means the same row.
        if (pill->y() == prev->y()) {
            EXPECT_EQ(pill->x(), prev->x() + prev->width() + 8);
        } else {
            // Positions count from the layout's own corner, so its x of 10 plays no part.
            EXPECT_EQ(pill->x(), 0);
            // 24 is the height of a pill, 6 the lineSpacing set above.
            EXPECT_EQ(pill->y(), prev->y() + 24 + 6);
            rowTop = pill->y();
        }
        EXPECT_LE(pill->x() + pill->width(), 150);
    }
    // Still 0 if one row held them all, and then the wrapping branch above would have checked
    // nothing.
    EXPECT_GT(rowTop, 0) << "the pills wrap";
    EXPECT_EQ(flow->implicitHeight(), rowTop + 24) << "the hidden child takes no room";
    view.screenshot(QStringLiteral("design"), QStringLiteral("FlowLayout"));
}

}  // namespace
