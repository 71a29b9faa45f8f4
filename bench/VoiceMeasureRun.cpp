// The voice measurement as whole processes, to time beside command-line peers doing the same
// work on the same files, each run timed from outside as a process:
//
//   voice_measure_run fixtures DIR        writes the hour-long recordings below (once)
//   voice_measure_run read FILE           the recording to 16 kHz mono floats
//       peer: ffmpeg -i FILE -ac 1 -ar 16000 -f f32le -y /dev/null
//   voice_measure_run pitch FILE          read, levels and the YIN contour of the whole file
//       peer: aubiopitch -p yinfast -B 1024 -H 160 -r 16000 -i FILE
//   voice_measure_run clips FILE          read, then six 540 s chapter clips (AAC, base64)
//       peer: six ffmpeg -ss … -t 540 -i FILE -c:a aac -b:a 32k runs
//   voice_measure_run extract DIR         the whole measurement of the hour-long meeting, and
//                                         each stage on its own, timed inside
//
// Fixtures in DIR: meeting-mic.wav and meeting-system.wav (48 kHz stereo float, an hour of a
// meeting of 600 turns, half the user's, each side speaking in its own turns), speech-16k.wav
// (an hour of speech-like sound, 16 kHz mono float) and speech-16k.f32 (its raw samples).

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/WavFileWriter.h"
#include "voice/VoiceClipEncoder.h"
#include "voice/VoiceFeatureExtractor.h"
#include "voice/YinPitchTracker.h"

using namespace tessarine;

namespace {

constexpr double hour = 3600;
constexpr int turnCount = 600;
constexpr double turnSeconds = 6;

// A voice: phrases of 2.6 s with 0.4 s pauses, syllables at 4 per second, a pitch gliding
// around `base`, five harmonics, and a little noise.
struct Voice {
    double base = 140;
    double rate = 48000;
    double phase = 0;
    std::minstd_rand noise{7};

