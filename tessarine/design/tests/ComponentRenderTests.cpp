#include <gtest/gtest.h>

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <utility>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/HoverRow.h"
#include "design/Icons.h"
#include "design/ImageParts.h"
#include "design/Palette.h"

using tessarine::design::Palette;

namespace {

// One component, written inline with the usual imports.
class Scene : public tessarine::testing::QmlView {
public:
    Scene(const QByteArray& body, QSize size)
        : QmlView({QUrl(QStringLiteral("qrc:/test/Scene.qml")),
                   "import QtQuick\nimport QtQuick.Controls as Controls\nimport "
                   "QtQuick.Layouts\nimport Tessarine\n" +
                       body,
                   {}},
                  size, Palette::paperSunken()) {}
    QImage screenshot(const QString& name) {
        return QmlView::screenshot(QStringLiteral("design"), name);
    }
};

QPointF centerOf(QQuickItem* item) {
    return tessarine::testing::QmlView::centerOf(item);
}

}  // namespace

TEST(Components, EachRendersWithItsLook) {
    struct Case {
        const char* name;
        const char* qml;
    };
    const Case cases[] = {
        {"PageTitle",
         "Item { PageTitle { x: 20; y: 20; width: 400; text: \"Meetings this week\" } }"},
        {"SectionTitle", "Item { SectionTitle { x: 20; y: 20; text: \"Recent conversations\" } }"},
        {"PageHeader",
         "Item { PageHeader { x: 20; y: 20; width: 560; title: \"People\"; subtitle: \"12 "
         "contacts\";"
         " OutlinePillButton { text: \"Import\"; pillStyle: PillStyles.outlineStandard }"
         " FilledPillButton { text: \"Add person\"; pillStyle: PillStyles.filledStandard } } }"},
        {"Card",
         "Item { Card { x: 20; y: 20; width: 300; Text { text: \"A card with content\"; font: "
         "BrandFont.sans(14) } } }"},
        {"RowCard",
         "Item { RowCard { x: 20; y: 20; width: 360;"
         " HoverRow { objectName: \"first\"; Text { text: \"First row\"; font: BrandFont.sans(14) "
         "} }"
         " RowDivider {}"
         " HoverRow { Text { text: \"Second row\"; font: BrandFont.sans(14) } } } }"},
        {"TagPill",
         "Item { Row { x: 20; y: 20; spacing: 8; TagPill { text: \"Interview\" }"
         " TagPill { text: \"Needs work\"; foreground: Color.amber; background: Color.amberTint } "
         "} }"},
        {"PageEmptyState",
         "Item { PageEmptyState { title: \"No meetings yet\"; message: \"Record a meeting and it "
         "shows up here.\";"
         " FilledPillButton { text: \"Start recording\"; symbol: \"mic.fill\" } } }"},
        {"BrandTextField",
         "Item { BrandTextField { x: 20; y: 20; width: 280; placeholderText: \"Search meetings\" } "
         "}"},
        {"Pills",
         "Item { Row { x: 20; y: 30; spacing: 10;"
         " OutlinePillButton { text: \"Outline\" }"
         " OutlinePillButton { text: \"Standard\"; pillStyle: PillStyles.outlineStandard }"
         " OutlinePillButton { text: \"Compact\"; pillStyle: PillStyles.outlineCompact }"
         " FilledPillButton { text: \"Glow\" }"
         " FilledPillButton { text: \"Standard\"; pillStyle: PillStyles.filledStandard }"
         " FilledPillButton { text: \"Delete\"; pillStyle: PillStyles.filledDestructive }"
         " FilledPillButton { text: \"Disabled\"; enabled: false } } }"},
        {"Icons",
         "Item { Row { x: 20; y: 20; spacing: 12; Repeater { model: [\"mic.fill\", \"calendar\", "
         "\"person.2\","
         " \"chevron.right\", \"checkmark.circle.fill\", \"exclamationmark.triangle.fill\", "
         "\"play.fill\"];"
         " Icon { required property string modelData; symbol: modelData; size: 24 } } } }"},
    };
    for (const Case& c : cases) {
        Scene scene(c.qml, QSize(640, 200));
        ASSERT_NE(scene.root(), nullptr) << c.name;
        const QImage image = scene.screenshot(QString::fromUtf8(c.name));
        ASSERT_FALSE(image.isNull()) << c.name;
        // Something other than the window background was drawn.
        bool drew = false;
        const QRgb background = Palette::paperSunken().rgb();
        for (int y = 0; y < image.height() && !drew; y += 2) {
            for (int x = 0; x < image.width() && !drew; x += 2)
                drew = image.pixel(x, y) != background;
        }
        EXPECT_TRUE(drew) << c.name;
    }
}

