// What the microphone-bleed gate leaves of each side on real speech, through the application's
// own steps on the on-device recogniser (bench/double_talk_real.py builds the cases and scores
// the words):
//
//   double_talk_run MODEL_SET [--stop=N] CASE...
//
// MODEL_SET: a converted "parakeet-tdt-0.6b-v3" folder (the tests on real speech make one in
// build/bench/real-speech/Models); it is linked file by file into a temporary data root, never
// changed. CASE: a folder holding mic.wav, system.wav and offset (the seconds by which the system
// track started after the microphone's). For each case, the two tracks are kept as a stop that
// failed keeps them, and transcribed by "Transcribe again" of the saved meeting of this
// computer's archive, and once more with the gate off (as a practice call's microphone is); the
// first N cases also by the stop's file transcription, which mutes the same spans. One JSON line
// per case on standard output: for each way, the "Me" and the "Them" text, and the muted ranges
// the gate found.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QEventLoop>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include "AwaitTask.h"
#include "PlacedModels.h"
#include "foundation/Paths.h"
#include "localai/ParakeetTranscriber.h"
#include "meetings/LocalMeetingRepository.h"
#include "recording/CaptureBuffers.h"
#include "recording/RecordingPipeline.h"
#include "recording/RecordingTranscription.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using Speaker = TranscriptSegment::Speaker;

namespace {

// Each side's text, and the "Me" segments with their times.
QJsonObject sides(const QList<TranscriptSegment>& segments) {
    QStringList me, them;
    QJsonArray mine;
    for (const TranscriptSegment& s : segments) {
        (s.speaker == Speaker::Me ? me : them).append(s.text);
        if (s.speaker == Speaker::Me)
            mine.append(QJsonArray{s.startTime, s.endTime, s.text});
    }
    return {{"me", me.join(u' ')}, {"them", them.join(u' ')}, {"meSegments", mine}};
}

double seconds(const QString& path) {
    const auto reader = AudioFileReader::open(path);
    return double(reader->length()) / reader->sampleRate();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int first = 2, withStop = 0;
    if (argc > 2 && QByteArray(argv[2]).startsWith("--stop=")) {
        withStop = QByteArray(argv[2]).mid(7).toInt();
        ++first;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: double_talk_run MODEL_SET [--stop=N] CASE...\n");
        return 2;
    }
    QTemporaryDir root;
    Paths::setDataRootOverride(root.path());
    tessarine::testing::placeModels(argv[1]);
    const FileTranscriberFactory onDevice = [](AIProcessingMode) {
        return std::shared_ptr<TranscriptionService>(std::shared_ptr<void>(),
                                                     &ParakeetTranscriber::shared());
    };
    try {
        for (int i = first; i < argc; ++i) {
            const QDir source(QString::fromLocal8Bit(argv[i]));
            const QString stamp = QStringLiteral("20260101-%1").arg(100000 + i);
            const QString mic = QDir(Paths::recordings()).filePath("mic-" + stamp + ".wav");
            const QString system = QDir(Paths::recordings()).filePath("system-" + stamp + ".wav");
            QFile::remove(mic);
            QFile::remove(system);
            if (!QFile::copy(source.filePath("mic.wav"), mic) ||
                !QFile::copy(source.filePath("system.wav"), system))
                throw std::runtime_error("no mic.wav or system.wav in " +
                                         source.path().toStdString());
            QFile offsetFile(source.filePath("offset"));
            const double offset = offsetFile.open(QIODevice::ReadOnly)
                                      ? offsetFile.readAll().trimmed().toDouble()
                                      : 0;

            const double duration = seconds(mic);
            QJsonObject line{{"case", source.dirName()}};
            if (i - first < withStop) {
                RecordingSides stop;
                stop.micPath = mic;
                stop.systemPath = system;
                stop.systemOffsetSeconds = offset;
                stop.duration = duration;
                stop.usesParakeet = true;
                stop.processingMode = AIProcessingMode::PrivateOffline;
                TranscriptionEnvironment env;
                env.makeFileTranscriber = onDevice;
                env.lastMutedWordCount = []() -> QCoro::Task<int> {
                    co_return ParakeetTranscriber::shared().lastMutedWordCount();
                };
                const RecordingTranscription atStop =
                    bench::awaitTask(RecordingTranscriptionStep::transcribeRecording(stop, env));
                line.insert("stop", sides(atStop.segments));
            }

            Meeting meeting;
            meeting.id = QUuid::createUuid();
            meeting.userId = LocalMeetingRepository::localUserID();
            meeting.source = LocalMeetingRepository::localSource.toString();
            meeting.duration = duration;
            meeting.sourceAudioFileNames =
                QStringList{QFileInfo(mic).fileName(), QFileInfo(system).fileName()};
            meeting.sourceAudioSystemOffsetSeconds = offset;
            const auto again = bench::awaitTask(RecordingPipeline::retranscribe(meeting, onDevice));
            const int mutedAgain = ParakeetTranscriber::shared().lastMutedWordCount();
            meeting.sourceAudioMicBleedGated = false;
            const auto ungated =
                bench::awaitTask(RecordingPipeline::retranscribe(meeting, onDevice));

            QJsonArray muted;
            for (const TimeRange& r :
                 SystemAudioGate::shiftedRanges(SystemAudioGate::activeRanges(system), offset))
                muted.append(QJsonArray{r.lower, r.upper});
            line.insert("again", sides(again.second));
            line.insert("ungated", sides(ungated.second));
            line.insert("mutedWords", mutedAgain);
            line.insert("muted", muted);
            std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            QFile::remove(mic);
            QFile::remove(system);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "double_talk_run: %s\n", e.what());
        return 1;
    }
    ParakeetTranscriber::shared().unloadModels();
    return 0;
}
