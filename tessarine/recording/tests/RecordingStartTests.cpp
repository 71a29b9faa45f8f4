// The start side against the test environment's sound server: a real recording of both
// tracks, the stall watchdog, a missing server, the calendar meeting and a killed recorder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "RecordingManagerAccess.h"
#include "StandInFixture.h"
#include "TestSupport.h"
#include "foundation/Cancellation.h"
#include "foundation/Paths.h"
#include "platform/LocalAudioTrack.h"
#include "platform/WavFileWriter.h"
#include "recording/CaptureBuffers.h"
#include "recording/InterruptedRecordings.h"
#include "recording/LiveKitMicCaptureRenderer.h"
#include "recording/MicrophoneEngine.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "recording/ServerTranscription.h"
#include "recording/SystemAudioCapture.h"

using namespace tessarine;
using tessarine::testing::awaitTask;
using tessarine::testing::spin;
using tessarine::testing::waitFor;

namespace {

// A default Wav, with no channels, also stands for a file that could not be read; frames() then
// gives 0 instead of dividing by zero.
struct Wav {
    double rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Reads a 32-bit float file whose samples begin at byte 80 and run to the end. The size the header
// declares is not consulted, so the result shows what was really written.
Wav readWav(const QString& path) {
    QFile f(path);
    Wav wav;
    if (!f.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray b = f.readAll();
    if (b.size() < 80)
        return wav;
    uint32_t rate;
    uint16_t channels;
    // The format chunk starts at byte 48. After its 8 bytes of id and size come a 2-byte format
    // tag, the channel count at byte 58 and the sample rate at byte 60.
    std::memcpy(&channels, b.constData() + 48 + 8 + 2, 2);
    std::memcpy(&rate, b.constData() + 48 + 8 + 4, 4);
    wav.rate = rate;
    wav.channels = channels;
    // A trailing part of a sample is dropped by the division. A file of 38480 bytes gives (38480 -
    // 80) / 4 = 9600 samples.
    wav.samples.resize(size_t(b.size() - 80) / 4);
    std::memcpy(wav.samples.data(), b.constData() + 80, wav.samples.size() * 4);
    return wav;
}

// Power of one frequency in channel 0 (Goertzel), normalised by length.
double tonePower(const Wav& wav, double hz) {
    // The angle the tone advances per frame. The file needs a rate and at least one frame, or the
    // divisions here and at the end have no meaning; callers assert the frame count first.
    const double w = 2 * M_PI * hz / wav.rate;
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < wav.frames(); ++i) {
        const double s = wav.samples[i * size_t(wav.channels)] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // Dividing by the square of the length makes files of different lengths comparable: a steady
    // sine of amplitude A gives about A² / 4, so 0.5 gives about 0.0625.
    return power / double(wav.frames() * wav.frames());
}

// Taken over the samples of all channels together, silence before and after a tone included, so a
// longer file around the same tone gives a lower value.
double rms(const Wav& wav) {
    double sum = 0;
    for (float v : wav.samples)
        sum += double(v) * v;
    return wav.samples.empty() ? 0 : std::sqrt(sum / double(wav.samples.size()));
}

// Plays a sine of `hz` at `amplitude` into `sink` for `seconds`, in the background.
QProcess* play(const QString& sink, double hz, double amplitude, double seconds,
               const QString& dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("tone-%1.wav").arg(hz));
    {
        // The writer lives only in this block: it is destroyed, and the file finished, before
        // paplay opens the path.
        WavFileWriter writer(path, 48000, 2);
        // One float for each channel of each frame: 1.5 seconds need 48000 × 1.5 × 2 = 144000.
        // Both channels get the same value, so mixing them down to mono keeps the amplitude.
        std::vector<float> s(size_t(48000 * seconds) * 2);
        for (size_t i = 0; i < s.size() / 2; ++i)
            s[2 * i] = s[2 * i + 1] =
                float(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000));
        writer.write(s.data(), s.size());
    }
    // The caller owns the returned process and puts it in a unique_ptr. Destroying a QProcess
    // kills a player that is still running, so a test that fails early leaves no tone behind.
    auto* p = new QProcess();
    p->start("paplay", {"--device=" + sink, path});
    p->waitForStarted();
    return p;
}

struct Fixture : ::testing::Test {
    // The order of these members matters: the data root and the permissions are built before the
    // manager and destroyed after it, and the manager holds a pointer to the permissions.
    tessarine::testing::TempDataRoot root;
    PermissionsManager permissions;
    RecordingManager manager{nullptr};
    QStringList statuses;
    QStringList failures;
    Fixture() {
        manager.permissionsOverride = &permissions;
        manager.onStatus = [this](const QString& s) { statuses << s; };
        manager.onRecordingStartFailed = [this](const QString& s) { failures << s; };
        // An empty calendar by default, so a recording has no meeting unless the test puts in a
        // fetch of its own.
        manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    }
};

}  // namespace

