// A practice call over the loopback room, for TESSARINE_ROOM_BENCH_SECONDS seconds (60 unless
// set; 1800 for the half-hour figure), under scripts/with-test-services:
// - frames lost: microphone buffers the renderer missed (by count against the clock, and the
//   silence that filled capture gaps) and packets lost both ways in webrtcbin's statistics;
// - added mouth-to-ear latency: the agent echoes noise bursts played into the fake microphone at
//   irregular intervals; the output's monitor is timed against the microphone's by the peak of
//   their level envelopes' cross-correlation, minus the same path through the sound server alone
//   (capture to playback at the same buffer settings, through a leaky one-buffer queue), halved;
// - CPU per second of call beside gst-launch-1.0 running the same capture, processing (the
//   canceller with the same settings as ours, delay-agnostic included, and the far end fed to its
//   echo probe in paced 10 ms pieces as ours is), Opus coding and playback over plain RTP on
//   loopback, without signalling or WebRTC: no ICE, DTLS, SRTP or RTCP, which a room call cannot
//   do without (its RTP sink sends as packets come, as webrtcbin's does: one waiting on the clock
//   stalls after the first). Both sides hear the same: the user speaking
//   into a microphone that also hears the speakers, and the agent's voice in the room's frames
//   (a stand-in sends it to the peer). The two run at the same time, on devices of their own,
//   and are measured over the same seconds. TESSARINE_ROOM_BENCH_THREADS prints both sides' CPU
//   by thread.
// The room runs as a process of its own, so its CPU is not counted on our side.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "RoomAccessToken.h"
#include "SpeechLikeSignal.h"
#include "platform/room/GstRoomClient.h"

using namespace tessarine;

namespace {

const QByteArray secret = "room-bench-secret";

QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto d = driver();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // utime and stime are fields 14 and 15 of the file, 12 and 13 after the command's name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each of our threads now, by thread id, with the thread's name.
std::map<QString, std::pair<QString, double>> threadCpu(
    const QString& process = QStringLiteral("self")) {
    std::map<QString, std::pair<QString, double>> result;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("%1/%2/stat").arg(tasks, tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QString name = QString::fromUtf8(
            text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1));
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 1).trimmed().split(' ');
        result[tid] = {name, (fields.value(11).toDouble() + fields.value(12).toDouble()) /
                                 double(sysconf(_SC_CLK_TCK))};
    }
    return result;
}

// With TESSARINE_ROOM_BENCH_THREADS set: where the call's CPU went, by thread name (threads that
// ended during the call are not counted).
void printThreadCpu(const std::map<QString, std::pair<QString, double>>& before, double seconds,
                    const QString& process = QStringLiteral("self")) {
    std::map<QString, double> byName;
    for (const auto& [tid, entry] : threadCpu(process)) {
        const auto it = before.find(tid);
        byName[entry.first] += entry.second - (it == before.end() ? 0 : it->second.second);
    }
    std::vector<std::pair<double, QString>> sorted;
    for (const auto& [name, cpu] : byName)
        sorted.emplace_back(cpu, name);
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [cpu, name] : sorted)
        if (cpu > 0)
            fprintf(stderr, "  %-24s %.4f CPU-s/s\n", qPrintable(name), cpu / seconds);
}

// The call's output, and two microphones: a headset's, which hears only what is played into
// `micSink`, and a laptop's, which hears the speakers too (the output and what is played into
// it, on the output's own clock).
struct Devices {
    QString out, micSink, mic, speakerMic;
    QStringList modules;
    // Without `withSpeakerMic`, the output has no such listener: a second reader of its monitor
    // made the sound server hold the output's sound back by a third of a second.
    Devices(const QString& role, bool withSpeakerMic) {
        const QString tag = role + "_" + QString::number(QCoreApplication::applicationPid());
        out = "bench_out_" + tag;
        micSink = "bench_micsink_" + tag;
        mic = "bench_mic_" + tag;
        speakerMic = "bench_speakermic_" + tag;
        modules << pactl({"load-module", "module-null-sink", "sink_name=" + out});
        modules << pactl({"load-module", "module-null-sink", "sink_name=" + micSink});
        modules << pactl({"load-module", "module-remap-source", "source_name=" + mic,
                          "master=" + micSink + ".monitor"});
        if (withSpeakerMic)
            modules << pactl({"load-module", "module-remap-source", "source_name=" + speakerMic,
                              "master=" + out + ".monitor"});
    }
    // The microphone the call hears (the laptop's, or the headset's) and where the user speaks.
    QString source(bool headset) const { return headset ? mic : speakerMic; }
    QString userSink(bool headset) const { return headset ? micSink : out; }
    ~Devices() {
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            pactl({"unload-module", *it});
    }
};

