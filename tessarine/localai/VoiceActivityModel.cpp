/*
 * Finds the voice-activity model by building its folder path from the environment and then looking
 * through that folder for a complete entry.
 */
#include "localai/VoiceActivityModel.h"

#include <QDir>
#include <QFileInfo>

namespace tessarine::OnDevice {

QString voiceActivityModelFolder() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules ignore relative paths, and so does the library.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Murmeltide/Models/silero-vad");
}

bool voiceActivityModelPresent() {
    // A folder that does not exist lists no entries, so the answer is false without an error.
    const QDir folder(voiceActivityModelFolder());
    for (const QFileInfo& entry :
         folder.entryInfoList({QStringLiteral("*.mlmodelc")},
                              QDir::Dirs | QDir::NoDotAndDotDot | QDir::CaseSensitive)) {
        // An entry without the manifest does not end the search, as a later one may be whole.
        if (QFileInfo(entry.filePath() + QStringLiteral("/manifest.json")).isFile())
            return true;
    }
    return false;
}

}  // namespace tessarine::OnDevice
