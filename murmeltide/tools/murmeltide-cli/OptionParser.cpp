/*
 * Turns a command's arguments into calls on handlers that the command registered beforehand, and
 * holds the number checks and argument scans that go with them. A command chains flag, value and
 * operands, each of which returns the parser, and ends with parse, which walks the arguments once
 * from left to right. Handlers run during that walk, so when a later argument is refused the
 * earlier ones have already taken effect. Bad input is reported by throwing UsageError. Targets
 * are held by reference or pointer and must outlive the call to parse.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "Cli.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide::cli {

OptionParser& OptionParser::flag(std::string spelling, Action seen) {
    // The fields are spelling, whether a value follows, the flag's handler and the value's
    // handler. One handler is left empty, and parse relies on the second field to call the other.
    options_.push_back({std::move(spelling), false, std::move(seen), {}});
    return *this;
}

OptionParser& OptionParser::flag(std::string spelling, bool& set) {
    return flag(std::move(spelling), [&set] { set = true; });
}

OptionParser& OptionParser::value(std::string spelling, Take take) {
    options_.push_back({std::move(spelling), true, {}, std::move(take)});
    return *this;
}

// The target is overwritten each time, so the last of several repeats wins. It stays nullopt when
// the option is absent.
OptionParser& OptionParser::value(std::string spelling, std::optional<std::string>& into) {
    return value(std::move(spelling), [&into](const std::string& v) { into = v; });
}

OptionParser& OptionParser::value(std::string spelling,
                                  std::optional<std::filesystem::path>& into) {
    return value(std::move(spelling), [&into](const std::string& v) { into = v; });
}

OptionParser& OptionParser::operands(std::vector<std::string>& into, std::size_t most,
                                     std::string tooMany) {
    operands_ = &into;
    mostOperands_ = most;
    tooMany_ = std::move(tooMany);
    return *this;
}

// The spelling must match in full; there are no abbreviations and no "--name=value" form. The
// pointer leads into options_, so registering another option may invalidate it.
const OptionParser::Option* OptionParser::find(std::string_view spelling) const {
    const auto it = std::find_if(options_.begin(), options_.end(),
                                 [&](const Option& o) { return o.spelling == spelling; });
    return it == options_.end() ? nullptr : &*it;
}

void OptionParser::parse(const Args& args) const {
    bool onlyOperands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The first "--" is dropped and everything after it is an operand, even text that starts
        // with dashes. A second "--" is therefore an operand itself.
        if (!onlyOperands && a == "--") {
            onlyOperands = true;
            continue;
        }
        const Option* option = onlyOperands ? nullptr : find(a);
        // Only a double dash marks an unknown option. An unregistered "-x" falls through and
        // counts as an operand.
        if (!option && !onlyOperands && a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        }
        if (!option) {
            if (!operands_) {
                throw UsageError("unexpected argument \"" + a + "\"");
            }
            // Checked before adding, so with a limit of 2 the third operand throws.
            if (operands_->size() >= mostOperands_) {
                throw UsageError(tooMany_);
            }
            operands_->push_back(a);
        } else if (!option->takesValue) {
            option->seen();
        } else if (i + 1 >= args.size()) {
            throw UsageError(a + " needs a value");
        } else {
            // The next argument is taken whatever it looks like, which lets "--shelf -3" work;
            // "--shelf --chain" likewise takes "--chain" as the value. The increment keeps the
            // loop from reading it again.
            option->take(args[++i]);
        }
    }
}

OptionParser& hubOptions(OptionParser& parser, std::optional<std::filesystem::path>& models) {
    return parser.value("--models", models).flag("--offline", [] {
        ModelHub::setOfflineMode(true);
    });
}

std::optional<double> finiteNumber(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so a leading plus is removed first.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    // The whole text must be used up: "80x" stops at the x and is refused. "inf" and "nan" do
    // parse, and isfinite turns them away.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<long long> wholeNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    long long v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, v);
    // "1.5" stops at the point and is refused, and a number too large for long long comes back as
    // an error.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return v;
}

int threadCount(const std::string& value) {
    const auto n = wholeNumber(value);
    // The range test comes before the cast to int.
    if (!n || *n < 1 || *n > kMostThreads) {
        throw UsageError("--threads is a whole number of threads from 1 to " +
                         std::to_string(kMostThreads) + ", not \"" + value + "\"");
    }
    return static_cast<int>(*n);
}

std::optional<std::string> lastValueOf(const Args& args, std::string_view option) {
    std::optional<std::string> value;
    // Stops at "--" as parse does, and needs an argument after the option, so an option in last
    // place is passed over. "--family a --family b" gives b.
    for (std::size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i) {
        if (args[i] == option) {
            value = args[++i];
        }
    }
    return value;
}

// Looks through the raw arguments without knowing which are values. After "--" a "-h" is an
// operand and no longer asks for help.
bool asksForHelp(const Args& args) {
    for (const std::string& a : args) {
        if (a == "--") {
            return false;
        }
        if (a == "--help" || a == "-h") {
            return true;
        }
    }
    return false;
}

std::vector<float> readAudio(const std::filesystem::path& file) {
    return AudioConverter().resampleAudioFile(file);
}

}  // namespace murmeltide::cli
