#include "ShellFixture.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace tessarine::testing {

QQuickWindow* ShellTest::loadMainWindow(QQmlApplicationEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/MainWindow.qml")));
    if (engine.rootObjects().size() != 1) {
        ADD_FAILURE() << "MainWindow.qml gave " << engine.rootObjects().size() << " root objects";
        return nullptr;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    if (!window)
        ADD_FAILURE() << "MainWindow.qml's root is no window";
    return window;
}

QObject* ShellTest::routedScreen(const QObject* root) {
    const auto* content = root->objectName() == u"rootContent"
                              ? root
                              : root->findChild<QObject*>(QStringLiteral("rootContent"));
    // The screen on show: one that is still being made in the background is no screen yet.
    return content ? content->property("shownScreen").value<QObject*>() : nullptr;
}

}  // namespace tessarine::testing
