#pragma once

// A converted recogniser set where the download leaves it, for runs on the real set: one hard
// link per file (a copy where the two folders are on different file systems), the set itself
// never changed.

#include <filesystem>
#include <system_error>

#include "localai/ParakeetTranscriber.h"

namespace bench {

inline void placeModels(const std::filesystem::path& from) {
    namespace fs = std::filesystem;
    const fs::path to = tessarine::ParakeetTranscriber::modelFolder().toStdString();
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

}  // namespace bench
