#include "ShellFixture.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "TinyModels.hpp"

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

// The generated recogniser reads a level of n / 100 held over its 80 ms frames as token n, and
// a frame that its grid lays across a step between two levels as a level in between. So the
// levels step down one at a time and end at the lowest: wherever the grid falls, a frame across
// a step reads as one of that step's two levels, the drop to silence at the end reads as nothing,
// and only the first rise from silence can read as a stray piece, a short word of its own before
// "hello". A signal whose last level stood higher would cross the other pieces on its way down,
// and "llo" would stick to "world".
float helloWorldLevel(double t) {
    const double start = 0.5, step = 0.6;
    if (t < start || t >= start + 4 * step)
        return 0.0f;
    return float(4 - int((t - start) / step)) / 100.0f;
}

void writeHelloWorldModels(const QString& modelsRoot) {
    auto options = murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3");
    options.vocabulary = {{4, "\u2581he"}, {3, "llo"}, {2, "\u2581wor"}, {1, "ld"}};
    murmeltide::testing::writeTdtModelSet(modelsRoot.toStdString(), options);
}

}  // namespace tessarine::testing