TEST_F(Fixture, RecordsBothTracksAsPlayed) {
    int levels = 0;
    manager.onMicLevelUpdate = [&](float) { ++levels; };
    bool stateTrue = false;
    manager.onRecordingStateChange = [&](bool on) { stateTrue = on; };
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(stateTrue);
    EXPECT_EQ(statuses.last(), "Recording…");
    // Nobody is signed in: no live sessions, and nothing said about them.
    EXPECT_FALSE(statuses.contains("Using remote transcription…"));
    EXPECT_EQ(RecordingManagerTestAccess::liveSessions(manager).first, nullptr);
    const QString mic = RecordingManagerTestAccess::micFile(manager);
    const QString system = RecordingManagerTestAccess::systemFile(manager);
    // Cutting off "mic-" (4 characters) and "system-" (7) leaves the time stamp and extension,
    // which must be equal for the two tracks to be recognised as one recording.
    EXPECT_EQ(QFileInfo(mic).fileName().mid(4), QFileInfo(system).fileName().mid(7));  // one stamp
    ASSERT_TRUE(RecordingManagerTestAccess::markerFile(manager));
    EXPECT_TRUE(RecordingManagerTestAccess::marker(manager)->micBleedGated);
    EXPECT_FALSE(RecordingManagerTestAccess::marker(manager)->calendarEventId);

    QTemporaryDir tones;
    // The two tones go to different sinks at the same time: 440 Hz to the one heard as the
    // microphone, 1000 Hz to the one heard as system audio. Different frequencies let the file
    // checks tell a leak from the right signal.
    std::unique_ptr<QProcess> a(play("tessarine_mic_sink", 440, 0.5, 1.5, tones.path()));
    std::unique_ptr<QProcess> b(play("tessarine_null", 1000, 0.3, 1.5, tones.path()));
    a->waitForFinished(10000);
    b->waitForFinished(10000);
    spin(300);
    // The capture has to end before the files are read, so that the buffers still on their way are
    // in them.
    awaitTask(RecordingManagerTestAccess::endCapture(manager));
    // Levels reach the main thread coalesced, and the waits above block it, so only their
    // arrival is certain, not their count.
    EXPECT_GT(levels, 0);

    const Wav micWav = readWav(mic), systemWav = readWav(system);
    ASSERT_GT(micWav.frames(), 0u);
    ASSERT_GT(systemWav.frames(), 0u);
    // A tenth of a second less than the 1.5 played, to allow for audio lost at the edges.
    EXPECT_GE(micWav.frames() / micWav.rate, 1.4);
    EXPECT_GE(systemWav.frames() / systemWav.rate, 1.4);
    EXPECT_EQ(systemWav.channels, 2);
    // Each track holds its own tone and not the other's.
    EXPECT_GT(tonePower(micWav, 440), 50 * tonePower(micWav, 1000));
    EXPECT_GT(tonePower(systemWav, 1000), 50 * tonePower(systemWav, 440));
    // A sine of 0.5 has an RMS of about 0.354, but the quiet around it counts too. With 1.5
    // seconds of tone the value stays above 0.1 until the file is nearly 19 seconds long.
    EXPECT_GT(rms(micWav), 0.1);
    EXPECT_GT(rms(systemWav), 0.05);
}

TEST_F(Fixture, ASecondStartWhileStartingChangesNothing) {
    // The slow probe keeps the first start unfinished for 300 ms. The 20 ms spin ends well inside
    // that time, so the second call meets a start that is still under way.
    permissions.probeMicrophone = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    };
    auto first = manager.startRecording(RecordingManager::RecordingSource::Manual);
    spin(20);
    EXPECT_TRUE(manager.isStartingRecording());
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));  // at once
    awaitTask(std::move(first));
    EXPECT_TRUE(manager.isRecording());
    // awaitTask passes on what a task throws, so this line also proves that a start during a
    // recording ends without an exception.
    awaitTask(
        manager.startRecording(RecordingManager::RecordingSource::Manual));  // refused quietly
    awaitTask(RecordingManagerTestAccess::endCapture(manager));
}

