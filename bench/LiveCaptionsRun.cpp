// The live captions of a recording and its transcript after the stop, through the application's
// own steps on the on-device recogniser (bench/live_captions_real.py builds the speech and reads
// the figures):
//
//   live_captions_run MODEL_SET MIC_WAV SYSTEM_WAV [--no-whole]
//
// MODEL_SET: a converted "parakeet-tdt-0.6b-v3" folder, linked file by file into a temporary
// data root, never changed; the voice-activity model is looked for where the speech library
// keeps it (XDG_DATA_HOME). The two tracks are handed to the recording's two live sessions in
// 10 ms buffers at the pace of a clock, as the capture hands them over, then the recording
// stops: the stop's transcription step runs on the sessions and the tracks, and then, for the
// comparison, the whole-file pass of both tracks that the stop ran before the live words were
// kept (left out with --no-whole). Standard output, one JSON line each: every caption update of the
// microphone's session
// ("caption": seconds since the first buffer, the caption's start and length, tentative or
// final), then the stop ("stop": seconds from the stop to the transcript, the transcript's "Me"
// text, the live finals' text, the whole-file pass's seconds and its "Me" text).

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "AwaitTask.h"
#include "PlacedModels.h"
#include "foundation/Paths.h"
#include "localai/OnDeviceSetup.h"
#include "localai/ParakeetTranscriber.h"
#include "localai/VoiceActivityModel.h"
#include "recording/RecordingTranscription.h"
#include "shared/AudioFile.h"
#include "shared/LiveSessions.h"

using namespace tessarine;
using Clock = std::chrono::steady_clock;
using Speaker = TranscriptSegment::Speaker;

