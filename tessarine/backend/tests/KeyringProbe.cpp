// Keeps or reads one session item through the application's own keyring path, on whichever
// session bus its environment names: `keyring_probe save SERVICE KEY VALUE` or `keyring_probe
// load SERVICE KEY`, which prints "found:VALUE" or "none".
#include <QCoreApplication>

#include <cstdio>

#include "backend/SessionStorage.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const tessarine::SessionStorage storage(args.at(2), args.at(3));
    int status = 1;
    [](const tessarine::SessionStorage& storage, QStringList args, int& status) -> QCoro::Task<> {
        if (args.at(1) == u"save") {
            status = co_await storage.save(args.value(4)) ? 0 : 1;
        } else {
            const std::optional<QString> value = co_await storage.load();
            std::printf("%s\n", value ? qPrintable(QStringLiteral("found:") + *value) : "none");
            status = 0;
        }
        QCoreApplication::quit();
    }(storage, args, status);
    app.exec();
    return status;
}