// An emoji in a brand-font text (the coach's greeting, a name) is drawn by the colour emoji
// font the brand fonts fall back to: coloured pixels, not the empty box of a missing glyph.
TEST(Components, AnEmojiInBrandTextDrawsInColour) {
    Scene scene(
        "Column { Text { objectName: \"emoji\"; font: BrandFont.sans(40); text: \"\U0001F44B\" }"
        " Text { font: BrandFont.serif(40); text: \"Hi \U0001F98A\" } }",
        QSize(200, 120));
    auto* emoji = scene.find("emoji");
    ASSERT_NE(emoji, nullptr);
    const QImage shot = scene.screenshot("emoji");
    const QRect box =
        emoji->mapRectToScene(QRectF(0, 0, emoji->width(), emoji->height())).toAlignedRect();
    int coloured = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            coloured +=
                shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()).hsvSaturationF() > 0.5;
    EXPECT_GT(coloured, 100)
        << "the emoji shows without colour: is fonts-noto-color-emoji installed?";
}

// A filled pill wider than its label, as the demo panel's full-width "End demo", centres it;
// at its own width the label sits where its padding puts it.
TEST(Components, AWideFilledPillCentresItsLabel) {
    Scene scene(
        "Column { spacing: 10; padding: 10;"
        " FilledPillButton { objectName: \"wide\"; width: 300; symbol: \"stop.fill\"; text: \"End "
        "demo\" }"
        " FilledPillButton { objectName: \"natural\"; text: \"End demo\" } }",
        QSize(320, 120));
    for (const char* name : {"wide", "natural"}) {
        QQuickItem* pill = scene.find(name);
        ASSERT_NE(pill, nullptr);
        QQuickItem* label = tessarine::testing::QmlView::findIn(pill, "pillLabel");
        ASSERT_NE(label, nullptr);
        const QRectF box =
            label->mapRectToItem(pill, QRectF(0, 0, label->width(), label->height()));
        EXPECT_NEAR(box.center().x(), pill->width() / 2, 1) << name;
    }
    scene.screenshot("FilledPillWide");
}

// The plain controls module draws in the Basic style the process sets (Basic's switch is 56 by
// 28; Fusion, Linux's default, draws another).
TEST(Components, TheControlsAreDrawnInTheBasicStyle) {
    Scene scene("Item { Controls.Switch { objectName: \"switch\" } }", QSize(100, 60));
    QQuickItem* control = scene.find("switch");
    ASSERT_NE(control, nullptr);
    auto* indicator = control->property("indicator").value<QQuickItem*>();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->implicitWidth(), 56);
    EXPECT_EQ(indicator->implicitHeight(), 28);
}

TEST(Components, PageContentKeepsALeadingColumnOfAtMost1120) {
    for (auto [window, column] : {std::pair{1400, 1120}, std::pair{600, 600}}) {
        Scene scene(
            "Item { PageContent { objectName: \"page\"; width: parent.width;"
            " Rectangle { objectName: \"content\"; Layout.fillWidth: true; height: 40; color: "
            "Color.sand } } }",
            QSize(window, 300));
        auto* content = scene.find("content");
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->mapToScene(QPointF(0, 0)).x(), 32);
        EXPECT_EQ(content->mapToScene(QPointF(0, 0)).y(), 28);
        EXPECT_EQ(content->width(), column - 64);
    }
}

TEST(Components, HoverRowTakesClicksOverItsWholeWidthAndFollowsTheCardCorners) {
    Scene scene(
        "Item { property int clicks: 0; RowCard { objectName: \"card\"; x: 10; y: 10; width: 400;"
        " HoverRow { objectName: \"row\"; onClicked: parent.parent.parent.clicks++;"
        " Text { text: \"Narrow\" } }"
        " RowDivider {}"
        " HoverRow { objectName: \"last\"; Text { text: \"Last\" } } } }",
        QSize(420, 200));
    auto* row = scene.find("row");
    auto* last = scene.find("last");
    ASSERT_TRUE(row && last);
    // Far right, inside the trailing padding, well away from the narrow label.
    scene.click(row->mapToScene(QPointF(row->width() - 4, row->height() / 2)));
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);
    EXPECT_EQ(row->width(), 400);
    EXPECT_GT(row->property("topCornerRadius").toReal(), 0);
    EXPECT_EQ(row->property("bottomCornerRadius").toReal(), 0);
    EXPECT_GT(last->property("bottomCornerRadius").toReal(), 0);

    const QPoint inside = row->mapToScene(QPointF(row->width() / 2, 6)).toPoint();
    scene.move(QPointF(415, 195));
    EXPECT_EQ(scene.screenshot(QStringLiteral("HoverRow-rest")).pixelColor(inside).rgb(),
              Palette::paperRaised().rgb());
    scene.move(centerOf(row));
    EXPECT_TRUE(row->property("hovering").toBool());
    EXPECT_EQ(scene.screenshot(QStringLiteral("HoverRow-hovered")).pixelColor(inside).rgb(),
              Palette::paperSunken().rgb());
    scene.move(QPointF(415, 195));
    EXPECT_FALSE(row->property("hovering").toBool());
}

