// The peer of the application's whole-process launch: the same Qt build showing an empty QML
// window of the main window's size (1240x780, as MainWindow.qml opens), so both sides fill as
// many pixels in their first frame; it ends after that frame as the application does under
// TESSARINE_QUIT_AFTER_FIRST_FRAME. With EMPTY_WINDOW_STAYS set it stays, for its memory to be
// read.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { visible: true; width: 1240; height: 780 }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    if (!qEnvironmentVariableIsSet("EMPTY_WINDOW_STAYS"))
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [] {
                // As the application announces its first frame.
                std::printf("[Launch] first frame drawn\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    return app.exec();
}
