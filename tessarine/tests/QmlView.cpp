#include "QmlView.h"

#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"

namespace tessarine::testing {

namespace {

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, name, out);
}

}  // namespace

QmlView::QmlView(const Source& source, QSize size, std::optional<QColor> background) {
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
        delete object;
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_.resize(size);
    if (background)
        window_.setColor(*background);
    root_->setParentItem(window_.contentItem());
    root_->setSize(size);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
}

QmlView::~QmlView() {
    delete root_;
}

QQuickItem* QmlView::findIn(QQuickItem* item, const QString& name) {
    QList<QQuickItem*> out;
    if (item)
        collect(item, name, out);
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
    ASSERT_NE(item, nullptr);
    click(centerOf(item));
    spin(settleMs);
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
    editor->forceActiveFocus();
    for (const QChar c : text)
        QTest::keyClick(&window_, c.toLatin1());
    spin(20);
}

QImage QmlView::screenshot(const QString& area, const QString& name) {
    spin(40);
    const QImage image = window_.grabWindow();
    image.save(outputDir(area) + u'/' + name + QStringLiteral(".png"));
    return image;
}

}  // namespace tessarine::testing
