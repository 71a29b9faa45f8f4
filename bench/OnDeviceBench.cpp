// The on-device recogniser as the application runs it, on the generated model set, each beside
// the speech library doing the same work bare: an hour-long track through the transcriber (with
// 2,000 muted ranges) beside the batch recogniser on the same file; two caption sessions fed an
// hour of capture buffers beside two sliding-window recognisers; one caption update over 2,000
// pieces; the utterance kind beside the sliding-window kind on speech with pauses; and the model
// set's load through the engine beside LibTorch loading the same files. The engine is the
// module the application opens (libtessarine_ondevice.so), and the bare side uses the very set
// the transcriber loaded.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "AwaitTask.h"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "foundation/Paths.h"
#include "localai/OnDeviceEngine.h"
#include "localai/ParakeetTranscriber.h"
#include "localai/ondevice/ParakeetModelSet.h"
#include "localai/ondevice/SlidingWindowCaptions.h"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "platform/WavFileWriter.h"
#include "shared/AudioBuffer.h"

using namespace tessarine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 16000;
constexpr int kFrameSamples = 1280;  // one encoder frame of the generated models
constexpr std::int64_t kHourSamples = 3600 * 16000;
// 20 ms, a capture period.
constexpr std::uint32_t kBufferFrames = 320;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// "hello world" every 1.6 s: twenty frames, the four tokens on frames 0, 1, 4 and 5.
std::vector<int> helloWorldFrames() {
    std::vector<int> frames(20, 0);
    frames[0] = 1;
    frames[1] = 2;
    frames[4] = 3;
    frames[5] = 4;
    return frames;
}

// Speech with pauses that the generated voice-activity model hears (it scores the chunk's root
// mean square; speech is above 0.85): 6 s of "hello world" riding on a square wave of ±0.9,
// whose frame means stay the token levels the generated recogniser reads, then 2 s of silence.
std::vector<float> loudSpeechPeriod() {
    std::vector<int> frames;
    for (int i = 0; i < 4; ++i) {
        const auto words = helloWorldFrames();
        frames.insert(frames.end(), words.begin(), words.end());
    }
    frames.resize(75);
    std::vector<float> audio = murmeltide::testing::tdtAudioForFrameTokens(frames);
    for (std::size_t n = 0; n < audio.size(); ++n)
        audio[n] += n % 2 ? 0.9f : -0.9f;
    audio.resize(audio.size() + 25 * kFrameSamples, 0.0f);
    return audio;
}

struct Fixture {
    QTemporaryDir dir;
    fs::path set;
    OnDevice::Engine* engine = nullptr;
    OnDevice::ModelSetPtr models;  // the transcriber's
    QString hourTrack_;

