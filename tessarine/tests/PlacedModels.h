#pragma once

// A converted recogniser set where the download leaves it, for tests and runs on the real set:
// one hard link per file (a copy where the two folders are on different file systems; the 2.4 GB
// of a float32 set stay one copy on the disk), the set itself never changed.

#include <filesystem>
#include <system_error>

#include "localai/ParakeetTranscriber.h"

namespace tessarine::testing {

// Every file under `from` at the same place under `to`, linked.
inline void linkFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::error_code linked;
        fs::create_hard_link(entry.path(), target, linked);
        if (linked)
            fs::copy_file(entry.path(), target);
    }
}

inline void placeModels(const std::filesystem::path& from) {
    linkFiles(from, tessarine::ParakeetTranscriber::modelFolder().toStdString());
}

}  // namespace tessarine::testing