TEST_F(Fixture, AStalledPermissionCheckIsReportedOnce) {
    // The limit of 100 ms runs out well before the probe answers at 400 ms. The probe would even
    // have said yes, so the failure comes from the delay alone.
    manager.permissionStallSeconds = 0.1;
    permissions.probeMicrophone = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return true;
    };
    std::vector<bool> starting;
    manager.onStartingStateChange = [&](bool s) { starting.push_back(s); };
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));  // no throw
    EXPECT_EQ(failures, QStringList{"Recording didn't start: the microphone permission check "
                                    "didn't respond. Please try again."});
    EXPECT_FALSE(manager.isRecording());
    EXPECT_FALSE(manager.isStartingRecording());
    // The whole sequence is compared: the starting state must be announced once and withdrawn
    // once, or an interface that follows it would stay in "starting" after the stall.
    EXPECT_EQ(starting, (std::vector<bool>{true, false}));
}

TEST_F(Fixture, NoSoundServerFailsWithThePermissionText) {
    // The PulseAudio client library takes its server from this variable. The socket named below
    // does not exist, so the connection fails at once.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/native");
    permissions.openSettings = [] { return false; };
    // The exception reaches the caller and the failure callback gets the text too. An EXPECT, not
    // an ASSERT, lets the test go on after a mismatch to the line that puts the variable back.
    EXPECT_THROW(awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual)),
                 RecordingError);
    // The environment belongs to the whole process, so later tests would lose their sound server
    // if this value stayed.
    qputenv("PULSE_SERVER", saved);
    EXPECT_EQ(failures, QStringList{"Recording didn't start: Microphone permission not granted."});
    EXPECT_FALSE(manager.isRecording() || manager.isStartingRecording());
}

TEST_F(Fixture, AFailedMicrophoneStartDescribesTheDevicesAndTheMoment) {
    // One snapshot serves both the diagnostics and the expected values. A second reading could
    // show other rates if a sink changed in between.
    const AudioDeviceSnapshot devices = AudioDeviceSnapshot::read();
    MicrophoneEngine engine;
    engine.setInputDevice(QStringLiteral("tessarine_mic"));
    const auto before = engine.deviceFormat(devices);
    ASSERT_TRUE(before);
    ASSERT_TRUE(devices.defaultOutput);
    // The server moves an idle sink between its two rates to suit the last stream another test
    // played, so the rates expected are the ones the snapshot saw.
    const QString format = QStringLiteral("%1 Hz, 2 ch").arg(before->sampleRate);
    EXPECT_TRUE(before->sampleRate == 44100 || before->sampleRate == 48000) << before->sampleRate;
    const QVariantMap data = engineFailureDiagnostics(engine, devices, before);
    EXPECT_EQ(data.value("input_format_before_prepare"), format);
    EXPECT_EQ(data.value("input_hw_format"), format);
    EXPECT_EQ(data.value("input_client_format"), "0 Hz, 0 ch");  // the stream never opened
    EXPECT_EQ(data.value("input_device_rate"), double(before->sampleRate));
    EXPECT_EQ(data.value("output_device"), "TessarineNull");
    EXPECT_GT(devices.defaultOutput->rate, 0);
    EXPECT_EQ(data.value("output_device_rate"), double(devices.defaultOutput->rate));
    EXPECT_GE(data.value("seconds_since_launch").toLongLong(), 0);
    EXPECT_TRUE(data.contains("recordings_since_launch"));
    EXPECT_FALSE(data.contains("seconds_since_wake"));  // no login manager here

    // A device the server does not know: its rate is left out.
    engine.setInputDevice(QStringLiteral("gone"));
    EXPECT_FALSE(
        engineFailureDiagnostics(engine, devices, std::nullopt).contains("input_device_rate"));
}

