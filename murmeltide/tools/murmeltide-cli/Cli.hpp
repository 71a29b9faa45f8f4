#pragma once

// What every murmeltide-cli subcommand shares: its row in the tool's table, the one option
// parser, the number readers and the options that reach the model hub.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/hub/Repo.hpp"

namespace murmeltide::cli {

// The exit status of every failed command.
constexpr int kFailure = 2;

// A command line the tool cannot read: reported with the command's usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments that follow the subcommand's name.
using Args = std::vector<std::string>;

// One row of the tool's table. `usage` is the whole text `NAME --help` prints (every form of the
// command), also shown after a usage error; `summary` is the command's line in the tool's usage.
struct Command {
    std::string_view name;
    int (*run)(const Args& args);
    const char* usage;
    std::string_view summary;
};

// The table's rows, one per source file.
extern const Command kConvertCommand, kListCommand, kStreamCommand, kTranscribeCommand, kVadCommand,
    kVocabularyCommand, kDiarizeCommand, kSayCommand, kSpeakCommand, kPocketTtsCommand,
    kTextCommand, kTokenizeCommand, kFilterCommand, kG2PCommand, kCheckSetCommand;

// Reads a command's arguments against the options it declares. An argument starting with "--"
// must be a declared option (a single dash only when declared, so "-1" can be a text); after
// "--" every argument is an operand. Throws UsageError for what it cannot read.
class OptionParser {
public:
    using Action = std::function<void()>;
    using Take = std::function<void(const std::string& value)>;

    OptionParser& flag(std::string spelling, Action seen);
    OptionParser& flag(std::string spelling, bool& set);
    OptionParser& value(std::string spelling, Take take);
    OptionParser& value(std::string spelling, std::optional<std::string>& into);
    OptionParser& value(std::string spelling, std::optional<std::filesystem::path>& into);
    // At most `most` operands; one more fails with `tooMany`.
    OptionParser& operands(std::vector<std::string>& into, std::size_t most, std::string tooMany);

    void parse(const Args& args) const;

private:
    struct Option {
        std::string spelling;
        bool takesValue = false;
        Action seen;
        Take take;
    };
    const Option* find(std::string_view spelling) const;

    std::vector<Option> options_;
    std::vector<std::string>* operands_ = nullptr;
    std::size_t mostOperands_ = 0;
    std::string tooMany_;
};

// The options of every command that loads models: "--models DIR" (the models folder) and
// "--offline" (no model hub requests: only what the folder holds).
OptionParser& hubOptions(OptionParser& parser, std::optional<std::filesystem::path>& models);

// Runs `load`, the load of a model set the tool can make with `convert`. When the set is not in
// the models folder and the hub refuses it (or lacks its files), the failure says so and names
// the `murmeltide-cli convert ...` command that makes the set on this computer.
void withConvertHint(Repo set, const std::optional<std::filesystem::path>& models,
                     const std::function<void()>& load);

// The whole text as a finite number, or none.
std::optional<double> finiteNumber(std::string_view text);
// The whole text as a whole number (decimal, an optional sign), or none.
std::optional<long long> wholeNumber(std::string_view text);

// The value of --threads: a whole number from 1 to kMostThreads, else a UsageError.
constexpr int kMostThreads = 1024;
int threadCount(const std::string& value);

// The value of the last `option` before any "--", read ahead of the parse when the value picks
// which further options a command takes (transcribe --family, say --engine).
std::optional<std::string> lastValueOf(const Args& args, std::string_view option);

// Whether the arguments ask for the command's usage ("--help" or "-h" before any "--").
bool asksForHelp(const Args& args);

// The families transcribe --family takes, comma-separated.
std::string transcribeFamilyNames();

// The file's audio as 16 kHz mono samples.
std::vector<float> readAudio(const std::filesystem::path& file);

}  // namespace murmeltide::cli
