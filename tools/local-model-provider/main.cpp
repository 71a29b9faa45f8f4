// tessarine-local-model-provider: the loopback stand-in of the language-model providers, for
// local runs. Prints the environment settings that point the application's five provider hosts
// at it, and the address to type for a custom server, then serves until it is stopped.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "LocalModelProvider.h"

// Exits with 2 for a bad port and 1 when listening fails; otherwise it returns what the event loop
// returns.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessarine-local-model-provider"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A loopback stand-in of the language-model providers (chat completions and messages) on "
        "127.0.0.1. It accepts any key and keeps none."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"), QStringLiteral("Do not list the calls on standard error."));
    parser.addOption(portOption);
    parser.addOption(quietOption);
    // Handles --help and unknown options itself by ending the process, so the code below sees
    // valid options.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range is tested before the cast to quint16, which would turn 65536 into 0 and so ask for
    // any free port.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "tessarine-local-model-provider: bad port\n");
        return 2;
    }
    tessarine::localprovider::LocalModelProvider provider(
        {.port = quint16(port), .logCalls = !parser.isSet(quietOption)});
    if (!provider.listen()) {
        std::fprintf(stderr, "tessarine-local-model-provider: cannot listen on port %u\n", port);
        return 1;
    }
    // Read after listen has succeeded, because with port 0 the real port is not known before.
    const QByteArray host = provider.url().toString().toUtf8();
    for (const char* variable :
         {"TESSARINE_ANTHROPIC_API_URL", "TESSARINE_OPENAI_API_URL", "TESSARINE_GEMINI_API_URL",
          "TESSARINE_GROK_API_URL", "TESSARINE_OPENROUTER_API_URL"})
        std::printf("%s=%s\n", variable, host.constData());
    std::printf("TESSARINE_LOCAL_MODEL_PROVIDER_CUSTOM_URL=%s\n",
                provider.customServerURL().toString().toUtf8().constData());
    // Output to a pipe or file is buffered in blocks, and exec does not return while serving, so
    // without the flush a script waiting for these lines could wait for good.
    std::fflush(stdout);
    return app.exec();
}
