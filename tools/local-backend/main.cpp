// tessarine-local-backend: the loopback stand-in of the hosted backend, for local runs.
// Prints the environment settings that point the application at it (ended by an empty line),
// then serves until it is stopped. Every address it prints holds the secret that each request
// must carry: the one in TESSARINE_LOCAL_BACKEND_SECRET (the application makes one per start),
// else one of its own. The secret never goes on a command line, which every account can read.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include "AnalysisFunctions.h"
#include "AppcastFeed.h"
#include "CalendarFunctions.h"
#include "ChatFunctions.h"
#include "EmbedPlayerPage.h"
#include "Feedback360Functions.h"
#include "LiveFunctions.h"
#include "LocalBackend.h"
#include "NotesFunctions.h"
#include "OnboardingFunctions.h"
#include "PracticeFunctions.h"
#include "RecordingFunctions.h"
#include "VoiceFunctions.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-local-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in of the Tessarine backend on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption dataOption(
        QStringLiteral("data-dir"), QStringLiteral("Folder for the database and public storage."),
        QStringLiteral("folder"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/tessarine-local-backend"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "tessarine-local-backend: bad port\n");
        return 2;
    }
    tessarine::localbackend::Options options;
    options.port = quint16(port);
    options.dataDir = parser.value(dataOption);
    options.secret = qEnvironmentVariable("TESSARINE_LOCAL_BACKEND_SECRET");
    if (options.secret.isEmpty()) {
        QByteArray raw(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        options.secret = QString::fromLatin1(
            raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    static const QRegularExpression secretPattern(QStringLiteral("^[A-Za-z0-9_-]{32,128}$"));
    if (!secretPattern.match(options.secret).hasMatch()) {
        std::fprintf(stderr,
                     "tessarine-local-backend: TESSARINE_LOCAL_BACKEND_SECRET must be 32 to 128 "
                     "letters, digits, '-' or '_'\n");
        return 2;
    }
    tessarine::localbackend::LocalBackend backend(options);
    tessarine::localbackend::CalendarFunctions calendar(backend);
    tessarine::localbackend::ChatFunctions chat(backend);
    tessarine::localbackend::RecordingFunctions recording(backend);
    recording.localRun = true;
    tessarine::localbackend::AnalysisFunctions analysis(backend);
    analysis.finishAtOnce = true;
    analysis.turnsFromTranscript = true;
    analysis.localRun = true;
    tessarine::localbackend::VoiceFunctions voice(backend);
    voice.finishAtOnce = true;
    tessarine::localbackend::PracticeFunctions practice(backend);
    tessarine::localbackend::OnboardingFunctions onboarding(backend);
    tessarine::localbackend::Feedback360Functions feedback360(backend);
    tessarine::localbackend::LiveFunctions live(backend);
    tessarine::localbackend::TokenServer tokens(backend);
    tessarine::localbackend::AppcastFeed appcast(backend);
    tessarine::localbackend::EmbedPlayerPage embedPlayer(backend);
    // The loopback room a local run starts beside the backend (scripts/run-app).
    if (const QString room = qEnvironmentVariable("TESSARINE_LOCAL_ROOM_URL"); !room.isEmpty())
        tokens.roomUrl = room;
    // The notes application's API, with a few seeded notes; any non-empty key is accepted.
    tessarine::localbackend::NotesServer notes;
    notes.notes = tessarine::localbackend::NotesServer::seedNotes();
    notes.tooLargeWithTranscript = {QStringLiteral("not_local_long")};
    // The application's one-time links for the browser, one "open TICKET TARGET" line each on
    // standard input: a pipe that only the application holds.
    // A terminal's input is left as it is.
    const bool piped = !::isatty(STDIN_FILENO);
    if (piped)
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QByteArray input;
    QSocketNotifier inputReady(STDIN_FILENO, QSocketNotifier::Read);
    inputReady.setEnabled(piped);
    auto readTickets = [&] {
        if (!inputReady.isEnabled())
            return;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                if (got == 0)
                    inputReady.setEnabled(false);
                break;
            }
            input.append(chunk, got);
        }
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = input.left(end).trimmed().split(' ');
            input.remove(0, end + 1);
            if (words.size() != 3 || words[0] != "open" ||
                !backend.addBrowserTicket(QString::fromLatin1(words[1]),
                                          QString::fromLatin1(words[2]))) {
                std::fprintf(stderr, "tessarine-local-backend: ignored a malformed link request\n");
            }
        }
        if (input.size() > 64 * 1024)
            input.clear();
    };
    QObject::connect(&inputReady, &QSocketNotifier::activated, &app, readTickets);
    backend.beforeTicketLookup = readTickets;
    if (!backend.listen()) {
        std::fprintf(stderr, "tessarine-local-backend: cannot listen on port %u\n", port);
        return 1;
    }
    if (!tokens.listen()) {
        std::fprintf(stderr, "tessarine-local-backend: cannot start the practice token server\n");
        return 1;
    }
    std::printf(
        "TESSARINE_BACKEND_URL=%s\nTESSARINE_BACKEND_ANON_KEY=%s\nTESSARINE_PRACTICE_TOKEN_URL=%"
        "s\n",
        backend.url().toString().toUtf8().constData(), backend.anonKey().toUtf8().constData(),
        tokens.url().toString().toUtf8().constData());
    // Below the secret: the feed's path is taken relative to the backend's address.
    std::printf(
        "TESSARINE_UPDATE_FEED_URL=%s\n",
        backend.url()
            .resolved(QUrl(QString::fromUtf16(tessarine::localbackend::AppcastFeed::path).mid(1)))
            .toString()
            .toUtf8()
            .constData());
    std::printf("TESSARINE_VIDEO_EMBED_URL=%s\n", backend.url().toString().toUtf8().constData());
    if (notes.listen())
        std::printf("TESSARINE_GRANOLA_API_URL=%s\n", notes.url().toString().toUtf8().constData());
    std::printf("\n");
    std::fflush(stdout);
    return app.exec();
}
