// tessarine-local-hub: the loopback model hub of local runs. Generates the recogniser's v3 model
// set, the voice-activity model and the streaming and file recognisers' sets, prints the hub's base
// URL (the application's REGISTRY_URL), then serves until SIGTERM or SIGINT and removes its files.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "LocalHub.h"

namespace {

// Written to by the signal handler, read by main: whichever thread the signal lands on, main
// wakes and returns, and the hub's folder goes with it.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: tessarine-local-hub [--pad-megabytes N] [--upstream URL]\n"
                 "A loopback model hub with generated models on 127.0.0.1.\n\n"
                 "  --pad-megabytes N  add an N-megabyte file to the encoder's folder\n"
                 "  --upstream URL     a hub with the publishers' checkpoints: the recogniser's\n"
                 "                     and voice-activity sets are not generated, and whatever\n"
                 "                     the local hub does not hold is fetched from there\n"
                 "  -h, --help         show this help\n");
}

}  // namespace

int main(int argc, char** argv) {
    tessarine::localhub::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            usage(stdout);
            return 0;
        }
        if (argument == "--pad-megabytes" && i + 1 < argc) {
            char* end = nullptr;
            const long long value = std::strtoll(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || value < 0 || value > (1 << 20)) {
                std::fprintf(stderr, "tessarine-local-hub: bad megabyte count\n");
                return 2;
            }
            options.padMegabytes = value;
            continue;
        }
        if (argument == "--upstream" && i + 1 < argc) {
            options.upstream = argv[++i];
            if (!options.upstream.starts_with("https://") &&
                !options.upstream.starts_with("http://")) {
                std::fprintf(stderr, "tessarine-local-hub: the upstream is not an http(s) URL\n");
                return 2;
            }
            continue;
        }
        usage(stderr);
        return 2;
    }

    std::unique_ptr<tessarine::localhub::LocalHub> hub;
    try {
        hub = tessarine::localhub::LocalHub::start(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessarine-local-hub: cannot start: %s\n", e.what());
        return 1;
    }
    if (::pipe(stopPipe) != 0) {
        std::perror("tessarine-local-hub: pipe");
        return 1;
    }
    // Installed once the models are written: LibTorch's start-up puts the default actions of
    // these signals back.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("%s\n", hub->baseUrl().c_str());
    std::fflush(stdout);
    char byte = 0;
    while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
}