    float next(double t, float amplitude) {
        const double f =
            base * (1 + 0.12 * std::sin(2 * M_PI * 0.31 * t) + 0.04 * std::sin(2 * M_PI * 5.3 * t));
        phase += 2 * M_PI * f / rate;
        if (phase > 2 * M_PI)
            phase -= 2 * M_PI;
        const double inPhrase = std::fmod(t, 3.0);
        const double syllable = std::max(0.0, std::sin(2 * M_PI * 4 * t));
        const double envelope = inPhrase < 2.6 ? std::sqrt(syllable) : 0;
        double wave = 0;
        for (int h = 1; h <= 5; ++h)
            wave += std::sin(h * phase) / h;
        const double hiss = (double(noise()) / double(std::minstd_rand::max()) - 0.5) * 0.004;
        return float(amplitude * envelope * wave * 0.5 + hiss);
    }
};

bool mine(int turn) {
    return turn % 2 == 1;
}

QList<MeetingAnalysis::Turn> meetingTurns() {
    QList<MeetingAnalysis::Turn> turns;
    for (int i = 0; i < turnCount; ++i) {
        MeetingAnalysis::Turn t;
        t.id = QStringLiteral("turn-%1").arg(i);
        t.speaker = mine(i) ? QStringLiteral("Me") : QStringLiteral("Them");
        t.start = i * turnSeconds;
        t.end = i * turnSeconds + 5.6;
        t.text = QStringLiteral(
            "so um I think we could basically ship the first part next week and then see how it "
            "lands");
        turns.append(t);
    }
    return turns;
}

// Two sides of the meeting at 48 kHz stereo: each speaks in its own turns, the microphone hears
// the other side faintly.
void writeMeeting(const QString& micPath, const QString& systemPath) {
    WavFileWriter mic(micPath, 48000, 2), system(systemPath, 48000, 2);
    Voice user{.base = 140}, other{.base = 210};
    std::vector<float> a(2 * 48000), b(2 * 48000);
    for (int second = 0; second < int(hour); ++second) {
        for (int i = 0; i < 48000; ++i) {
            const double t = second + i / 48000.0;
            const int turn = int(t / turnSeconds);
            const bool userSpeaks = mine(turn) && std::fmod(t, turnSeconds) < 5.6;
            const float u = user.next(t, userSpeaks ? 0.4f : 0.0f);
            const float o = other.next(t, !userSpeaks ? 0.4f : 0.0f);
            a[2 * i] = a[2 * i + 1] = u + 0.03f * o;
            b[2 * i] = b[2 * i + 1] = o;
        }
        mic.write(a.data(), a.size());
        system.write(b.data(), b.size());
    }
    mic.close();
    system.close();
}

void writeSpeech(const QString& path, const QString& raw) {
    WavFileWriter wav(path, 16000, 1);
    QFile out(raw);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the raw samples");
    Voice voice{.base = 150, .rate = 16000};
    std::vector<float> block(16000);
    for (int second = 0; second < int(hour); ++second) {
        for (int i = 0; i < 16000; ++i)
            block[std::size_t(i)] = voice.next(second + i / 16000.0, 0.4f);
        wav.write(block.data(), block.size());
        out.write(reinterpret_cast<const char*>(block.data()), qint64(block.size() * 4));
    }
    wav.close();
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int run(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: voice_measure_run fixtures|read|pitch|clips|extract PATH\n");
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (command == u"fixtures") {
        QDir().mkpath(path);
        const QDir dir(path);
        if (!QFile::exists(dir.filePath("meeting-system.wav")))
            writeMeeting(dir.filePath("meeting-mic.wav"), dir.filePath("meeting-system.wav"));
        if (!QFile::exists(dir.filePath("speech-16k.f32")))
            writeSpeech(dir.filePath("speech-16k.wav"), dir.filePath("speech-16k.f32"));
        return 0;
    }
    if (command == u"read") {
        std::printf("%zu samples\n", VoiceFeatureExtractor::readSamples(path).size());
        return 0;
    }
    if (command == u"pitch") {
        const std::vector<float> samples = VoiceFeatureExtractor::readSamples(path);
        const std::vector<double> contour =
            YinPitchTracker::track(samples, VoiceFeatureExtractor::frameLevels(samples), {});
        std::printf("%zu frames\n", contour.size());
        return 0;
    }
    if (command == u"clips") {
        const std::vector<float> samples = VoiceFeatureExtractor::readSamples(path);
        QList<MeetingAnalysis::Chapter> chapters;
        for (int c = 0; c < 6; ++c) {
            MeetingAnalysis::Chapter chapter;
            chapter.n = c;
            chapter.start = c * 540.0;
            chapter.end = (c + 1) * 540.0;
            chapters.append(chapter);
        }
        MeetingAnalysis::Turn all;
        all.speaker = QStringLiteral("Me");
        all.end = hour;
        const auto out = VoiceClipEncoder::encodeChapterClips(samples, chapters, {all});
        std::size_t characters = 0;
        for (const auto& clip : out.clips)
            characters += std::size_t(clip.audioBase64.size());
        std::printf("%zu clips, %zu base64 characters\n", out.clips.size(), characters);
        return 0;
    }
    if (command == u"extract") {
        const QDir dir(path);
        const QString mic = dir.filePath("meeting-mic.wav"),
                      system = dir.filePath("meeting-system.wav");
        const QList<MeetingAnalysis::Turn> turns = meetingTurns();
        auto t0 = std::chrono::steady_clock::now();
        const auto result = VoiceFeatureExtractor::extract(mic, system, {}, turns, hour, 0);
        const double whole = seconds(t0);
        std::printf("extract: %.3f s (%zu turns measured)\n", whole,
                    result.measurements.turns.size());
        // The stages again, one at a time.
        t0 = std::chrono::steady_clock::now();
        const std::vector<float> samples = VoiceFeatureExtractor::readSamples(mic);
        std::printf("  read microphone: %.3f s\n", seconds(t0));
        t0 = std::chrono::steady_clock::now();
        const std::vector<double> levels = VoiceFeatureExtractor::frameLevels(samples);
        std::printf("  levels: %.3f s\n", seconds(t0));
        t0 = std::chrono::steady_clock::now();
        const std::vector<double> contour = YinPitchTracker::track(samples, levels, turns);
        std::printf("  pitch of the user's turns: %.3f s\n", seconds(t0));
        t0 = std::chrono::steady_clock::now();
        const std::vector<double> others = VoiceFeatureExtractor::offsetTrack(
            VoiceFeatureExtractor::frameLevels(VoiceFeatureExtractor::readSamples(system)), 0);
        std::printf("  other side read and levelled: %.3f s\n", seconds(t0));
        (void)contour;
        (void)others;
        return 0;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
