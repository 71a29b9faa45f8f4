// murmeltide-cli: the speech library's families on files, one subcommand each.
//
//   murmeltide-cli COMMAND [OPTIONS] ...     murmeltide-cli COMMAND --help
//
// Models come from the model hub (REGISTRY_URL) at first use and are cached in the models folder
// (--models DIR); --offline makes no hub request. A failure prints "murmeltide-cli: " and the
// library's description on standard error and exits with 2; a command line the tool cannot read
// is followed by the command's usage.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "Cli.hpp"
#include "murmeltide/Version.hpp"
#include "murmeltide/audio/FfmpegLibraries.hpp"

namespace cli = murmeltide::cli;

namespace {

// In the order the tool's usage lists them.
const cli::Command* const kCommands[] = {
    &cli::kTranscribeCommand, &cli::kStreamCommand,  &cli::kListCommand,
    &cli::kVadCommand,        &cli::kDiarizeCommand, &cli::kVocabularyCommand,
    &cli::kSayCommand,        &cli::kSpeakCommand,   &cli::kPocketTtsCommand,
    &cli::kTextCommand,       &cli::kG2PCommand,     &cli::kTokenizeCommand,
    &cli::kFilterCommand,     &cli::kConvertCommand, &cli::kCheckSetCommand,
};

std::string toolUsage() {
    std::string text =
        "Usage: murmeltide-cli COMMAND [OPTIONS] ...\n"
        "       murmeltide-cli COMMAND --help   (the command's options)\n"
        "       murmeltide-cli --version        (the speech library's version)\n"
        "\n"
        "Commands:\n";
    for (const cli::Command* c : kCommands) {
        std::string name(c->name);
        name.resize(std::max<std::size_t>(name.size(), 12), ' ');
        text += "  " + name + std::string(c->summary) + "\n";
    }
    text +=
        "\n"
        "Options of every command that loads models:\n"
        "  --models DIR  the models folder (default: $XDG_DATA_HOME/Murmeltide/Models; for say,\n"
        "                speak and pocket-tts $XDG_CACHE_HOME/murmeltide/Models)\n"
        "  --offline     uses only what the models folder holds; no model hub requests\n";
    return text;
}

const cli::Command* commandNamed(const std::string& name) {
    for (const cli::Command* c : kCommands) {
        if (c->name == name) {
            return c;
        }
    }
    return nullptr;
}

int fail(const std::string& message, const std::string& usage) {
    std::fprintf(stderr, "murmeltide-cli: %s\n\n%s", message.c_str(), usage.c_str());
    return cli::kFailure;
}

// FFmpeg writes its own lines about what it refuses or skips ("[wav @ 0x…] Invalid sample
// rate"); the library's error already says it, in one line.
void quietFfmpeg() {
    try {
        murmeltide::ffmpeg::resamplingLibraries().av_log_set_level(AV_LOG_QUIET);
    } catch (const murmeltide::ffmpeg::LoadError&) {
        // Reported by the first command that needs FFmpeg.
    }
}

int run(const cli::Command& command, const cli::Args& args) {
    if (cli::asksForHelp(args)) {
        std::fputs(command.usage, stdout);
        return 0;
    }
    quietFfmpeg();
    try {
        return command.run(args);
    } catch (const cli::UsageError& e) {
        return fail(e.what(), command.usage);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n", e.what());
        return cli::kFailure;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const cli::Args all(argv + 1, argv + argc);
    if (all.empty()) {
        return fail("a command is needed", toolUsage());
    }
    const std::string& name = all.front();
    cli::Args args(all.begin() + 1, all.end());
    if (name == "--version" || name == "version") {
        std::printf("murmeltide-cli %.*s\n", static_cast<int>(murmeltide::version().size()),
                    murmeltide::version().data());
        return 0;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        // "help COMMAND" is "COMMAND --help".
        if (const cli::Command* c = args.empty() ? nullptr : commandNamed(args.front())) {
            std::fputs(c->usage, stdout);
        } else if (!args.empty()) {
            return fail("unknown command \"" + args.front() + "\"", toolUsage());
        } else {
            std::fputs(toolUsage().c_str(), stdout);
        }
        return 0;
    }
    if (const cli::Command* c = commandNamed(name)) {
        const int status = run(*c, args);
        // The command's work is done and its files are closed. What a normal exit would still
        // do is take LibTorch apart (its operator registry, its libraries' destructors): 0.07 s
        // of a 30 s file's 2.2 s transcription, for memory the kernel frees anyway.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return fail("unknown command \"" + name + "\"", toolUsage());
}
