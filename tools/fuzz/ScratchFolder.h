#pragma once

// The folder of the process's own for the files a target hands to the code under test (no Qt, so
// the speech library's targets use it too). It lies on the memory file system when the machine
// has one: ext4 writes a file that was truncated and written again to the disk when it is closed,
// so a target that rewrites its input file waited on the disk at every input, and on a disk busy
// with builds ran a few inputs a second. Kept to the end of the process (no destructor runs under
// the fuzzer's exit handlers), then removed with everything in it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tessarine::fuzz {

inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path* folder = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::path root = "/dev/shm";
        if (!fs::is_directory(root, error) || ::access(root.c_str(), W_OK) != 0)
            root = fs::temp_directory_path();
        auto* made = new fs::path(root / ("tessarine-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

}  // namespace tessarine::fuzz