// A row is a push button for the left button and Space: one click per press and release over
// it (a double click is one), none when the press leaves it or it is disabled; other buttons
// reach a handler declared in the row and what lies under it.
TEST(Components, HoverRowClicksLikeAButton) {
    Scene scene(
        "Item { id: page; property int clicks: 0; property int middleClicks: 0; property int "
        "rightTaps: 0;"
        " property int offClicks: 0;"
        " MouseArea { anchors.fill: parent; acceptedButtons: Qt.MiddleButton; onClicked: "
        "parent.middleClicks++ }"
        " HoverRow { objectName: \"row\"; x: 10; y: 10; width: 300; onClicked: parent.clicks++;"
        "   Text { text: \"Row\" }"
        "   TapHandler { acceptedButtons: Qt.RightButton; onTapped: page.rightTaps++ } }"
        " HoverRow { objectName: \"off\"; x: 10; y: 100; width: 300; enabled: false; onClicked: "
        "parent.offClicks++;"
        "   Text { text: \"Off\" } } }",
        QSize(320, 200));
    auto* row = scene.find("row");
    auto* off = scene.find("off");
    ASSERT_TRUE(row && off);
    QQuickWindow& window = scene.window();
    const auto count = [&](const char* name) { return scene.root()->property(name).toInt(); };
    const QPoint inside = centerOf(row).toPoint();

    scene.click(centerOf(row));
    EXPECT_EQ(count("clicks"), 1);
    EXPECT_TRUE(row->hasActiveFocus());

    QTest::mouseClick(&window, Qt::RightButton, {}, inside);
    QTest::mouseClick(&window, Qt::MiddleButton, {}, inside);
    EXPECT_EQ(count("clicks"), 1);
    EXPECT_EQ(count("rightTaps"), 1);
    EXPECT_EQ(count("middleClicks"), 1);

    QTest::mouseDClick(&window, Qt::LeftButton, {}, inside);
    EXPECT_EQ(count("clicks"), 2);

    QTest::mousePress(&window, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(row->property("pressed").toBool());
    QTest::mouseMove(&window, QPoint(inside.x(), 150));
    EXPECT_FALSE(row->property("pressed").toBool());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(inside.x(), 150));
    EXPECT_EQ(count("clicks"), 2);

    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(count("clicks"), 2);
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(count("clicks"), 3);

    scene.click(centerOf(off));
    scene.move(centerOf(off));
    EXPECT_EQ(count("offClicks"), 0);
    EXPECT_FALSE(off->property("hovering").toBool());
    EXPECT_TRUE(row->hasActiveFocus());
}

// A row is as wide as its parent unless given a width, as tall as its content and padding, and
// follows both as they change; its content sits inside the padding.
TEST(Components, HoverRowSizesItselfFromItsContentAndPadding) {
    Scene scene(
        "Item { Item { objectName: \"page\"; width: 400;"
        " HoverRow { objectName: \"row\"; Rectangle { objectName: \"box\"; width: 50; height: 20 } "
        "}"
        " HoverRow { objectName: \"set\"; y: 100; width: 120; divider: true; leftPadding: 4;"
        "   Rectangle { width: 10; height: 10 } } } }",
        QSize(520, 200));
    auto* row = scene.find("row");
    auto* box = scene.find("box");
    auto* set = scene.find("set");
    ASSERT_TRUE(row && box && set);
    EXPECT_EQ(row->width(), 400);
    EXPECT_EQ(row->implicitWidth(), 50 + 36);
    EXPECT_EQ(row->height(), 20 + 26);
    EXPECT_EQ(box->mapToItem(row, QPointF(0, 0)), QPointF(18, 13));
    EXPECT_EQ(row->property("availableWidth").toReal(), 364);
    EXPECT_EQ(box->parentItem()->width(), 364);

    scene.find("page")->setWidth(500);
    box->setHeight(40);
    tessarine::testing::spin(10);
    EXPECT_EQ(row->width(), 500);
    EXPECT_EQ(row->height(), 40 + 26);

    EXPECT_EQ(set->width(), 120);
    EXPECT_EQ(set->property("topPadding").toReal(), 14);
    EXPECT_EQ(set->height(), 10 + 27);
    EXPECT_EQ(set->property("availableWidth").toReal(), 120 - 4 - 18);
    set->setProperty("divider", false);
    EXPECT_EQ(set->height(), 10 + 26);
}