// A file holding the samples, for a player that reads them itself.
void writeSamples(QTemporaryFile& file, const std::vector<int16_t>& samples) {
    file.open();
    file.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2));
    file.flush();
}

// Plays samples into the fake microphone with pacat, for as long as it lives. pacat reads them
// from a file: fed through its input, our process's event loop did the writing, and its CPU
// counted as the call's.
struct Speaker {
    QTemporaryFile file;
    QProcess process;
    Speaker(const QString& sink, const std::vector<int16_t>& samples) {
        writeSamples(file, samples);
        process.start("pacat",
                      {"--playback", "--raw", "--device=" + sink, "--format=s16le", "--rate=48000",
                       "--channels=1", "--latency-msec=20", file.fileName()});
        process.waitForStarted();
    }
    ~Speaker() {
        process.kill();
        process.waitForFinished(2000);
    }
};

std::vector<int16_t> speech(int seconds) {
    std::vector<int16_t> samples(size_t(48000) * seconds);
    localroom::SpeechLikeSignal(48000, 5, 0.4f).fill(samples.data(), samples.size());
    return samples;
}

// Short noise bursts at irregular intervals: markers whose delay through the call has only one
// answer, and that noise suppression (which takes out what stays steady) leaves alone.
std::vector<int16_t> markers(int seconds) {
    std::vector<int16_t> samples(size_t(48000) * seconds, 0);
    uint32_t random = 12345;
    const auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (size_t at = 24000; at + 2400 < samples.size();
         at += 16800 + next() % 24000) {     // 350-850 ms apart
        for (size_t i = 0; i < 1440; ++i) {  // 30 ms, fading out
            const double noise = double(int32_t(next())) / 2147483648.0;
            samples[at + i] = int16_t(12000 * noise * (1.0 - double(i) / 1440));
        }
    }
    return samples;
}

// The microphone's and the output's monitors recorded in one pipeline, on one clock.
class Monitors {
public:
    Monitors(const QString& mouth, const QString& ear) {
        const QString d =
            QStringLiteral(
                "pulsesrc device=%1 buffer-time=200000 latency-time=10000 ! audioconvert ! "
                "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=mouth "
                "emit-signals=true sync=false "
                "pulsesrc device=%2 buffer-time=200000 latency-time=10000 ! audioconvert ! "
                "audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=ear "
                "emit-signals=true sync=false")
                .arg(mouth, ear);
        pipeline_ = gst_parse_launch(d.toUtf8().constData(), nullptr);
        for (const char* name : {"mouth", "ear"}) {
            GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), name);
            g_signal_connect(sink, "new-sample", G_CALLBACK(&Monitors::sample),
                             name[0] == 'm' ? &mouth_ : &ear_);
            gst_object_unref(sink);
        }
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Monitors() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    // The delay (ms) at which the ear's level follows the mouth's most closely: the peak of the
    // cross-correlation of their 1 ms level envelopes, over lags up to a second.
    double delayMs() {
        const auto [mouthStart, mouth] = mouth_.envelope();
        const auto [earStart, ear] = ear_.envelope();
        if (mouth.empty() || ear.empty())
            return NAN;
        const long offset =
            long((double(mouthStart) - double(earStart)) / 1e6);  // ear index of mouth's 0, ms
        double best = 0;
        long bestLag = -1;
        for (long lag = 0; lag < 1000; ++lag) {
            double sum = 0;
            for (size_t k = 0; k < mouth.size(); ++k) {
                const long j = long(k) + lag + offset;
                if (j >= 0 && j < long(ear.size()))
                    sum += mouth[k] * ear[size_t(j)];
            }
            if (sum > best)
                best = sum, bestLag = lag;
        }
        return bestLag < 0 ? NAN : double(bestLag);
    }

