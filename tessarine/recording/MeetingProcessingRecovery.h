#pragma once

#include <QString>
#include <QStringList>

namespace tessarine {

// What a meeting needs to finish its processing later when a step failed: the note shown with
// it, and where its source tracks are so that it can be transcribed again from them. The
// meeting pipeline copies these values into the meeting's processingNote,
// sourceAudioFileNames, sourceAudioSystemOffsetSeconds and sourceAudioMicBleedGated, and into
// the processing-recovery store.
struct MeetingProcessingRecovery {
    // The first words of the note of a recording whose tracks could not be put together.
    static inline const QString audioNotSaved = QStringLiteral("Audio couldn't be saved");
    // The note of one whose tracks found the disk full: they are its only audio until a launch
    // with room puts them together.
    static inline const QString diskFullTracksKept =
        audioNotSaved +
        QStringLiteral(
            ": the disk of this computer is full. Its recorded tracks are kept and put "
            "together once there is room, the next time Tessarine starts.");

    // Which step did not complete and why, in one sentence.
    QString note;
    // Bare file names in the recordings folder: the microphone track first, then the system
    // track, each only while its file exists.
    QStringList sourceAudioFileNames;
    // Seconds by which the system track started after the microphone track.
    double systemAudioStartOffsetSeconds = 0;
    // Whether the microphone track is transcribed with the other side's sound muted (false only
    // for a practice call's microphone).
    bool micBleedGated = true;

    bool operator==(const MeetingProcessingRecovery&) const = default;
};

}  // namespace tessarine