// The spinner's eight dots sit on a ring inside its square, the first at the top; the brightest
// steps on round the ring. The dots and the timer exist only while it runs and can be seen.
TEST(Components, SpinnerDotsExistOnlyWhileItRunsAndShowsAndTheBrightestStepsOn) {
    Scene scene(
        "Item { Item { objectName: \"box\";"
        " Spinner { objectName: \"spinner\"; width: 24; height: 24 } } }",
        QSize(100, 100));
    auto* box = scene.find("box");
    auto* spinner = scene.find("spinner");
    ASSERT_TRUE(box && spinner);
    const auto dots = [&] { return spinner->childItems(); };
    ASSERT_EQ(dots().size(), 8);
    // Dots of a sixth of the side on a ring of radius 10: top, right, bottom.
    EXPECT_EQ(dots()[0]->size(), QSizeF(4, 4));
    EXPECT_EQ(dots()[0]->property("radius").toReal(), 2);
    EXPECT_EQ(dots()[0]->position(), QPointF(10, 0));
    EXPECT_EQ(dots()[2]->position(), QPointF(20, 10));
    EXPECT_EQ(dots()[4]->position(), QPointF(10, 20));
    EXPECT_EQ(dots()[0]->property("color").value<QColor>(), Palette::inkSubtle());
    const int step = spinner->property("step").toInt();
    EXPECT_DOUBLE_EQ(dots()[step]->opacity(), 1);
    EXPECT_DOUBLE_EQ(dots()[(step + 1) % 8]->opacity(), 1 - 0.11 * 7);
    QSignalSpy stepped(spinner, SIGNAL(stepChanged()));
    ASSERT_TRUE(stepped.wait(1000));
    const int next = spinner->property("step").toInt();
    EXPECT_EQ(next, (step + 1) % 8);
    EXPECT_DOUBLE_EQ(dots()[next]->opacity(), 1);
    EXPECT_DOUBLE_EQ(dots()[step]->opacity(), 1 - 0.11);

    box->setVisible(false);
    EXPECT_TRUE(dots().isEmpty());
    stepped.clear();
    EXPECT_FALSE(stepped.wait(300)) << "a hidden spinner kept stepping";
    box->setVisible(true);
    EXPECT_EQ(dots().size(), 8);
    spinner->setProperty("running", false);
    EXPECT_TRUE(dots().isEmpty());
    spinner->setProperty("running", true);
    spinner->setSize(QSizeF(48, 48));
    ASSERT_EQ(dots().size(), 8);
    EXPECT_EQ(dots()[0]->size(), QSizeF(8, 8));
    EXPECT_EQ(dots()[0]->position(), QPointF(20, 0));
}

