/*
 * Builds Qt Quick items from small QML sources for C++ items. makePart takes the component from a
 * cache kept as a named child of the engine, begins the item, gives it its owner and visual
 * parent, runs the caller's setter and only then completes it.
 */
#include "design/ItemParts.h"

#include <QHash>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

namespace tessarine::design {

namespace {

// The components of one engine, its child: they go with it.
class PartComponents : public QObject {
public:
    using QObject::QObject;
    QHash<QByteArray, QQmlComponent*> bySource;
};

const QString componentsName = QStringLiteral("tessarine.design.PartComponents");

QQmlComponent& componentFor(QQmlEngine& engine, const QByteArray& source) {
    // The cast relies on no other direct child of the engine bearing this name.
    auto* all = static_cast<PartComponents*>(
        engine.findChild<QObject*>(componentsName, Qt::FindDirectChildrenOnly));
    if (!all) {
        all = new PartComponents(&engine);
        all->setObjectName(componentsName);
    }
    // A new source adds its null entry here, so size() below already counts it: the first
    // component gets ItemPart1.qml, the second ItemPart2.qml.
    QQmlComponent*& component = all->bySource[source];
    if (!component) {
        component = new QQmlComponent(&engine, all);
        component->setData(source,
                           QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/design/ItemPart%1.qml")
                                    .arg(all->bySource.size())));
    }
    return *component;
}

}  // namespace

QQuickItem* makePart(QQuickItem& owner, QQuickItem* parent, const QByteArray& source,
                     const std::function<void(QQuickItem*)>& set) {
    QQmlEngine* engine = qmlEngine(&owner);
    if (!engine)
        return nullptr;
    QQmlComponent& component = componentFor(*engine, source);
    QQmlContext* context = qmlContext(&owner) ? qmlContext(&owner) : engine->rootContext();
    QObject* made = component.beginCreate(context);
    auto* item = qobject_cast<QQuickItem*>(made);
    if (!item) {
        qWarning("A part could not be made: %s", qPrintable(component.errorString()));
        // A begun creation is completed even when the object is no item and is deleted next.
        if (made)
            component.completeCreate();
        delete made;
        return nullptr;
    }
    item->setParent(&owner);
    item->setParentItem(parent);
    if (set)
        set(item);
    component.completeCreate();
    return item;
}

}  // namespace tessarine::design