TEST_F(Fixture, TheCalendarMeetingUnderWay) {
    const QDateTime now = QDateTime::fromString("2026-03-02T10:00:00Z", Qt::ISODate);
    // A fixed clock makes the limits below exact to the second, however long the test takes.
    manager.clock = [now] { return now; };
    // Offsets are seconds from the base time. With 10:00:00 as the base, -300 and 1800 give a
    // meeting from 09:55:00 to 10:30:00.
    auto timed = [](const char* id, qint64 startOffset, qint64 endOffset, const QDateTime& base) {
        CalendarEvent e;
        e.id = id;
        e.summary = QString(id);
        e.start.dateTime = base.addSecs(startOffset).toString(Qt::ISODate);
        e.end.dateTime = base.addSecs(endOffset).toString(Qt::ISODate);
        return e;
    };
    struct Case {
        QList<CalendarEvent> events;
        std::optional<QString> chosen;
    };
    // An all-day event has dates and no times, so it has no start whose distance from now could be
    // measured.
    CalendarEvent allDay;
    allDay.id = "allday";
    allDay.start.date = "2026-03-02";
    allDay.end.date = "2026-03-03";
    CalendarEvent noEnd = timed("noend", -60, 0, now);
    noEnd.end.dateTime.reset();
    // The rows go in pairs around each limit. A start may lie up to 600 seconds ahead, an end up
    // to 600 seconds back, and a meeting may last 14400 seconds: from -60 to 14340 is exactly that
    // and is chosen, one second more is not.
    const std::vector<Case> cases = {
        {{timed("a", -300, 1800, now), timed("b", -60, 1800, now)}, "b"},  // nearest start
        {{timed("a", -60, 600, now), timed("b", 60, 600, now)}, "a"},      // equal distance: first
        {{allDay}, std::nullopt},
        {{timed("long", -60, 14400 - 60 + 1, now)}, std::nullopt},  // longer than 4 h
        {{timed("four", -60, 14400 - 60, now)}, "four"},            // exactly 4 h
        {{timed("ended", -3600, -600, now)}, "ended"},              // ended 600 s ago
        {{timed("ended", -3600, -601, now)}, std::nullopt},
        {{timed("soon", 600, 1200, now)}, "soon"},
        {{timed("later", 601, 1200, now)}, std::nullopt},
        {{noEnd}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The events are captured by value in a lambda that the manager keeps. A coroutine lambda
        // reads its captures from the lambda object, so that object must outlive the await below.
        manager.fetchCalendarEvents = [events = c.events]() -> QCoro::Task<QList<CalendarEvent>> {
            co_return events;
        };
        const auto context = awaitTask(RecordingManagerTestAccess::resolve(manager));
        // No context becomes nullopt, so one comparison covers both a wrong meeting and a meeting
        // where none was due.
        EXPECT_EQ(context ? std::optional<QString>(context->calendarEventId) : std::nullopt,
                  c.chosen)
            << (c.chosen ? c.chosen->toStdString() : "none");
    }
}

TEST_F(Fixture, ALateOrSlowCalendarResultChangesNothing) {
    // The manager's clock is not replaced here, so the event is placed around the real time: begun
    // a minute ago, with half an hour to go.
    const QDateTime now = QDateTime::currentDateTime();
    CalendarEvent e;
    e.id = "sync";
    e.summary = QString("Sync");
    e.start.dateTime = now.addSecs(-60).toUTC().toString(Qt::ISODate);
    e.end.dateTime = now.addSecs(1800).toUTC().toString(Qt::ISODate);
    // Captured by reference, so the second half of the test can slow the same fetch down; the
    // event itself is captured by value.
    int delayMs = 0;
    manager.fetchCalendarEvents = [&, e]() -> QCoro::Task<QList<CalendarEvent>> {
        co_await cancellableSleep(std::chrono::milliseconds(delayMs));
        co_return QList<CalendarEvent>{e};
    };
    std::vector<QString> resolved;
    manager.onCalendarContextResolved = [&](const CalendarContext& c) {
        resolved.push_back(c.title);
    };

    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    // The start does not promise that the calendar has answered by the time it returns, so the
    // result is waited for.
    ASSERT_TRUE(waitFor([&] { return !resolved.empty(); }, 3000));
    EXPECT_EQ(resolved, std::vector<QString>{"Sync"});
    EXPECT_EQ(RecordingManagerTestAccess::marker(manager)->calendarTitle,
              "Sync");  // the marker rewritten
    awaitTask(RecordingManagerTestAccess::endCapture(manager));

    // Slower than the limit: abandoned.
    resolved.clear();
    manager.calendarLookupSeconds = 0.1;
    // The answer now takes 400 ms against a limit of 100 ms. The 600 ms spin further down outlasts
    // both, so a late result that was still accepted would have shown itself.
    delayMs = 400;
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    spin(600);
    EXPECT_TRUE(resolved.empty());
    // The first recording did find "Sync", so this also proves that its meeting is not carried
    // over into the next recording.
    EXPECT_FALSE(manager.calendarContext());
    awaitTask(RecordingManagerTestAccess::endCapture(manager));
}

TEST_F(Fixture, PracticeCallRecordsTheRoomsMicrophone) {
    auto track = std::make_shared<FakeLocalAudioTrack>();
    std::vector<float> levels;
    manager.onMicLevelUpdate = [&](float l) { levels.push_back(l); };
    awaitTask(manager.startPracticeCallRecording(track, RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording());
    EXPECT_TRUE(manager.isUsingLiveKitMicCapture());
    EXPECT_EQ(track->rendererCount(), 1u);
    // Stereo 16-bit interleaved at 48 kHz: the file gets mono float, the mean of both.
    std::vector<int16_t> pcm(480 * 2);
    // 16384 / 32768 is 0.5 on the left and the right is silent, so the mono mean is 0.25. Taking
    // one channel alone would give 0.5 or 0, and a plain sum 0.5.
    for (size_t i = 0; i < 480; ++i) {
        pcm[2 * i] = 16384;
        pcm[2 * i + 1] = 0;
    }
    AudioBufferView view;
    view.format = {48000, 2, SampleType::Int16, true};
    view.frames = 480;
    // Interleaved audio uses a single plane. The view only points at the samples, so the vector
    // has to stay alive and unchanged while buffers are delivered.
    view.planes[0] = pcm.data();
    for (int i = 0; i < 20; ++i)
        track->deliver(view);
    // A second practice start while recording changes nothing.
    awaitTask(manager.startPracticeCallRecording(track, RecordingManager::RecordingSource::Manual));
    EXPECT_EQ(track->rendererCount(), 1u);
    spin(100);
    const QString mic = RecordingManagerTestAccess::micFile(manager);
    awaitTask(RecordingManagerTestAccess::endCapture(manager));
    const Wav wav = readWav(mic);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 48000);
    // 9600 frames exactly, 0.2 seconds: no buffer may be lost when the capture ends, and none
    // written twice after the refused second start.
    ASSERT_EQ(wav.frames(), 480u * 20);
    EXPECT_NEAR(wav.samples[100], 0.25f, 1e-4);
    ASSERT_TRUE(waitFor([&] { return !levels.empty(); }, 2000));
    EXPECT_NEAR(levels.back(), 1.0f, 1e-3);  // 0.25 × 6, clamped: passed on as the renderer made it
}

namespace {
// A signed-in user of the stand-in: the live transcript comes from its transcription function.
struct SignedInFixture : tessarine::testing::StandInTest {
    tessarine::testing::TempDataRoot root;
    PermissionsManager permissions;
    RecordingManager manager{nullptr};
    QStringList statuses;
    SignedInFixture() {
        manager.permissionsOverride = &permissions;
        manager.onStatus = [this](const QString& s) { statuses << s; };
        manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    }
    void SetUp() override {
        StandInTest::SetUp();
        // The client is fetched after the base class has set up. Being signed in is what makes the
        // manager open live sessions, unlike in the plain fixture.
        manager.backendOverride = client.get();
    }
    void TearDown() override {
        // A test's callbacks may capture its body's locals, which are gone by now, while ending
        // the capture still delivers live updates.
        manager.onLiveTranscriptUpdate = nullptr;
        if (manager.isRecording())
            awaitTask(RecordingManagerTestAccess::endCapture(manager));
        StandInTest::TearDown();
    }
};
}  // namespace

TEST_F(SignedInFixture, ServerSessionsTranscribeEachSideLive) {
    std::vector<std::pair<TranscriptSegment::Speaker, QString>> updates;
    manager.onLiveTranscriptUpdate = [&](TranscriptSegment::Speaker speaker,
                                         const LiveTranscriptionOutput& o,
                                         double) { updates.emplace_back(speaker, o.text); };
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Using remote transcription…"));
    const auto [mic, system] = RecordingManagerTestAccess::liveSessions(manager);
    ASSERT_TRUE(mic && system);
    // The cast to a reference throws if a session is of another type, so the test fails instead of
    // going on with a null pointer.
    EXPECT_EQ(dynamic_cast<RemoteLiveTranscriptionSession&>(*mic).speaker(), "me");
    EXPECT_EQ(dynamic_cast<RemoteLiveTranscriptionSession&>(*system).speaker(), "them");

    // The user speaks; the first upload (5 s after the start) carries it, as "Me". Other tests
    // share the sound server and may play to the default sink at the same time, so the system
    // side can hear something too: only the microphone's own update is checked.
    QTemporaryDir tones;
    std::unique_ptr<QProcess> a(play("tessarine_mic_sink", 440, 0.5, 1.0, tones.path()));
    a->waitForFinished(10000);
    // Searched anew at each call, because the vector grows between polls and an iterator kept from
    // before could be invalid.
    const auto fromMe = [&] {
        return std::find_if(updates.begin(), updates.end(), [](const auto& u) {
            return u.first == TranscriptSegment::Speaker::Me;
        });
    };
    // Nine seconds leave room for the first upload at five seconds and its answer.
    ASSERT_TRUE(waitFor([&] { return fromMe() != updates.end(); }, 9000));
    EXPECT_TRUE(fromMe()->second.startsWith("speech@")) << fromMe()->second.toStdString();
}

// The other side talks over the user for a second: the microphone's live session hears silence
// for as long as the other side sounds and the gate's hold after, while the microphone's track
// keeps the user's voice whole, at its own level, and nothing of the other side.
TEST_F(SignedInFixture, TheGateSilencesTheLiveMicrophoneButNeverItsTrack) {
    std::vector<std::pair<double, double>> heard;  // the "Me" session's loud stretches
    manager.onLiveTranscriptUpdate = [&](TranscriptSegment::Speaker speaker,
                                         const LiveTranscriptionOutput& o, double) {
        if (speaker != TranscriptSegment::Speaker::Me)
            return;
        // Each update for this speaker replaces the list, so it holds the latest transcript and
        // not every stretch several times over.
        heard.clear();
        for (const LiveTranscriptionWordSegment& w : o.wordSegments)
            heard.emplace_back(w.startTime, w.startTime + w.duration);
    };
    float micLevel = 0;
    manager.onMicLevelUpdate = [&](float level) { micLevel = level; };
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    const QString mic = RecordingManagerTestAccess::micFile(manager);

    // The other side begins once the user is heard (a loaded machine starts players late).
    QTemporaryDir tones;
    // The user's tone lasts six seconds. The other side starts after at least 0.8 seconds and
    // sounds for one, which leaves the user alone both before and after it; without the later part
    // there would be no hole to measure.
    std::unique_ptr<QProcess> user(play("tessarine_mic_sink", 440, 0.5, 6.0, tones.path()));
    ASSERT_TRUE(waitFor([&] { return micLevel > 0.5; }, 5000));
    spin(800);
    std::unique_ptr<QProcess> other(play("tessarine_null", 1000, 0.3, 1.0, tones.path()));
    user->waitForFinished(10000);
    other->waitForFinished(10000);
    // The upload after the speech carries it all.
    const auto stretches = [&] {
        std::string out;
        for (const auto& [from, to] : heard)
            out += " " + std::to_string(from) + "-" + std::to_string(to);
        return out;
    };
    // Waits for an update that spans more than five seconds from the first loud stretch to the
    // last, so it must reach past the other side's second. An earlier upload could end before or
    // inside the hole.
    EXPECT_TRUE(waitFor(
        [&] { return !heard.empty() && heard.back().second - heard.front().first > 5.0; }, 15000))
        << stretches();
    awaitTask(RecordingManagerTestAccess::endCapture(manager));

    // The user, a hole of the other side's second and the gate's hold, then the user again.
    double hole = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        hole = std::max(hole, heard[i].first - heard[i - 1].second);
    // More than the one second the other side sounds, so the gate's hold has to be part of it.
    EXPECT_GT(hole, 1.2) << stretches();

    const Wav track = readWav(mic);
    ASSERT_GT(track.frames(), 0u);
    // RMS of the first channel over a range of frames. It checks no bounds: the caller keeps from
    // + frames within the track.
    const auto blockRms = [&](size_t from, size_t frames) {
        double sum = 0;
        for (size_t i = from; i < from + frames; ++i)
            sum += double(track.samples[i * size_t(track.channels)]) *
                   track.samples[i * size_t(track.channels)];
        return std::sqrt(sum / double(frames));
    };
    // A tenth of a second, 4800 frames at 48000 Hz. It holds 44 whole periods of 440 Hz, so the
    // RMS of a block does not depend on where in the wave it begins.
    const size_t block = size_t(track.rate / 10);
    size_t onset = 0;
    // Moves on in steps of 10 ms until a step is loud, which finds the start of the tone to about
    // that precision. The first condition keeps the reads inside the track when no tone is there
    // at all.
    while (onset + block <= track.frames() && blockRms(onset, block / 10) < 0.1)
        onset += block / 10;
    // Sixty blocks are the six seconds played. Checking this first keeps the loop below from
    // reading past the end; that loop leaves out the first and last block, where the tone may fill
    // only a part.
    ASSERT_LT(onset + 60 * block, track.frames()) << "the user's six seconds are not all there";
    // Every tenth of a second of the six at the tone's own level: 0.5 / sqrt(2).
    for (size_t b = 1; b < 59; ++b)
        EXPECT_NEAR(blockRms(onset + b * block, block), 0.354, 0.05) << "at " << b / 10.0 << " s";
    EXPECT_GT(tonePower(track, 440), 1000 * tonePower(track, 1000));
}

namespace {
// Returns what the command printed, without the line end. For load-module that is the index of the
// new module, which is needed to unload it; a command that fails gives an empty string.
QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
// A null sink of the test's own, unloaded at the end; its monitor serves as a microphone.
struct OwnSink {
    QString name;
    QString module;
    explicit OwnSink(const QString& n)
        : name(n), module(pactl({"load-module", "module-null-sink", "sink_name=" + n})) {}
    ~OwnSink() { pactl({"unload-module", module}); }
    // PulseAudio gives each sink a source of this name that carries whatever is played into the
    // sink.
    QString monitor() const { return name + ".monitor"; }
};
}  // namespace

// The microphone's no-data watchdog on a source that stops delivering (suspended): it moves the
// running stream to the next device, and audio flows again.
TEST(MicrophoneWatchdog, ASuspendedSourceIsLeftForTheNextDevice) {
    // The process id keeps the sink names apart when several test processes share one sound
    // server.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    // Declared first and so destroyed last: the sinks are unloaded after the players and the
    // engine that use them are gone.
    OwnSink first("watchdog_a_" + tag), second("watchdog_b_" + tag);
    QTemporaryDir tones;
    std::unique_ptr<QProcess> a(play(first.name, 440, 0.3, 8, tones.path()));
    std::unique_ptr<QProcess> b(play(second.name, 440, 0.3, 8, tones.path()));

    auto engine = std::make_shared<MicrophoneEngine>();
    engine->setInputDevice(first.monitor());
    std::mutex mutex;
    QStringList switchedTo;
    auto watchdog = std::make_shared<AudioDataWatchdog>(
        0.5,
        [&](int attempt) -> std::optional<QString> {
            // Only the first attempt offers a device. An empty answer to a later one says there is
            // nothing left to try, so the test cannot pass through a second switch.
            if (attempt > 0)
                return std::nullopt;
            // The engine is moved inside this callback; the name returned is what the callback
            // below then receives.
            engine->setInputDevice(second.monitor());
            return second.name;
        },
        [&](const QString& name) {
            // The list is filled by the watchdog and polled by the test, possibly on different
            // threads, so both take the lock.
            std::lock_guard lock(mutex);
            switchedTo << name;
        });
    std::atomic<int> buffers{0};
    engine->installTap([&](const AudioBufferView&) {
        // Each buffer tells the watchdog that the source is alive. Without this call it would
        // switch away from a working device after half a second.
        watchdog->markDataSeen();
        ++buffers;
    });
    awaitTask(engine->start());
    // Started once the engine runs, so the time it takes to open the stream does not count as
    // missing data.
    watchdog->start();
    ASSERT_TRUE(waitFor([&] { return buffers > 20; }, 3000));

    // Suspending the sink stops its monitor as well: the source still exists but delivers nothing,
    // which is different from a device that disappears.
    pactl({"suspend-sink", first.name, "1"});
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return !switchedTo.isEmpty();
        },
        5000));
    EXPECT_EQ(switchedTo, QStringList{second.name});
    EXPECT_EQ(engine->inputDevice(), second.monitor());
    // Counted from the switch on, so buffers of the first device cannot satisfy the check.
    const int atSwitch = buffers;
    EXPECT_TRUE(waitFor([&] { return buffers > atSwitch + 20; }, 3000))
        << "no audio after the switch";
    // The watchdog goes first: with the tap removed no data is seen any more, and it would take
    // that for a stall.
    watchdog->stop();
    engine->removeTap();
    a->kill();
    b->kill();
    a->waitForFinished();
    b->waitForFinished();
}