// A glyph drawn from its shared image takes the size and the pixels of a Text of the glyph
// centred both ways in the same box (its own width, the whole pixels of it, or a set box), and a
// round mark those of a Rectangle with half its side as its radius.
TEST(Components, SharedImagePartsDrawAsTheItemsTheyStandFor) {
    using tessarine::design::GlyphPart;
    Scene scene("Item { objectName: \"texts\" }", QSize(200, 100));
    QQuickItem* texts = scene.find("texts");
    ASSERT_TRUE(texts);
    QQmlComponent text(qmlEngine(texts));
    text.setData(
        "import QtQuick\nText { textFormat: Text.PlainText; horizontalAlignment: Text.AlignHCenter;"
        " verticalAlignment: Text.AlignVCenter }",
        QUrl(QStringLiteral("qrc:/test/GlyphText.qml")));
    struct Case {
        const char* symbol;
        int pixelSize;
        bool demiBold;
        qreal width;  // or GlyphPart's natural or whole-pixel width
        qreal height;
    };
    const Case cases[] = {{"chevron.right", 11, true, GlyphPart::wholePixelWidth, -1},
                          {"doc.text", 13, false, GlyphPart::naturalWidth, -1},
                          {"bubble.left", 14, false, 20, 16}};
    QList<std::pair<QQuickItem*, QQuickItem*>> pairs;
    qreal x = 4;
    for (const Case& c : cases) {
        QFont font;
        font.setFamily(tessarine::design::Icons::fontFamily());
        font.setPixelSize(c.pixelSize);
        if (c.demiBold)
            font.setWeight(QFont::DemiBold);
        const QString glyph = tessarine::design::Icons::glyph(QString::fromLatin1(c.symbol));
        auto* made = qobject_cast<QQuickItem*>(text.beginCreate(qmlContext(texts)));
        ASSERT_TRUE(made) << qPrintable(text.errorString());
        made->setParent(texts);
        made->setParentItem(texts);
        made->setProperty("font", font);
        made->setProperty("color", Palette::forest());
        made->setProperty("text", glyph);
        text.completeCreate();
        if (c.width >= 0)
            made->setWidth(c.width);
        if (c.width == GlyphPart::wholePixelWidth)
            made->setWidth(std::ceil(made->implicitWidth()));
        if (c.height >= 0)
            made->setHeight(c.height);
        made->setPosition(QPointF(x, 4));
        auto* part = new GlyphPart(
            texts, GlyphPart::look(glyph, font, Palette::forest(), c.width, c.height));
        part->setParent(texts);
        part->setPosition(QPointF(x, 50));
        EXPECT_EQ(part->size(), made->size()) << c.symbol;
        pairs.append({made, part});
        x += 40;
    }
    // A round mark: a Rectangle of half its side in radius.
    QQmlComponent disc(qmlEngine(texts));
    disc.setData("import QtQuick\nRectangle { width: 32; height: 32; radius: 16 }",
                 QUrl(QStringLiteral("qrc:/test/Disc.qml")));
    auto* rectangle = qobject_cast<QQuickItem*>(disc.create(qmlContext(texts)));
    ASSERT_TRUE(rectangle);
    rectangle->setParent(texts);
    rectangle->setParentItem(texts);
    rectangle->setProperty("color", Palette::forestTint());
    rectangle->setPosition(QPointF(x, 4));
    auto* mark = new tessarine::design::DiscPart(
        texts, tessarine::design::DiscPart::look(Palette::forestTint(), 32));
    mark->setParent(texts);
    mark->setPosition(QPointF(x, 50));
    EXPECT_EQ(mark->size(), rectangle->size());
    pairs.append({rectangle, mark});

    const QImage frame = scene.window().grabWindow();
    for (const auto& [made, part] : pairs) {
        const QRect box(0, 0, int(std::ceil(made->width())) + 2,
                        int(std::ceil(made->height())) + 2);
        const QImage drawn = frame.copy(box.translated(int(made->x()) - 1, int(made->y()) - 1));
        EXPECT_EQ(frame.copy(box.translated(int(part->x()) - 1, int(part->y()) - 1)), drawn)
            << qPrintable(made->property("text").toString()) << made->metaObject()->className();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += drawn.pixel(x, y) != drawn.pixel(0, 0);
        EXPECT_GT(inked, 4) << "nothing was drawn";
    }
}

// Shown to an accessibility tool (which the offscreen platform never starts, so the row is told
// as the tool's coming on tells it), a row is a button named by its text, and the tool's press
// clicks it.
TEST(Components, HoverRowIsAButtonToAccessibilityTools) {
    Scene scene(
        "Item { property int clicks: 0;"
        " Repeater { model: 1; HoverRow { objectName: \"row\"; width: 300; text: \"Open the "
        "meeting\";"
        "   onClicked: parent.clicks++; Text { text: \"Row\" } } } }",
        QSize(320, 200));
    auto* row = qobject_cast<tessarine::design::HoverRow*>(scene.find("row"));
    ASSERT_NE(row, nullptr);
    row->exposeToAccessibility();
    const auto attached = [&](const char* name) {
        return QQmlProperty(row, QString::fromLatin1(name), qmlContext(row));
    };
    EXPECT_EQ(attached("Accessible.role").read().toInt(), int(QAccessible::Button));
    EXPECT_EQ(attached("Accessible.name").read().toString(), QStringLiteral("Open the meeting"));
    QObject* accessible = nullptr;
    for (QObject* child : row->children())
        if (child->inherits("QQuickAccessibleAttached"))
            accessible = child;
    ASSERT_NE(accessible, nullptr);
    QMetaObject::invokeMethod(accessible, "pressAction");
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);
}

// Rows a Repeater makes with the card, and rows it adds later: the first and the last are
// always the ones with rounded corners.
TEST(Components, RowCardRoundsTheCornersOfItsFirstAndLastRowsAsTheyChange) {
    Scene scene(
        "Item { id: page; property int count: 2; RowCard { width: 300;"
        " Repeater { model: page.count;"
        "   HoverRow { objectName: \"row\" + index; Text { text: \"Row \" + index } } } } }",
        QSize(320, 200));
    const auto corners = [&](const char* name) {
        auto* row = scene.find(name);
        EXPECT_NE(row, nullptr) << name;
        return row ? std::pair(row->property("topCornerRadius").toReal() > 0,
                               row->property("bottomCornerRadius").toReal() > 0)
                   : std::pair(false, false);
    };
    EXPECT_EQ(corners("row0"), std::pair(true, false));
    EXPECT_EQ(corners("row1"), std::pair(false, true));
    scene.root()->setProperty("count", 3);
    tessarine::testing::spin(10);
    EXPECT_EQ(corners("row0"), std::pair(true, false));
    EXPECT_EQ(corners("row1"), std::pair(false, false));
    EXPECT_EQ(corners("row2"), std::pair(false, true));
}