namespace {

struct Track {
    std::vector<float> samples;  // channel 0
    double rate = 16000;
};

Track readTrack(const QString& path) {
    const auto reader = AudioFileReader::open(path);
    Track track;
    track.rate = reader->sampleRate();
    AudioPCMBuffer buffer(reader->processingFormat(), 65536);
    while (const std::uint32_t n = reader->read(buffer, 65536)) {
        const float* channel = buffer.floatChannelData(0);
        track.samples.insert(track.samples.end(), channel, channel + n);
    }
    return track;
}

QString meText(const QList<TranscriptSegment>& segments) {
    QStringList texts;
    for (const TranscriptSegment& s : segments)
        if (s.speaker == Speaker::Me)
            texts.append(s.text);
    return texts.join(u' ');
}

double since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool whole = !(argc == 5 && QByteArray(argv[4]) == "--no-whole");
    if (argc != 4 && whole) {
        std::fprintf(stderr,
                     "usage: live_captions_run MODEL_SET MIC_WAV SYSTEM_WAV [--no-whole]\n");
        return 2;
    }
    if (!OnDevice::voiceActivityModelPresent()) {
        std::fprintf(stderr, "live_captions_run: no voice-activity model in %s\n",
                     qPrintable(OnDevice::voiceActivityModelFolder()));
        return 2;
    }
    QTemporaryDir root;
    Paths::setDataRootOverride(root.path());
    tessarine::testing::placeModels(argv[1]);
    const QString micPath = QString::fromLocal8Bit(argv[2]);
    const QString systemPath = QString::fromLocal8Bit(argv[3]);
    try {
        bench::awaitTask(ParakeetTranscriber::shared().ensureModels());
        OnDevice::installLiveSessionFactory();
        auto [mic, system] = LiveSessionFactories::onDevice()();
        if (!mic || !system)
            throw std::runtime_error("no on-device live sessions");

        const Track micTrack = readTrack(micPath);
        const Track systemTrack = readTrack(systemPath);
        std::mutex lock;
        std::vector<QJsonObject> captions;
        Clock::time_point first;
        int finals = 0;
        mic->onUpdate = [&](const LiveTranscriptionOutput& output) {
            const double at = since(first);
            std::lock_guard guard(lock);
            // What changed: the finals that joined since the last update, and the tentative.
            int index = 0;
            for (const auto& c : output.wordSegments) {
                const bool fresh = c.isTentative || index++ >= finals;
                if (fresh)
                    captions.push_back({{"at", at},
                                        {"start", c.startTime},
                                        {"duration", c.duration},
                                        {"tentative", c.isTentative},
                                        {"text", c.text}});
            }
            finals = index;
        };

        // The capture's pace: 10 ms a buffer on both sides, the clock's, not the work's.
        const auto feed = [&] {
            const auto piece = [](const Track& t) { return std::size_t(t.rate / 100); };
            const std::size_t micStep = piece(micTrack), systemStep = piece(systemTrack);
            for (std::size_t i = 0;; ++i) {
                const std::size_t m = i * micStep, s = i * systemStep;
                if (m >= micTrack.samples.size() && s >= systemTrack.samples.size())
                    break;
                const auto buffer = [](const Track& t, std::size_t at, std::size_t n) {
                    const std::size_t count =
                        at < t.samples.size() ? std::min(n, t.samples.size() - at) : 0;
                    AudioPCMBuffer b(AudioFormat::floatPlanar(t.rate, 1), std::uint32_t(n));
                    std::copy_n(t.samples.begin() + std::ptrdiff_t(std::min(at, t.samples.size())),
                                count, b.floatChannelData(0));
                    b.setFrameLength(std::uint32_t(count));
                    return b;
                };
                if (m < micTrack.samples.size())
                    mic->append(buffer(micTrack, m, micStep));
                if (s < systemTrack.samples.size())
                    system->append(buffer(systemTrack, s, systemStep));
                std::this_thread::sleep_until(first + std::chrono::milliseconds(10 * (i + 1)));
            }
        };
        // The main thread serves its events meanwhile, as the application's does: the shared
        // transcriber lends its set to the sessions' workers through it.
        std::atomic<bool> fed = false;
        first = Clock::now();
        std::thread feeder([&] {
            feed();
            fed = true;
            QMetaObject::invokeMethod(
                &app, [] {}, Qt::QueuedConnection);
        });
        while (!fed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        feeder.join();

        const FileTranscriberFactory onDevice = [](AIProcessingMode) {
            return std::shared_ptr<TranscriptionService>(std::shared_ptr<void>(),
                                                         &ParakeetTranscriber::shared());
        };
        TranscriptionEnvironment env;
        env.makeFileTranscriber = onDevice;
        env.lastMutedWordCount = []() -> QCoro::Task<int> {
            co_return ParakeetTranscriber::shared().lastMutedWordCount();
        };
        RecordingSides sides;
        sides.micPath = micPath;
        sides.systemPath = systemPath;
        sides.micLiveSession = mic;
        sides.systemLiveSession = system;
        sides.duration = double(micTrack.samples.size()) / micTrack.rate;
        sides.usesParakeet = true;
        sides.processingMode = AIProcessingMode::PrivateOffline;
        const auto stop = Clock::now();
        const RecordingTranscription atStop =
            bench::awaitTask(RecordingTranscriptionStep::transcribeRecording(sides, env));
        const double stopSeconds = since(stop);
        const double recognisedSystem = ParakeetTranscriber::shared().lastRecognisedSeconds();

        {
            std::lock_guard guard(lock);
            for (const QJsonObject& c : captions)
                std::printf("%s\n", QJsonDocument(QJsonObject{{"caption", c}})
                                        .toJson(QJsonDocument::Compact)
                                        .constData());
        }
        QStringList finalTexts;
        {
            std::lock_guard guard(lock);
            for (const QJsonObject& c : captions)
                if (!c.value("tentative").toBool())
                    finalTexts.append(c.value("text").toString());
        }

        // The stop as it was: both tracks transcribed whole.
        double wholeSeconds = -1;
        QList<TranscriptSegment> wholeMic;
        if (whole) {
            const auto started = Clock::now();
            wholeMic = bench::awaitTask(ParakeetTranscriber::shared().transcribeSegmentsWithTerms(
                micPath, Speaker::Me, {}));
            bench::awaitTask(ParakeetTranscriber::shared().transcribeSegmentsWithTerms(
                systemPath, Speaker::Them, {}));
            wholeSeconds = since(started);
        }

        const QJsonObject line{{"stop", QJsonObject{{"seconds", stopSeconds},
                                                    {"audioSeconds", sides.duration},
                                                    {"systemRecognisedSeconds", recognisedSystem},
                                                    {"transcript", meText(atStop.segments)},
                                                    {"liveFinals", finalTexts.join(u' ')},
                                                    {"wholeSeconds", wholeSeconds},
                                                    {"wholeTranscript", meText(wholeMic)}}}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_captions_run: %s\n", e.what());
        return 1;
    }
    ParakeetTranscriber::shared().unloadModels();
    return 0;
}