    Fixture() {
        static int argc = 1;
        static char name[] = "bench_ondevice";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        Paths::setDataRootOverride(dir.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(dir.path() + QStringLiteral("/config"));
        // The library's own models folder, where the voice-activity model is looked for.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/xdg")));
        murmeltide::ModelHub::setOfflineMode(true);
        set = murmeltide::testing::writeTdtModelSet(
            Paths::localModels().toStdString(),
            murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
        murmeltide::testing::writeVadModel(dir.path().toStdString() + "/xdg/Murmeltide/Models");
        QString error;
        engine = OnDevice::engine(&error);
        if (!engine)
            qFatal("%s", qPrintable(error));

        models = bench::awaitTask(ParakeetTranscriber::shared().ensureModels());
    }

    // The hour-long track (16 kHz mono), written on first use.
    const QString& hourTrack() {
        if (hourTrack_.isEmpty()) {
            hourTrack_ = dir.path() + QStringLiteral("/hour.wav");
            const std::vector<float> period =
                murmeltide::testing::tdtAudioForFrameTokens(helloWorldFrames());
            WavFileWriter writer(hourTrack_, kRate, 1);
            for (std::int64_t written = 0; written < kHourSamples;
                 written += std::int64_t(period.size()))
                writer.write(period.data(), period.size());
            writer.close();
        }
        return hourTrack_;
    }

    const murmeltide::AsrModels& asrModels() const {
        const auto* ours = dynamic_cast<const OnDevice::ParakeetModelSet*>(models.get());
        if (!ours)
            qFatal("the transcriber's set is not the engine's");
        return ours->models();
    }
    OnDevice::ModelSetSource lend() const {
        return [set = models](std::stop_token) { return set; };
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// 2,000 muted ranges of 0.4 s, 1.8 s apart, over the hour.
QList<TimeRange> mutedRanges() {
    QList<TimeRange> ranges;
    for (int i = 0; i < 2000; ++i)
        ranges.append({i * 1.8, i * 1.8 + 0.4});
    return ranges;
}

// The hour-long track into segments with its muted ranges, beside the batch recogniser on the
// same file with the same loaded models.
void BM_TranscribeHourBesideBatchRecogniser(benchmark::State& state) {
    Fixture& f = fixture();
    ParakeetTranscriber& transcriber = ParakeetTranscriber::shared();
    murmeltide::AsrManager bare(murmeltide::ASRConfig::defaultConfig());
    bare.loadModels(f.asrModels());
    const QString& track = f.hourTrack();
    const fs::path file(QFile::encodeName(track).toStdString());
    const QList<TimeRange> muted = mutedRanges();
    qsizetype segments = 0;
    std::size_t tokens = 0;
    bench::runPaired(
        state,
        [&] {
            segments = bench::awaitTask(transcriber.transcribeSegmentsWithTerms(
                                            track, TranscriptSegment::Speaker::Me, muted))
                           .size();
        },
        [&] {
            auto decoderState = murmeltide::TdtDecoderState::make(bare.decoderLayerCount());
            const murmeltide::ASRResult result = bare.transcribe(file, decoderState);
            tokens = result.tokenTimings ? result.tokenTimings->size() : 0;
        });
    state.counters["segments"] = double(segments);
    state.counters["muted_words"] = transcriber.lastMutedWordCount();
    state.counters["peer_tokens"] = double(tokens);
}
BENCHMARK(BM_TranscribeHourBesideBatchRecogniser)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kSecond);

// One period of audio in capture buffers, in both forms: ours for the sessions and the library's
// for the bare recognisers.
template <typename Buffer, typename Format>
std::vector<Buffer> buffersOf(const std::vector<float>& period, const Format& format) {
    std::vector<Buffer> buffers;
    for (std::size_t at = 0; at < period.size(); at += kBufferFrames) {
        Buffer buffer(format, kBufferFrames);
        buffer.setFrameLength(kBufferFrames);
        std::copy_n(period.begin() + std::ptrdiff_t(at), kBufferFrames, buffer.floatChannelData(0));
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// How many calls feed() makes for `samples` of audio.
std::size_t feedCalls(std::int64_t samples) {
    return std::size_t(2 * (samples / kBufferFrames + 1));
}

// Feeds `samples` of audio to both sides' inputs, a buffer of each in turn, timing every call.
template <typename Append>
void feed(std::int64_t samples, std::size_t periodBuffers, std::vector<double>& callSeconds,
          Append append) {
    for (std::int64_t at = 0, i = 0; at < samples; at += kBufferFrames, ++i) {
        for (int side = 0; side < 2; ++side) {
            const auto t0 = Clock::now();
            append(side, std::size_t(i) % periodBuffers);
            callSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
}

double microsecondsAt(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(double(values.size() - 1) * fraction);
    std::nth_element(values.begin(), at, values.end());
    return *at * 1e6;
}

// One side of a call's live captions, timed from the sessions' start to both final outputs.
struct SessionRun {
    double seconds = 0;
    std::vector<double> appendSeconds;
    int updates = 0;
    qsizetype words = 0;
};

SessionRun runSessions(OnDevice::LiveKind kind, const std::vector<AudioPCMBuffer>& buffers,
                       std::int64_t samples) {
    Fixture& f = fixture();
    SessionRun run;
    std::atomic<int> updates{0};
    run.appendSeconds.reserve(feedCalls(samples));
    const auto start = Clock::now();
    std::shared_ptr<LiveTranscriptionSession> sessions[] = {
        f.engine->makeLiveSession(kind, OnDevice::AudioSide::Microphone, f.lend()),
        f.engine->makeLiveSession(kind, OnDevice::AudioSide::System, f.lend())};
    for (auto& session : sessions)
        session->onUpdate = [&updates](const LiveTranscriptionOutput&) { ++updates; };
    feed(samples, buffers.size(), run.appendSeconds,
         [&](int side, std::size_t i) { sessions[side]->append(buffers[i]); });
    for (auto& session : sessions) {
        run.words +=
            bench::awaitTask(session->finish()).text.split(u' ', Qt::SkipEmptyParts).size();
    }
    run.seconds = seconds(start);
    run.updates = updates;
    return run;
}

// Two sliding-window caption sessions (microphone and system) fed an hour of 20 ms buffers as
// fast as they take them, to both final outputs, beside two bare sliding-window recognisers of
// the streaming preset fed the same buffers to their final texts.
void BM_TwoLiveSessionsBesideBareRecognisers(benchmark::State& state) {
    Fixture& f = fixture();
    const std::vector<float> period =
        murmeltide::testing::tdtAudioForFrameTokens(helloWorldFrames());
    const auto ours = buffersOf<AudioPCMBuffer>(period, AudioFormat::floatPlanar(kRate, 1));
    const auto bare =
        buffersOf<murmeltide::AudioPCMBuffer>(period, murmeltide::AudioFormat::standard(kRate));
    SessionRun last;
    std::vector<double> appends, streams;
    qsizetype bareWords = 0;
    bench::runPaired(
        state,
        [&] {
            last = runSessions(OnDevice::LiveKind::SlidingWindow, ours, kHourSamples);
            appends.insert(appends.end(), last.appendSeconds.begin(), last.appendSeconds.end());
            return last.seconds;
        },
        [&] {
            std::vector<double> calls;
            calls.reserve(feedCalls(kHourSamples));
            const auto start = Clock::now();
            std::unique_ptr<murmeltide::SlidingWindowAsrManager> recognisers[2];
            for (int side = 0; side < 2; ++side) {
                recognisers[side] = std::make_unique<murmeltide::SlidingWindowAsrManager>(
                    murmeltide::SlidingWindowAsrConfig::streaming());
                recognisers[side]->loadModels(f.asrModels());
                recognisers[side]->startStreaming(side ? murmeltide::AudioSource::system
                                                       : murmeltide::AudioSource::microphone);
            }
            feed(kHourSamples, bare.size(), calls,
                 [&](int side, std::size_t i) { recognisers[side]->streamAudio(bare[i]); });
            bareWords = 0;
            for (auto& recogniser : recognisers)
                bareWords += QString::fromStdString(recogniser->finish())
                                 .split(u' ', Qt::SkipEmptyParts)
                                 .size();
            const double elapsed = seconds(start);
            streams.insert(streams.end(), calls.begin(), calls.end());
            return elapsed;
        });
    state.counters["append_median_us"] = microsecondsAt(appends, 0.5);
    state.counters["append_p99_us"] = microsecondsAt(appends, 0.99);
    state.counters["peer_stream_median_us"] = microsecondsAt(streams, 0.5);
    state.counters["updates"] = last.updates;
    state.counters["words"] = double(last.words);
    state.counters["peer_words"] = double(bareWords);
}
BENCHMARK(BM_TwoLiveSessionsBesideBareRecognisers)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// One caption update of a session that holds 2,000 confirmed pieces: a new confirmed piece and
// a revised tentative tail (the path that looks for stranded words over all the pieces).
void BM_CaptionUpdateOver2000Pieces(benchmark::State& state) {
    // Each window confirms a word and keeps its tentative tail, so that every piece is a
    // confirmed one.
    OnDevice::SlidingWindowCaptions prepared;
    QString confirmed;
    for (int i = 0; i < 2000; ++i) {
        prepared.addAudio(1.8);
        confirmed += QStringLiteral(" w%1").arg(i);
        prepared.makeOutput(confirmed, QStringLiteral("t u v"));
    }
    const QString next = confirmed + QStringLiteral(" w2000");
    const QString revised = QStringLiteral("x y z");
    qsizetype pieces = 0;
    for (auto _ : state) {
        OnDevice::SlidingWindowCaptions captions = prepared;
        captions.addAudio(1.8);
        const auto t0 = Clock::now();
        const LiveTranscriptionOutput output = captions.makeOutput(next, revised);
        state.SetIterationTime(seconds(t0));
        pieces = output.wordSegments.size();
    }
    state.counters["pieces_before"] = double(prepared.confirmedChunks().size());
    state.counters["pieces_after"] = double(pieces);
}
BENCHMARK(BM_CaptionUpdateOver2000Pieces)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Ten minutes of speech with pauses (6 s spoken in every 8 s) through two sessions of the
// utterance kind, beside two of the sliding-window kind on the same audio: recognised seconds
// of speech per second of wall time and the real-time factor of each (report only).
void BM_UtteranceBesideSlidingWindow(benchmark::State& state) {
    const std::vector<float> period = loudSpeechPeriod();
    const auto buffers = buffersOf<AudioPCMBuffer>(period, AudioFormat::floatPlanar(kRate, 1));
    constexpr std::int64_t samples = 600 * 16000;
    constexpr double speechSeconds = 600.0 * 6 / 8;
    SessionRun utterance, sliding;
    bench::runPaired(
        state,
        [&] {
            utterance = runSessions(OnDevice::LiveKind::Utterance, buffers, samples);
            return utterance.seconds;
        },
        [&] {
            sliding = runSessions(OnDevice::LiveKind::SlidingWindow, buffers, samples);
            return sliding.seconds;
        });
    // Both sessions' speech over the run's wall time; the factor per session of audio.
    state.counters["speech_s_per_s"] = 2 * speechSeconds / utterance.seconds;
    state.counters["rtf"] = utterance.seconds / 600.0;
    state.counters["peer_speech_s_per_s"] = 2 * speechSeconds / sliding.seconds;
    state.counters["peer_rtf"] = sliding.seconds / 600.0;
    state.counters["words"] = double(utterance.words);
    state.counters["peer_words"] = double(sliding.words);
    state.counters["updates"] = utterance.updates;
}
BENCHMARK(BM_UtteranceBesideSlidingWindow)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// The generated v3 set loaded through the engine, beside LibTorch loading the same model files.
void BM_ModelLoadBesideRawTorch(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(f.set))
        if (entry.path().extension() == ".mlmodelc")
            folders.push_back(entry.path());
    // LibTorch's first loads set up its own state: not part of either side's figure.
    std::size_t loaded = bench::loadModules(folders);
    f.engine->load(f.set, {});
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(f.engine->load(f.set, {})); },
        [&] { loaded = bench::loadModules(folders); });
    state.counters["models"] = double(loaded);
}
BENCHMARK(BM_ModelLoadBesideRawTorch)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