// Rows that draw their own divider stay the card's children: the card rounds the first and last,
// a row's hairline sits above its content (a point lower) and stays drawn over its hover fill.
TEST(Components, ARowsOwnDividerKeepsTheCardCornersAndShowsOverTheHoverFill) {
    Scene scene(
        "Item { RowCard { x: 10; y: 10; width: 300;"
        " Repeater { model: 3;"
        "   HoverRow { required property int index; objectName: \"row\" + index; divider: index > "
        "0;"
        "     Text { text: \"Row \" + index } } } } }",
        QSize(320, 220));
    auto* first = scene.find("row0");
    auto* middle = scene.find("row1");
    auto* last = scene.find("row2");
    ASSERT_TRUE(first && middle && last);
    EXPECT_GT(first->property("topCornerRadius").toReal(), 0);
    EXPECT_GT(last->property("bottomCornerRadius").toReal(), 0);
    EXPECT_EQ(middle->height(), first->height() + 1);
    EXPECT_EQ(middle->y(), first->y() + first->height());

    const QPoint line = middle->mapToScene(QPointF(middle->width() / 2, 0)).toPoint();
    const QPoint inside = middle->mapToScene(QPointF(middle->width() / 2, 4)).toPoint();
    EXPECT_EQ(scene.screenshot(QStringLiteral("DividerRow-rest")).pixelColor(line).rgb(),
              Palette::hairline().rgb());
    scene.move(centerOf(middle));
    ASSERT_TRUE(middle->property("hovering").toBool());
    const QImage hovered = scene.screenshot(QStringLiteral("DividerRow-hovered"));
    EXPECT_EQ(hovered.pixelColor(line).rgb(), Palette::hairline().rgb());
    EXPECT_EQ(hovered.pixelColor(inside).rgb(), Palette::paperSunken().rgb());
}

TEST(Components, PageHeaderWrapsLongTitlesAndKeepsTheSpacer) {
    Scene scene(
        "Item { PageHeader { objectName: \"header\"; width: 420;"
        " title: \"A very long page title that goes on and on and on and on and on about many "
        "things\";"
        " OutlinePillButton { text: \"Action\" } } }",
        QSize(440, 200));
    auto* header = scene.find("header");
    ASSERT_NE(header, nullptr);
    auto* title = header->property("titleItem").value<QQuickItem*>();
    auto* spacer = header->property("spacerItem").value<QQuickItem*>();
    ASSERT_TRUE(title && spacer);
    EXPECT_LE(title->property("lineCount").toInt(), 2);
    EXPECT_TRUE(title->property("truncated").toBool());
    EXPECT_GE(spacer->width(), 12);
    scene.screenshot(QStringLiteral("PageHeader-long"));
}

// A short title that would be cut beside its controls keeps its line: the controls go under it,
// and back beside it once the header is wide enough.
TEST(Components, PageHeaderPutsItsControlsUnderATitleTheyWouldCut) {
    Scene scene(
        "Item { ColumnLayout { objectName: \"column\"; width: 380;"
        " PageHeader { objectName: \"header\"; Layout.fillWidth: true; title: \"Practice\";"
        "  OutlinePillButton { objectName: \"first\"; text: \"Browse templates\" }"
        "  OutlinePillButton { objectName: \"second\"; text: \"Custom scenario\" } } } }",
        QSize(720, 200));
    auto* header = scene.find("header");
    auto* first = scene.find("first");
    auto* second = scene.find("second");
    ASSERT_TRUE(header && first && second);
    auto* title = header->property("titleItem").value<QQuickItem*>();
    const auto rect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    EXPECT_FALSE(title->property("truncated").toBool());
    EXPECT_GE(rect(first).top(), rect(title).bottom());
    EXPECT_LE(rect(second).right(), rect(header).right() + 0.5);
    scene.screenshot(QStringLiteral("PageHeader-stacked"));

    // Widened as a page's column is: the header follows it and takes the controls back.
    scene.find("column")->setWidth(700);
    tessarine::testing::spin(30);
    EXPECT_LT(rect(first).top(), rect(title).bottom());
    EXPECT_NEAR(rect(second).right(), rect(header).right(), 1);
    EXPECT_FALSE(title->property("truncated").toBool());
}

