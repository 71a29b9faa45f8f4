#pragma once

// What the tests of murmeltide-cli as speech engineers use it share: the tool run as a process
// against the loopback hub, WAV files written for it, and its own lines of standard error.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HubFixture.hpp"
#include "ToolProcess.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

class Tool : public testing::HubTest {
protected:
    using Outcome = testing::ToolOutcome;
    Outcome run(const std::vector<std::string>& args) {
        return testing::runTool(MURMELTIDE_CLI, args, dir());
    }
    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        const fs::path file = dir() / name;
        const auto bytes = AudioWAV::data(samples, 16000, false);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Where the tests write the generated model sets the tool reads.
    std::string models() const { return (dir() / "Models").string(); }
};

// The tool's own lines of standard error: the library's log lines ("[12:00:00.000] [WARN]
// [Murmeltide.…] …") left out.
inline std::vector<std::string> ownLines(const std::string& err) {
    std::vector<std::string> own;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[") || line.find("] [Murmeltide.") == std::string::npos)
            own.push_back(line);
    }
    return own;
}

}  // namespace murmeltide
