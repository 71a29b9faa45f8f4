#pragma once

// A converted recogniser set where the download leaves it, for tests and runs on the real set:
// one hard link per file (a copy where the two folders are on different file systems; the 2.4 GB
// of a float32 set stay one copy on the disk), the set itself never changed. A language model's
// set likewise, in the folder the application makes it in.

#include <QFile>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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

// The set's model files linked, its small files (manifest, stamps) copied: a stamp that the set's
// check writes at the engine's start stays in the copy.
inline void placeLanguageModelSet(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path target = to / entry.path().filename();
        std::error_code linked;
        if (entry.path().extension() == ".gguf")
            fs::create_hard_link(entry.path(), target, linked);
        if (entry.path().extension() != ".gguf" || linked)
            fs::copy_file(entry.path(), target);
    }
}

// Why the set-up of the tests on real speech made nothing in `work`, when it skipped them.
inline std::optional<std::string> realSpeechSkipped(const QString& work) {
    QFile skipped(work + QStringLiteral("/skipped"));
    if (!skipped.open(QIODevice::ReadOnly))
        return std::nullopt;
    return "MURMELTIDE_SKIP_REAL_MODELS=1: " + skipped.readLine().toStdString();
}

inline void placeModels(const std::filesystem::path& from) {
    linkFiles(from, tessarine::ParakeetTranscriber::modelFolder().toStdString());
}

// The voice-activity model of VAD_DATA_HOME (an XDG data folder holding it as the speech library
// keeps it, Murmeltide/Models/silero-vad) linked into the data folder `dataHome`; false, and
// nothing linked, when the variable is not set.
inline bool placeVoiceActivityModel(const std::filesystem::path& dataHome) {
    const char* from = std::getenv("VAD_DATA_HOME");
    if (!from || !*from)
        return false;
    const std::filesystem::path models = "Murmeltide/Models/silero-vad";
    linkFiles(std::filesystem::path(from) / models, dataHome / models);
    return true;
}

}  // namespace tessarine::testing
