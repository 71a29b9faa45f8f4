/*
 * Loads one QML component into a window, finds items in it by object name, sends them mouse, wheel
 * and key events, and judges the result by geometry or by pixels. The constructor ties the root
 * item to the window and waits until that is exposed; lookups then start at this root and input
 * goes to the window. The layout checks compare rectangles in scene coordinates, so items from
 * different parents can be measured against each other. They return lists of texts describing what
 * is wrong, where an empty list means nothing was found. The pixel checks work on images, such as
 * the one the screenshot method returns.
 */
#include "QmlView.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"

namespace tessarine::testing {

namespace {

// Walks the visual tree depth first and adds a parent before its children, so the first match is
// the outermost one on the earliest branch that has any.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, name, out);
}

// Climbs the meta-object chain because a component written in QML has a class name of its own; the
// Qt type it builds on appears only among its superclasses.
bool isA(const QQuickItem* item, const char* qtClass) {
    for (const QMetaObject* meta = item->metaObject(); meta; meta = meta->superClass())
        if (qstrcmp(meta->className(), qtClass) == 0)
            return true;
    return false;
}

bool isText(const QQuickItem* item) {
    return isA(item, "QQuickText") || isA(item, "QQuickTextEdit");
}

// A Flickable whose content is wider than itself lets the user reach what lies past its edges
// (flickableDirection: 0 automatic, 1 horizontal, 3 both).
bool scrollsSideways(const QQuickItem* item) {
    if (!isA(item, "QQuickFlickable"))
        return false;
    // Vertical-only flicking is 2, whose lowest bit is clear, so it does not count as sideways.
    const int direction = item->property("flickableDirection").toInt();
    return item->property("contentWidth").toDouble() > item->width() + 0.5 &&
           (direction == 0 || (direction & 1));
}

// The limits are passed by value: a clipping item narrows them for itself and its descendants, and
// its siblings still get the wider ones.
void collectCutOff(QQuickItem* item, double left, double right, QStringList& out) {
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // The limits can only shrink. With 0..400 from above and a clipping item at 50..300, texts
    // inside must fit 50..300; a clipping item at 50..500 leaves 50..400.
    if (item->clip() && !scrollsSideways(item)) {
        left = std::max(left, own.left());
        right = std::min(right, own.right());
    }
    // A text the screen cuts at its container's edge on purpose says so with `cutAtEdge`.
    if (isText(item) && !item->property("text").toString().trimmed().isEmpty() &&
        !item->property("cutAtEdge").toBool()) {
        // The drawn text, which a text without wrapping or eliding lays out past its own width.
        const QRectF drawn = item->mapRectToScene(item->boundingRect());
        if (drawn.width() > 0 && (drawn.left() < left - 0.5 || drawn.right() > right + 0.5))
            out << QStringLiteral("%1 '%2' %3..%4 beyond %5..%6")
                       .arg(item->objectName(), item->property("text").toString().left(40))
                       .arg(drawn.left(), 0, 'f', 1)
                       .arg(drawn.right(), 0, 'f', 1)
                       .arg(left, 0, 'f', 1)
                       .arg(right, 0, 'f', 1);
    }
    // What lies past the edge here can be scrolled into view, so the content is not searched.
    if (scrollsSideways(item))
        return;
    for (QQuickItem* child : item->childItems())
        collectCutOff(child, left, right, out);
}

}  // namespace

// Gives one number per pixel: the sum of the red, green and blue distances from the background,
// from 0 to 765. The list is shorter than asked when the walk leaves the image.
QList<int> QmlView::fallOff(const QImage& image, QPoint from, QPoint step, int length,
                            QColor background) {
    QList<int> out;
    for (QPoint p = from; out.size() < length && image.rect().contains(p); p += step) {
        const QColor c = image.pixelColor(p);
        out.append(std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue()));
    }
    return out;
}

