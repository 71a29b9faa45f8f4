#pragma once

// murmeltide-cli run as a process of its own by the tests that drive it against the loopback hub
// (which the child finds through the inherited REGISTRY_URL).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace murmeltide::testing {

struct ToolOutcome {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string out, err;
};

// Runs `tool` with `args` (each quoted for the shell), standard input from `input`, its outputs
// caught in numbered files under `folder`.
inline ToolOutcome runTool(const std::string& tool, const std::vector<std::string>& args,
                           const std::filesystem::path& folder,
                           const std::filesystem::path& input = "/dev/null") {
    static int serial = 0;
    const std::filesystem::path out = folder / ("out-" + std::to_string(++serial));
    const std::filesystem::path err = folder / ("err-" + std::to_string(serial));
    std::string command = "'" + tool + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " <'" + input.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    const auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace murmeltide::testing
