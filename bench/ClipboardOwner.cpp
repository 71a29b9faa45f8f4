// Holds a text on the display's clipboard for as long as it runs, as the application a person
// copied from would: `clipboard_owner FILE` puts the file's UTF-8 text there and prints "ready".
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QFile file(app.arguments().value(1));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