bool QmlView::fadesSmoothly(const QList<int>& fall) {
    if (fall.size() < 2 || fall.first() < 8)
        return false;
    const int whole = fall.first() - fall.last();
    int steepest = 0;
    for (qsizetype i = 1; i < fall.size(); ++i)
        steepest = std::max(steepest, std::abs(fall[i] - fall[i - 1]));
    // No single step may exceed a fifth of the whole fall. The run 40, 32, 24, 16, 8, 0 passes, as
    // 8 * 5 is 40; 40, 20, 0 fails, as 20 * 5 is 100. A list that ends no lower than it began
    // fails too.
    return whole > 0 && steepest * 5 <= whole;
}

double QmlView::differingShare(const QImage& shot, QQuickItem* item, const QImage& expected) {
    const QPoint origin = item->mapToScene(QPointF(0, 0)).toPoint();
    const QImage wanted = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = shot.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int differing = 0;
    for (int y = 0; y < wanted.height(); ++y) {
        for (int x = 0; x < wanted.width(); ++x) {
            const QColor w = wanted.pixelColor(x, y);
            // Partly transparent pixels are blended with whatever lies beneath, so only fully
            // opaque ones have a known colour to compare.
            if (w.alpha() < 255)
                continue;
            ++opaque;
            // Scene coordinates serve as pixel positions, which presumes a shot with one pixel per
            // scene unit.
            const QPoint at = origin + QPoint(x, y);
            if (!drawn.rect().contains(at)) {
                ++differing;
                continue;
            }
            const QColor d = drawn.pixelColor(at);
            if (std::max({std::abs(d.red() - w.red()), std::abs(d.green() - w.green()),
                          std::abs(d.blue() - w.blue())}) > 48)
                ++differing;
        }
    }
    // An expected image without opaque pixels counts as wholly different, so a blank picture
    // cannot pass as a match.
    return opaque ? double(differing) / opaque : 1.0;
}

QStringList QmlView::cutOffTexts(QQuickItem* area) {
    QStringList out;
    if (!area)
        return out;
    const QRectF bounds = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    collectCutOff(area, bounds.left(), bounds.right(), out);
    return out;
}

QStringList QmlView::offTheLine(QQuickItem* row, const QList<QQuickItem*>& items, qreal spacing) {
    // Returns a message instead of an empty list, which would read as a well-laid row. The code
    // below relies on this check when it takes the last item.
    if (!row || items.isEmpty() || items.contains(nullptr))
        return {QStringLiteral("a row or an item of it is missing")};
    const auto rect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF line = rect(row);
    QStringList out;
    const auto fault = [&](qsizetype i, const QString& what, qreal value) {
        out.append(QStringLiteral("item %1 (%2): %3 %4")
                       .arg(i)
                       .arg(items[i]->objectName(), what)
                       .arg(value));
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QRectF r = rect(items[i]);
        if (std::abs(r.center().y() - line.center().y()) > 1)
            fault(i, QStringLiteral("off the middle by"), r.center().y() - line.center().y());
        if (r.right() > line.right() + 0.5)
            fault(i, QStringLiteral("past the end by"), r.right() - line.right());
        // Each place is reckoned from where the previous item really ends, so one shifted item is
        // not reported again for all that follow. With a spacing of 8 and a previous item ending
        // at 100, the next must start at 108, give or take 1.
        const qreal start = i == 0 ? line.left() : rect(items[i - 1]).right() + spacing;
        if (std::abs(r.left() - start) > 1)
            fault(i, QStringLiteral("starts off its place by"), r.left() - start);
    }
    if (std::abs(rect(items.last()).right() - line.right()) > 0.5)
        fault(items.size() - 1, QStringLiteral("ends short of the row's end by"),
              line.right() - rect(items.last()).right());
    return out;
}

