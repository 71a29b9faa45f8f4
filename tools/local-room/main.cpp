// tessarine-local-room: the loopback room of practice calls, for local runs and for tests that
// kill the server. Prints the room's address, then serves until it is stopped. Tokens are checked
// with the secret in TESSARINE_ROOM_API_SECRET, which the local backend's token server signs with.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "LocalRoom.h"
#include "RoomAccessToken.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-local-room"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A loopback room with a practice agent on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption echo(QStringLiteral("echo"),
                                  QStringLiteral("The agent plays back what it hears."));
    const QCommandLineOption absent(QStringLiteral("no-agent"),
                                    QStringLiteral("The agent never comes."));
    parser.addOptions({port, echo, absent});
    parser.process(app);
    bool ok = false;
    const uint value = parser.value(port).toUInt(&ok);
    if (!ok || value > 65535) {
        std::fprintf(stderr, "tessarine-local-room: bad port\n");
        return 2;
    }
    tessarine::localroom::LocalRoom room(tessarine::localroom::roomSecretSetting());
    room.agent.echo = parser.isSet(echo);
    room.agent.present = !parser.isSet(absent);
    if (!room.listen(quint16(value))) {
        std::fprintf(stderr, "tessarine-local-room: cannot listen on port %u\n", value);
        return 1;
    }
    std::printf("TESSARINE_LOCAL_ROOM_URL=%s\n", room.url().toString().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