// The child half of the kill test: records until it is killed.
TEST(RecorderChild, RecordUntilKilled) {
    // The variable carries the parent's folder. In a normal run of all tests it is not set, and
    // the test skips instead of recording for a minute.
    const QByteArray target = qgetenv("TESSARINE_RECORD_UNTIL_KILLED");
    if (target.isEmpty())
        GTEST_SKIP() << "only run by the kill test";
    // Has to come before the recording starts, so that the tracks and the marker land where the
    // parent looks for them.
    Paths::setDataRootOverride(QString::fromUtf8(target));
    PermissionsManager permissions;
    RecordingManager manager(nullptr);
    manager.permissionsOverride = &permissions;
    manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording());
    std::printf("RECORDING\n");
    // Output to a pipe is buffered in blocks, so without the flush the word would stay in the
    // child and the parent would wait in vain.
    std::fflush(stdout);
    // The parent kills the child long before this ends. The limit stops a child whose parent has
    // died from recording forever.
    spin(60000);
}

TEST(RecorderKill, AKilledRecorderLeavesFilesTheRepairRestoresToFullLength) {
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARINE_RECORD_UNTIL_KILLED", root.path());
    child.setProcessEnvironment(env);
    // The child is this same test program, narrowed by the filter to the recording half above.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RecorderChild.*"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitFor(
        [&] { return child.readAllStandardOutput().contains("RECORDING") || !child.isOpen(); },
        15000));
    QTemporaryDir tones;
    std::unique_ptr<QProcess> tone(play("tessarine_mic_sink", 440, 0.5, 2.5, tones.path()));
    tone->waitForFinished(10000);
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so no destructor runs and no header is completed. Waiting for the
    // end makes sure the file sizes no longer change when they are read.
    child.waitForFinished();
    const QStringList tracks =
        QDir(root.path() + "/Recordings").entryList({"mic-*.wav", "system-*.wav"});
    ASSERT_EQ(tracks.size(), 2);
    for (const QString& name : tracks) {
        const QString path = root.path() + "/Recordings/" + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(80);
        // The audio bytes really on disk, which is everything after the 80-byte header.
        const qint64 actual = f.size() - 80;
        f.close();
        // The block align field has only two bytes, so it is copied into a 32-bit variable that
        // starts at zero; on a little-endian machine the upper half then stays zero.
        uint32_t declared, rate, blockAlign = 0;
        // The data chunk's id is at byte 72 and its size at byte 76, directly before the samples.
        std::memcpy(&declared, head.constData() + 76, 4);
        std::memcpy(&rate, head.constData() + 48 + 12, 4);
        std::memcpy(&blockAlign, head.constData() + 48 + 20, 2);
        EXPECT_EQ(head.mid(72, 4), "data");  // data last
        EXPECT_GT(actual, 0);
        // The header claims what is there and at most two seconds more: never less.
        EXPECT_GE(qint64(declared), actual) << name.toStdString();
        EXPECT_LE(qint64(declared) - actual, qint64(rate) * blockAlign * 3);
        InterruptedRecordings::repairWAVHeaderIfNeeded(path);
        QFile g(path);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        const QByteArray repaired = g.read(80);
        std::memcpy(&declared, repaired.constData() + 76, 4);
        // The repaired size covers whole frames only. With 4-byte frames and 1003 bytes on disk it
        // is 1003 / 4 × 4 = 1000, and the torn last frame is left out.
        EXPECT_EQ(qint64(declared), actual / blockAlign * blockAlign) << name.toStdString();
    }
    // The marker must survive both the kill and the header repair, since it is what tells a later
    // launch that a recording was cut off.
    EXPECT_EQ(QDir(root.path() + "/Recordings").entryList({"in-progress-*.json"}).size(), 1);
}