private:
    struct Track {
        std::mutex mutex;
        std::optional<GstClockTime> start;
        std::vector<float> samples;
        // The first buffer's time and the mean magnitude of each millisecond after it.
        std::pair<GstClockTime, std::vector<double>> envelope() {
            std::lock_guard lock(mutex);
            std::vector<double> result(samples.size() / 48);
            for (size_t i = 0; i < result.size(); ++i) {
                double sum = 0;
                for (size_t j = i * 48; j < i * 48 + 48; ++j)
                    sum += std::fabs(samples[j]);
                result[i] = sum / 48;
            }
            return {start.value_or(0), std::move(result)};
        }
    };
    static GstFlowReturn sample(GstElement* sink, gpointer data) {
        auto* track = static_cast<Track*>(data);
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        GstBuffer* b = gst_sample_get_buffer(s);
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            std::lock_guard lock(track->mutex);
            if (!track->start)
                track->start = GST_BUFFER_PTS(b);
            const auto* f = reinterpret_cast<const float*>(map.data);
            track->samples.insert(track->samples.end(), f, f + map.size / 4);
            gst_buffer_unmap(b, &map);
        }
        gst_sample_unref(s);
        return GST_FLOW_OK;
    }
    GstElement* pipeline_ = nullptr;
    Track mouth_, ear_;
};

class Counter final : public AudioRenderer {
public:
    void render(const AudioBufferView& buffer) override { frames += buffer.frames; }
    std::atomic<long long> frames{0};
};

// The loopback room as a process of its own, and a call to it from our client.
class Call {
public:
    Call(const Devices& devices, const QString& source, bool echo) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSARINE_ROOM_API_SECRET", QString::fromLatin1(secret));
        roomProcess_.setProcessEnvironment(env);
        roomProcess_.start(QCoreApplication::applicationDirPath() + "/../bin/tessarine-local-room",
                           echo ? QStringList{"--echo"} : QStringList{});
        roomProcess_.waitForReadyRead(10000);
        const QString url = QString::fromUtf8(roomProcess_.readLine()).trimmed().section('=', 1);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString token = localroom::mintRoomToken(
            {"tessarine-local", "bench-user", "Bench", "bench", now, now.addSecs(7200)}, secret);
        room::RoomClientSettings settings;
        settings.localIceAddresses = {"127.0.0.1"};
        settings.media.sourceDevice = source;
        settings.media.sinkDevice = devices.out;
        client_ = std::make_unique<room::GstRoomClient>(settings);
        room_ = client_->createRoom();
        run(room_->connect(url, token, {}, {}));
        run(room_->localParticipant().setMicrophoneEnabled(true));
        spin(2000);  // settle
    }
    ~Call() {
        run(room_->disconnect());
        room_.reset();
        roomProcess_.kill();
        roomProcess_.waitForFinished();
    }
    room::GstRoom& room() { return *dynamic_cast<room::GstRoom*>(room_.get()); }

private:
    QProcess roomProcess_;
    std::unique_ptr<room::GstRoomClient> client_;
    std::shared_ptr<Room> room_;
};