QmlView::QmlView(const Source& source, QSize size, std::optional<QColor> background) {
    // The static initialiser runs once per process, however many views are made.
    static const bool fonts = [] {
        design::BrandFonts::registerFonts();
        design::Icons::registerFont();
        return true;
    }();
    (void)fonts;
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine_);
    if (source.data.isEmpty())
        component.loadUrl(source.url);
    else
        component.setData(source.data, source.url);
    if (!component.isReady()) {  // creating from a broken component crashes Qt 6.4
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    QObject* object = component.createWithInitialProperties(source.properties);
    root_ = qobject_cast<QQuickItem*>(object);
    if (!root_) {
        // The cast gives null for an object that is not an item; nothing else holds that object,
        // so it is deleted here.
        delete object;
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_.resize(size);
    if (background)
        window_.setColor(*background);
    // This sets the visual parent only, not the owner, hence the delete in the destructor.
    root_->setParentItem(window_.contentItem());
    root_->setSize(size);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
}

QmlView::~QmlView() {
    // Runs before the members are destroyed, so the engine and the window still exist while the
    // item goes.
    delete root_;
}

QQuickItem* QmlView::findIn(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> out;
    if (item)
        collect(item, name, out);
    // A missing name fails the test here but does not stop it, so callers still have to deal with
    // the null returned.
    EXPECT_FALSE(out.isEmpty()) << name.toStdString();
    return out.isEmpty() ? nullptr : out.first();
}

QQuickItem* QmlView::find(const QString& name) const {
    return findIn(root_, name);
}

QList<QQuickItem*> QmlView::shown(const QString& name) const {
    QList<QQuickItem*> all, out;
    if (root_)
        collect(root_, name, all);
    // Visibility includes that of the ancestors: an item in a hidden parent is left out. Unlike
    // the single lookup, finding none is not a failure.
    for (auto* item : all)
        if (item->isVisible())
            out.append(item);
    return out;
}

QPointF QmlView::centerOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void QmlView::click(QPointF scenePoint) {
    QTest::mouseClick(&window_, Qt::LeftButton, {}, scenePoint.toPoint());
}

void QmlView::click(QQuickItem* item, int settleMs) {
    // The assertion leaves only this method; the calling test carries on with the failure
    // recorded.
    ASSERT_NE(item, nullptr);
    click(centerOf(item));
    spin(settleMs);
}

void QmlView::turnWheel(QQuickItem* item, int delta) {
    ASSERT_NE(item, nullptr);
    const QPoint at = centerOf(item).toPoint();
    QWheelEvent wheel(at, window_.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Later than the clicks before it, as a real wheel turn would be: Qt Quick drops a wheel
    // event stamped before the last mouse event.
    QTest::lastMouseTimestamp += 100;
    wheel.setTimestamp(QTest::lastMouseTimestamp);
    QGuiApplication::sendEvent(&window_, &wheel);
}

bool QmlView::waitUntilStill(QQuickItem* item, int timeoutMs) {
    if (!item)
        return false;
    QPointF last = centerOf(item);
    int still = 0;
    return waitFor(
        [&] {
            spin(20);
            const QPointF now = centerOf(item);
            // Any movement restarts the count, so the item must keep its centre for three readings
            // in a row, each taken after a 20 ms spin. An animation that has not begun by then is
            // taken for stillness.
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        timeoutMs);
}

void QmlView::move(QPointF scenePoint) {
    QTest::mouseMove(&window_, scenePoint.toPoint());
}

void QmlView::type(QQuickItem* editor, const QString& text) {
    // Keys are sent to the window, which hands them to the item with active focus, so focus has to
    // come first.
    editor->forceActiveFocus();
    for (const QChar c : text)
        QTest::keyClick(&window_, c.toLatin1());
    spin(20);
}

QImage QmlView::screenshot(const QString& area, const QString& name) {
    // Lets pending bindings and animations advance before the window is grabbed.
    spin(40);
    const QImage image = window_.grabWindow();
    image.save(outputDir(area) + u'/' + name + QStringLiteral(".png"));
    return image;
}

}  // namespace tessarine::testing
