#pragma once

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace murmeltide::cli {

// The exit status of every failed command.
constexpr int kFailure = 2;

// A command line the tool cannot read: reported with the command's usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a command and reports its errors as "murmeltide-cli: …", a usage error followed by `usage`.
template <class Run>
int reportingErrors(const char* usage, Run&& run) {
    try {
        return run();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n\n%s", e.what(), usage);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n", e.what());
    }
    return kFailure;
}

}  // namespace murmeltide::cli