// The yardstick: the same processing and coding with gst-launch-1.0, over RTP on loopback,
// hearing what our call hears: a stand-in of the agent (a process of its own, not counted)
// sends the agent's voice as the room does, in frames of the same length, and takes the
// yardstick's microphone. The canceller's output, and so the encoder's work, depends on what
// the far end plays.
class Yardstick {
public:
    Yardstick(const Devices& devices, const QString& source, int seconds) {
        const QString raw = "audio/x-raw,format=S16LE,rate=48000,channels=1";
        const QString rtp =
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111";
        {
            std::vector<int16_t> voice(size_t(48000) * (seconds + 10));
            localroom::agentVoice().fill(voice.data(), voice.size());
            writeSamples(voiceFile_, voice);
        }
        agent_.start("gst-launch-1.0",
                     QStringList{"-q",
                                 "filesrc",
                                 "location=" + voiceFile_.fileName(),
                                 "blocksize=960",
                                 "!",
                                 "rawaudioparse",
                                 "format=pcm",
                                 "pcm-format=s16le",
                                 "sample-rate=48000",
                                 "num-channels=1",
                                 "!",
                                 "clocksync",
                                 "!",
                                 "opusenc",
                                 "bitrate=32000",
                                 "frame-size=" + QString::number(localroom::agentOpusFrameMs),
                                 "!",
                                 "rtpopuspay",
                                 "pt=111",
                                 "!",
                                 "udpsink",
                                 "host=127.0.0.1",
                                 "port=47123",
                                 "sync=false",
                                 "async=false",
                                 "udpsrc",
                                 "address=127.0.0.1",
                                 "port=47124",
                                 "!",
                                 "fakesink",
                                 "sync=false",
                                 "async=false"});
        agent_.waitForStarted();
        // The canceller runs as ours does, estimating the echo's delay itself; set
        // TESSARINE_ROOM_BENCH_PEER_DELAY_AGNOSTIC=false for the yardstick of earlier figures.
        const QString delayAgnostic = qEnvironmentVariable(
            "TESSARINE_ROOM_BENCH_PEER_DELAY_AGNOSTIC", QStringLiteral("true"));
        const QString sinkBuffer = QString::number(room::MediaSettings{}.sinkBufferTimeUs);
        // Its canceller is fed as ours must be: the far end in 10 ms pieces, each at its time
        // (paced here on the jitter buffer's thread). Handed the agent's 20 ms frames whole, as
        // they come, the same canceller in our call took out only 5 to 19 dB of the echo.
        // TESSARINE_ROOM_BENCH_PEER_UNPACED feeds them whole, the yardstick of earlier figures.
        const QStringList farEnd =
            qEnvironmentVariableIsSet("TESSARINE_ROOM_BENCH_PEER_UNPACED")
                ? QStringList{}
                : QStringList{"audiobuffersplit", "output-buffer-duration=1/100", "!", "clocksync",
                              "!"};
        peer_.start(
            "gst-launch-1.0",
            QStringList{"-q",
                        "pulsesrc",
                        "device=" + source,
                        "buffer-time=200000",
                        "latency-time=10000",
                        "!",
                        "audioconvert",
                        "!",
                        "audioresample",
                        "!",
                        raw,
                        "!",
                        "webrtcdsp",
                        "probe=p",
                        "echo-cancel=true",
                        "gain-control=true",
                        "noise-suppression=true",
                        "high-pass-filter=false",
                        "delay-agnostic=" + delayAgnostic,
                        "!",
                        "opusenc",
                        "bitrate=32000",
                        "frame-size=" + QString::number(room::RoomClientSettings{}.opusFrameMs),
                        "!",
                        "rtpopuspay",
                        "pt=111",
                        "!",
                        "udpsink",
                        "host=127.0.0.1",
                        "port=47124",
                        "sync=false",
                        "async=false",
                        "udpsrc",
                        "address=127.0.0.1",
                        "port=47123",
                        "caps=" + rtp,
                        "!",
                        "rtpjitterbuffer",
                        "latency=40",
                        "!",
                        "rtpopusdepay",
                        "!",
                        "opusdec",
                        "!",
                        "audioconvert",
                        "!",
                        "audioresample",
                        "!",
                        raw,
                        "!"} +
                farEnd +
                QStringList{"webrtcechoprobe", "name=p", "!", "pulsesink", "device=" + devices.out,
                            "buffer-time=" + sinkBuffer, "latency-time=10000"});
        peer_.waitForStarted();
    }
    ~Yardstick() {
        for (QProcess* p : {&peer_, &agent_}) {
            p->kill();
            p->waitForFinished();
        }
    }
    QString pid() const { return QString::number(peer_.processId()); }

private:
    QTemporaryFile voiceFile_;
    QProcess agent_, peer_;
};

