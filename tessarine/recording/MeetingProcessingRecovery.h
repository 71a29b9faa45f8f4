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
    // The note of a recording in which the transcription heard no speech: one sentence whether
    // the stop, "Transcribe again" or a launch's recovery found it.
    static inline const QString noSpeech =
        QStringLiteral("Transcription found no speech in the recording.");
    // The first words of the note of a recording whose tracks could not be put together.
    static inline const QString audioNotSaved = QStringLiteral("Audio couldn't be saved");
    // The note of one whose tracks found the disk full: they are its only audio until a launch
    // with room puts them together.
    static inline const QString diskFullTracksKept =
        audioNotSaved +
        QStringLiteral(
            ": the disk of this computer is full. Its recorded tracks are kept and put "
            "together once there is room, the next time Tessarine starts.");

    // The transcription's part of the note "Transcribe again" leaves when the transcript it
    // made found no room either: the step ran, and this is why the meeting did not change.
    static inline const QString transcriptWaitsForRoom = QStringLiteral(
        "Transcribed, but there was no room to save the transcript. Try again once there is "
        "room.");

    // A note that tells both failures when the transcription and the tracks' mix both failed:
    // the transcription's first (the step "Transcribe again" runs), then the audio's.
    static QString bothFailed(const QString& transcriptionNote, const QString& audioNote) {
        const bool ended = transcriptionNote.endsWith(u'.') || transcriptionNote.endsWith(u'!') ||
                           transcriptionNote.endsWith(u'?');
        return transcriptionNote + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) + audioNote;
    }
    // The part of `note` that says the tracks could not be put together (all of it, the end of
    // a note of both failures, or an empty text).
    static QString audioPart(const QString& note) {
        if (note.startsWith(audioNotSaved))
            return note;
        const qsizetype at = note.indexOf(u' ' + audioNotSaved);
        return at < 0 ? QString() : note.mid(at + 1);
    }
    // `note` without that part: what still holds once the tracks are put together.
    static QString withoutAudioPart(const QString& note) {
        if (note.startsWith(audioNotSaved))
            return QString();
        const qsizetype at = note.indexOf(u' ' + audioNotSaved);
        return at < 0 ? note : note.left(at);
    }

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