// A page column that gets its width after it is built, as a page in the main window does: the
// header's title keeps its whole text on one line, and a card whose rows follow its width is
// laid out.
TEST(Components, APageColumnWidenedAfterItIsBuiltLaysOutItsHeaderAndCard) {
    Scene scene(
        "Item { property real pageWidth: 0; PageContent { objectName: \"page\"; width: "
        "parent.pageWidth;"
        " PageHeader { objectName: \"header\"; Layout.fillWidth: true; title: \"Help & Support\";"
        "   FilledPillButton { text: \"Add job\" } }"
        " RowCard { objectName: \"card\"; Layout.fillWidth: true;"
        "   Repeater { model: 2; delegate: Column { width: parent ? parent.width : 0;"
        "     HoverRow { objectName: \"row\" + index; width: parent.width;"
        "       RowLayout { width: parent.width; Text { Layout.fillWidth: true; text: \"Row \" + "
        "index } } } } } } } }",
        QSize(700, 400));
    scene.root()->setProperty("pageWidth", 640);
    tessarine::testing::spin(30);
    auto* header = scene.find("header");
    auto* card = scene.find("card");
    auto* first = scene.find("row0");
    auto* second = scene.find("row1");
    ASSERT_TRUE(header && card && first && second);
    auto* title = header->property("titleItem").value<QQuickItem*>();
    EXPECT_GE(title->width(), title->implicitWidth());
    EXPECT_FALSE(title->property("truncated").toBool());
    EXPECT_EQ(title->property("lineCount").toInt(), 1)
        << "a title wrapped while the column was narrow unwraps";
    EXPECT_EQ(card->width(), 640 - 64);
    EXPECT_EQ(first->width(), card->width());
    EXPECT_GE(second->mapToScene(QPointF(0, 0)).y(),
              first->mapToScene(QPointF(0, first->height())).y());
    scene.screenshot(QStringLiteral("PageContent-widened"));
}

// The mint glow of a filled pill is its capsule's shadow blurred over 13 points, 10 down: it
// fades smoothly below the pill and past its ends, with no bands. The ready-made styles have
// none.
TEST(Components, AFilledPillsGlowIsBlurred) {
    Scene scene(
        "Item {"
        " FilledPillButton { objectName: \"glow\"; x: 40; y: 20; text: \"Start practice\" }"
        " FilledPillButton { objectName: \"plain\"; x: 40; y: 110; text: \"Save\";"
        "   pillStyle: PillStyles.filledStandard } }",
        QSize(260, 190));
    QQuickItem* pill = scene.find("glow");
    QQuickItem* glow = tessarine::testing::QmlView::findIn(pill, "pillGlow");
    ASSERT_NE(glow, nullptr);
    EXPECT_TRUE(glow->isVisible());
    EXPECT_DOUBLE_EQ(glow->property("blur").toDouble(), 13);
    EXPECT_DOUBLE_EQ(glow->y(), 10);
    EXPECT_FALSE(tessarine::testing::QmlView::findIn(scene.find("plain"), "pillGlow")->isVisible());
    const QImage image = scene.screenshot("FilledPillGlow");
    const QRectF box = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
    const QColor paper = Palette::paperSunken();
    // Below the pill's middle, and to the left of its start level with the glow's middle.
    using tessarine::testing::QmlView;
    const auto below = QmlView::fallOff(image, QPoint(int(box.center().x()), int(box.bottom()) + 1),
                                        QPoint(0, 1), 30, paper);
    EXPECT_TRUE(QmlView::fadesSmoothly(below)) << ::testing::PrintToString(below);
    EXPECT_LE(below.last(), 3) << "gone 30 points down";
    const auto before = QmlView::fallOff(
        image, QPoint(int(box.left()) - 1, int(box.center().y()) + 10), QPoint(-1, 0), 24, paper);
    EXPECT_TRUE(QmlView::fadesSmoothly(before)) << ::testing::PrintToString(before);
}

// Numbers whose digits are to be of equal width. The brand sans's own figures are tabular; the
// brand serif has only proportional ones, so its numbers are laid out digit by digit in cells as
// wide as its widest digit, the text between them kept whole.
TEST(Components, DigitsOfEqualWidth) {
    Scene scene(
        "Column {"
        " Text { objectName: \"serifOnes\"; text: \"111\"; font: BrandFont.serif(32) }"
        " Text { objectName: \"serifEights\"; text: \"808\"; font: BrandFont.serif(32) }"
        " Text { objectName: \"sansOnes\"; text: \"111\"; font: BrandFont.sans(13) }"
        " Text { objectName: \"sansEights\"; text: \"808\"; font: BrandFont.sans(13) }"
        " TabularText { objectName: \"ones\"; text: \"111\"; font: BrandFont.serif(32) }"
        " TabularText { objectName: \"eights\"; text: \"808\"; font: BrandFont.serif(32) }"
        " TabularText { objectName: \"mixed\"; text: \"4 of 60\"; font: BrandFont.serif(26) } }",
        QSize(300, 300));
    const auto widthOf = [&](const char* name) { return scene.find(name)->implicitWidth(); };
    EXPECT_LT(widthOf("serifOnes") + 10, widthOf("serifEights")) << "the serif's own figures";
    EXPECT_DOUBLE_EQ(widthOf("sansOnes"), widthOf("sansEights"));
    EXPECT_DOUBLE_EQ(widthOf("ones"), widthOf("eights"));
    EXPECT_GE(widthOf("ones"), widthOf("serifEights") - 1)
        << "every cell as wide as the widest digit";
    // Between the digits, the text stands as one run.
    QStringList parts;
    for (QQuickItem* part : scene.find("mixed")->childItems())
        if (part->property("text").isValid())
            parts << part->property("text").toString();
    EXPECT_EQ(parts, (QStringList{"4", " of ", "6", "0"}));
    scene.screenshot("TabularText");
}