void BM_LoopbackPracticeCall(benchmark::State& state) {
    static int argc = 1;
    static char arg0[] = "bench_room";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    gst_init(nullptr, nullptr);
    const int seconds = qEnvironmentVariableIsSet("TESSARINE_ROOM_BENCH_SECONDS")
                            ? qEnvironmentVariableIntValue("TESSARINE_ROOM_BENCH_SECONDS")
                            : 60;
    // The call's microphone hears the speakers, so both sides' cancellers have the agent's echo
    // to take out and do the same work; TESSARINE_ROOM_BENCH_HEADSET hears the user alone.
    // (There, with no echo to find, the two cancellers settle differently on the same two voices,
    // and the encoder's cost follows what they leave.)
    const bool headset = qEnvironmentVariableIsSet("TESSARINE_ROOM_BENCH_HEADSET");
    for (auto _ : state) {
        // The call and its yardstick run side by side, each on sound devices of its own, with
        // the user speaking and the agent talking all the way, and their CPU is taken over the
        // same seconds: the machine's state (a virtual one's above all) moves the cost of a
        // thread's wake-up enough from one minute to the next that one after the other, the
        // ratio of the same two programs varied by a third.
        double callCpu = 0;
        double callSeconds = 0;
        double peerCpu = 0;
        long long rendered = 0;
        long long filled = 0;
        room::TransportStats stats;
        {
            Devices devices(QStringLiteral("call"), !headset);
            Devices peerDevices(QStringLiteral("yardstick"), !headset);
            Yardstick peer(peerDevices, peerDevices.source(headset), seconds);
            Call call(devices, devices.source(headset), false);
            auto track = call.room().microphoneTrack();
            auto counter = std::make_shared<Counter>();
            track->addAudioRenderer(counter);
            const long long filledBefore = track->silenceFramesFilled();
            {
                Speaker user(devices.userSink(headset), speech(seconds + 2));
                Speaker peerUser(peerDevices.userSink(headset), speech(seconds + 2));
                spin(1000);
                QElapsedTimer clock;
                clock.start();
                const auto threads0 = threadCpu();
                const auto peerThreads0 = threadCpu(peer.pid());
                const double cpu0 = cpuSeconds();
                const double peerCpu0 = processCpuSeconds(peer.pid());
                spin(seconds * 1000);
                callCpu = cpuSeconds() - cpu0;
                peerCpu = processCpuSeconds(peer.pid()) - peerCpu0;
                callSeconds = clock.elapsed() / 1000.0;
                if (qEnvironmentVariableIsSet("TESSARINE_ROOM_BENCH_THREADS")) {
                    printThreadCpu(threads0, callSeconds);
                    fprintf(stderr, "peer:\n");
                    printThreadCpu(peerThreads0, callSeconds, peer.pid());
                }
            }
            rendered = counter->frames;
            filled = track->silenceFramesFilled() - filledBefore;
            stats = call.room().transportStats();
            track->removeAudioRenderer(counter);
        }

        // Mouth to ear through an agent that plays back what it hears.
        // TESSARINE_ROOM_BENCH_CPU_ONLY skips the latency, for quicker CPU comparisons.
        const bool latency = !qEnvironmentVariableIsSet("TESSARINE_ROOM_BENCH_CPU_ONLY");
        const Devices devices(QStringLiteral("latency"), false);
        double callDelay = NAN;
        if (latency) {
            Call call(devices, devices.mic, true);
            Monitors monitors(devices.micSink + ".monitor", devices.out + ".monitor");
            Speaker user(devices.micSink, markers(16));
            spin(15000);
            callDelay = monitors.delayMs();
        }

        const QString sinkBuffer = QString::number(room::MediaSettings{}.sinkBufferTimeUs);
        // The same path through the sound server alone, at our buffer settings. Its playback
        // does not wait on the clock: capture straight to playback, slaved to one another, let
        // the delay wander by hundreds of milliseconds. Nor may the capture wait on the
        // playback: a sound server's output can take a second or two to start consuming, and
        // the capture, held up meanwhile, stayed that far behind for good (the path measured
        // longer than a whole call's). A leaky one-buffer queue lets capture run on, as the
        // network does in a call.
        double baseDelay = NAN;
        if (latency) {
            QProcess loop;
            loop.start(
                "gst-launch-1.0",
                {"-q", "pulsesrc", "device=" + devices.mic, "buffer-time=200000",
                 "latency-time=10000", "!", "queue", "max-size-buffers=1", "max-size-time=0",
                 "max-size-bytes=0", "leaky=downstream", "!", "pulsesink", "device=" + devices.out,
                 "buffer-time=" + sinkBuffer, "latency-time=10000", "sync=false"});
            loop.waitForStarted();
            spin(1000);
            Monitors monitors(devices.micSink + ".monitor", devices.out + ".monitor");
            Speaker user(devices.micSink, markers(16));
            spin(15000);
            baseDelay = monitors.delayMs();
            loop.kill();
            loop.waitForFinished();
        }

        state.counters["call_s"] = callSeconds;
        state.counters["renderer_frames_missing"] =
            double(std::max(0LL, (long long)(callSeconds * 48000) - rendered));
        state.counters["capture_gap_frames_filled"] = double(filled);
        state.counters["packets_lost_in"] = double(stats.packetsLost);
        state.counters["packets_lost_out"] = double(stats.remotePacketsLost);
        state.counters["packets_received"] = double(stats.packetsReceived);
        state.counters["round_trip_ms"] = callDelay;
        state.counters["sound_server_ms"] = baseDelay;
        state.counters["added_mouth_to_ear_ms"] = (callDelay - baseDelay) / 2;
        state.counters["cpu_per_call_s"] = callCpu / callSeconds;
        state.counters["peer_cpu_per_call_s"] = peerCpu / callSeconds;
        state.counters["cpu_ratio"] = peerCpu > 0 ? callCpu / peerCpu : NAN;
    }
}
BENCHMARK(BM_LoopbackPracticeCall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