TEST(Components, PillsPressDimAndHitOnlyTheCapsule) {
    Scene scene(
        "Item { property int clicks: 0;"
        " OutlinePillButton { objectName: \"outline\"; x: 20; y: 20; text: \"Go\";"
        "   pillStyle: PillStyles.makeOutline(32, 14, 13, Font.DemiBold, Color.forest, Color.mint);"
        "   onClicked: parent.clicks++ }"
        " FilledPillButton { objectName: \"short\"; x: 20; y: 80; text: \"Go\" }"
        " FilledPillButton { objectName: \"long\"; x: 20; y: 130; text: \"Go somewhere much "
        "further\" }"
        " FilledPillButton { objectName: \"off\"; x: 300; y: 80; text: \"Off\"; enabled: false } }",
        QSize(500, 200));
    auto* outline = scene.find("outline");
    ASSERT_NE(outline, nullptr);
    EXPECT_EQ(outline->height(), 32);

    // The frame's corner is outside the capsule: no click.
    scene.click(outline->mapToScene(QPointF(1, 1)));
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 0);
    scene.click(centerOf(outline));
    EXPECT_EQ(scene.root()->property("clicks").toInt(), 1);

    // Held down: ink text and strong border; released: the custom colours again.
    const QPoint c = centerOf(outline).toPoint();
    QTest::mousePress(&scene.window(), Qt::LeftButton, {}, c);
    const QImage pressed = scene.screenshot(QStringLiteral("OutlinePill-pressed"));
    QTest::mouseRelease(&scene.window(), Qt::LeftButton, {}, c);
    const QImage released = scene.screenshot(QStringLiteral("OutlinePill-released"));
    const QPointF top = outline->mapToScene(QPointF(outline->width() / 2, 0));
    const QPoint borderPixel(int(top.x()), int(top.y()));
    EXPECT_EQ(pressed.pixelColor(borderPixel).rgb(), Palette::hairlineStrong().rgb());
    EXPECT_EQ(released.pixelColor(borderPixel).rgb(), Palette::mint().rgb());

    auto* shortPill = scene.find("short");
    auto* longPill = scene.find("long");
    EXPECT_GT(longPill->width(), shortPill->width());
    EXPECT_EQ(longPill->height(), shortPill->height());
    EXPECT_DOUBLE_EQ(scene.find("off")->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(shortPill->opacity(), 1.0);
}

TEST(Components, TagPillTextFieldAndEmptyStateSizes) {
    Scene scene(
        "Item { TagPill { objectName: \"tag\"; text: \"Interview\" }"
        " BrandTextField { objectName: \"field\"; y: 40; width: 200 }"
        " BrandTextField { objectName: \"tall\"; y: 90; width: 200; minimumHeight: 20; font: "
        "BrandFont.sans(40) }"
        " Item { y: 160; width: 900; height: 300; PageEmptyState { objectName: \"empty\"; title: "
        "\"Nothing\";"
        "   message: \"A long message that must wrap inside four hundred and twenty points and "
        "stay centred in the page.\" } } }",
        QSize(900, 460));
    auto* tag = scene.find("tag");
    EXPECT_EQ(tag->height(), 24);
    EXPECT_EQ(tag->property("foreground").value<QColor>(), Palette::forest());
    EXPECT_EQ(tag->property("background").value<QColor>(), Palette::forestTint());
    EXPECT_EQ(scene.find("field")->height(), 36);
    EXPECT_GT(scene.find("tall")->height(), 36);  // the minimum is only a minimum
    auto* empty = scene.find("empty");
    auto* message = empty->property("messageItem").value<QQuickItem*>();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->width(), 420);
    EXPECT_GT(message->property("lineCount").toInt(), 1);
    EXPECT_NEAR(message->mapToScene(QPointF(message->width() / 2, 0)).x(), 450, 1);
    scene.screenshot(QStringLiteral("Sizes"));
}
