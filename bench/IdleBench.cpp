// The real executable left alone on each of its screens, on a virtual display drawing with Mesa's
// software GL, signed in to the local stand-in (with the functions a local run serves): the
// process's CPU over a minute after it settled, and the frames its windows drew meanwhile. A
// screen nobody touches must draw nothing and cost nothing. Beside it, the resident memory of
// the main view and of an empty QML window of the same Qt build.
//
// It starts a virtual display of its own and needs the test session's bus and keyring:
//   scripts/with-test-services build/bench/bench/bench_idle
// IDLE_SETTLE_S and IDLE_WINDOW_S (default 20 and 60) set the settling time and the window.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <optional>

#include "AnalysisFunctions.h"
#include "CalendarFunctions.h"
#include "ChatFunctions.h"
#include "Feedback360Functions.h"
#include "LiveFunctions.h"
#include "LoopbackSignIn.h"
#include "OnboardingFunctions.h"
#include "PracticeFunctions.h"
#include "RecordingFunctions.h"
#include "RestStore.h"
#include "VirtualDisplay.h"
#include "VoiceFunctions.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"

using namespace tessarine;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_idle";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

int secondsSetting(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// Serves the stand-in (which lives on this thread) for `ms`, sleeping while it has nothing to do.
void serve(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU seconds a process has used so far, all its threads together.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// A size field ("Rss:", "VmHWM:" …, in kB) of one of a process's /proc files, in MB; 0 when absent.
double procMb(qint64 pid, const char* file, const QByteArray& field) {
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : proc.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts.at(0) == field)
            return parts.at(1).toDouble() / 1024;
    }
    return 0;
}

// Resident and proportional set sizes in MB.
std::pair<double, double> memoryMb(qint64 pid) {
    return {procMb(pid, "smaps_rollup", "Rss:"), procMb(pid, "smaps_rollup", "Pss:")};
}

// A short chapter analysis of its own, so that the meeting it belongs to opens on the chaptered
// page.
QJsonObject smallAnalysis() {
    QJsonArray turns, chapters;
    for (int i = 0; i < 12; ++i)
        turns.append(QJsonObject{{"id", QStringLiteral("t%1").arg(i)},
                                 {"speaker", i % 2 ? "Them" : "Me"},
                                 {"start", i * 10.0},
                                 {"end", i * 10.0 + 8},
                                 {"text", "We went over the plan."}});
    for (int n = 0; n < 3; ++n)
        chapters.append(QJsonObject{{"n", n},
                                    {"kind", "behavioral"},
                                    {"title", "The plan"},
                                    {"start", n * 40.0},
                                    {"end", n * 40.0 + 40},
                                    {"verdict", n ? "could_improve" : "went_well"},
                                    {"gist", "A clear opening."}});
    return {{"schema_version", 1}, {"ran_at", "2026-01-01T10:00:00Z"},    {"duration", 120.0},
            {"turns", turns},      {"summary", "We agreed on the plan."}, {"chapters", chapters}};
}

// The stand-in with every function a local run serves, a user signed in where the application
// looks for its session, past both onboardings, and one analysed meeting of their own.
struct Session {
    testing::VirtualDisplay display;
    benchsupport::SignedInLoopback loopback{QStringLiteral("Tessarine.Backend")};
    localbackend::CalendarFunctions calendar{loopback.backend};
    localbackend::ChatFunctions chat{loopback.backend};
    localbackend::RecordingFunctions recording{loopback.backend};
    localbackend::AnalysisFunctions analysis{loopback.backend};
    localbackend::VoiceFunctions voice{loopback.backend};
    localbackend::PracticeFunctions practice{loopback.backend};
    localbackend::OnboardingFunctions onboarding{loopback.backend};
    localbackend::Feedback360Functions feedback360{loopback.backend};
    localbackend::LiveFunctions live{loopback.backend};
    QUuid analysedMeeting = QUuid::createUuid();

    Session() {
        recording.localRun = true;
        analysis.finishAtOnce = true;
        analysis.localRun = true;
        voice.finishAtOnce = true;
        const QString user =
            loopback.client->auth().currentUserId()->toString(QUuid::WithoutBraces);
        loopback.backend.tables().insertRow(QStringLiteral("profiles"),
                                            {{"id", user},
                                             {"email", "bench@example.com"},
                                             {"onboarding_answers", "Coach me on clarity."},
                                             {"onboarded", true}});
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        loopback.backend.tables().insertRow(
            QStringLiteral("meetings"),
            {{"id", json::uuidString(analysedMeeting)},
             {"user_id", user},
             {"title", "Plan review"},
             {"transcript", "Me: We went over the plan.\nThem: Agreed."},
             {"notes", ""},
             {"summary", "We agreed."},
             {"duration", 120},
             {"source", "mac"},
             {"meeting_analysis", smallAnalysis()},
             {"analysis_status", "ready"},
             {"created_at", now},
             {"updated_at", now}});
    }
};

Session& session() {
    application();
    static Session* s = new Session;
    return *s;
}

// The application on a data root of its own, its frames logged.
class App {
public:
    // `serverTranscription`: the recordings go to the server's transcription, chosen before the
    // first launch, so it sets up no on-device recogniser (whose module brings LibTorch).
    explicit App(bool demoDone, bool serverTranscription = false) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.insert(QStringLiteral("DISPLAY"), session().display.display());
        env_.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.insert(QStringLiteral("TESSARINE_LOG_FRAMES"), QStringLiteral("1"));
        env_.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root_.path() + QStringLiteral("/data"));
        env_.insert(QStringLiteral("TESSARINE_CONFIG_DIR"),
                    root_.path() + QStringLiteral("/config"));
        env_.insert(QStringLiteral("TESSARINE_BACKEND_URL"),
                    session().loopback.backend.url().toString());
        env_.insert(QStringLiteral("TESSARINE_BACKEND_ANON_KEY"),
                    session().loopback.backend.anonKey());
        UserDefaults defaults(root_.path() + QStringLiteral("/config/defaults.json"));
        defaults.set(QStringLiteral("permissionsOnboardingComplete"), true);
        defaults.set(QStringLiteral("hasCompletedDemoOnboarding"), demoDone);
        if (serverTranscription)
            defaults.set(QString(LocalAISettings::transcriptionModelKey),
                         QStringLiteral("appleSpeech"));
        process_.setProcessEnvironment(env_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead,
                         [this] { output_ += process_.readAll(); });
        process_.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
        process_.waitForStarted(10000);
    }
    ~App() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    qsizetype frames() const { return output_.count("[Frames] "); }
    qsizetype lines(const char* text) const { return output_.count(text); }
    // Opens an application link in it, as the browser would: a second launch hands it over.
    void open(const QString& link) {
        QProcess later;
        later.setProcessEnvironment(env_);
        later.start(QStringLiteral(TESSARINE_EXECUTABLE), {link});
        later.waitForStarted(10000);
        while (later.state() != QProcess::NotRunning)
            serve(50);
    }
    // Until a second passes without a frame, at most `ms`.
    void settle(int ms) {
        QElapsedTimer t;
        t.start();
        for (qsizetype last = -1; t.elapsed() < ms && last != frames();) {
            last = frames();
            serve(1000);
        }
    }

private:
    QTemporaryDir root_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray output_;
};

// One application at a time: two would share the display's top left corner.
std::unique_ptr<App>& mainAppSlot() {
    static std::unique_ptr<App> app;
    return app;
}

App& mainApp() {
    std::unique_ptr<App>& app = mainAppSlot();
    if (!app) {
        session();
        app = std::make_unique<App>(true);
        app->settle(30000);
    }
    return *app;
}

// Leaves the application alone: settles, then measures CPU and frames over the window. What the
// screen showed is saved for people to look at.
void measureIdle(benchmark::State& state, App& app, const char* screen) {
    if (!app.running()) {
        state.SkipWithError("the application is not running");
        return;
    }
    const int settle = secondsSetting("IDLE_SETTLE_S", 20),
              window = secondsSetting("IDLE_WINDOW_S", 60);
    for (auto _ : state) {
        serve(settle * 1000);
        const QString shots = QStringLiteral(TESSARINE_BENCH_OUTPUT) + QStringLiteral("/idle");
        QDir().mkpath(shots);
        session().display.screenshot(shots + u'/' + QString::fromLatin1(screen) +
                                     QStringLiteral(".png"));
        const double cpu0 = cpuSeconds(app.pid());
        const qsizetype frames0 = app.frames();
        QElapsedTimer t;
        t.start();
        serve(window * 1000);
        const double seconds = t.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds(app.pid()) - cpu0;
        state.SetIterationTime(seconds);
        state.counters["cpu_s_per_min"] = cpu / seconds * 60;
        state.counters["cpu_percent"] = cpu / seconds * 100;
        state.counters["frames"] = double(app.frames() - frames0);
    }
}

// A screen reached by an application link.
void BM_IdleByLink(benchmark::State& state, const char* screen, const char* link) {
    App& app = mainApp();
    if (*link)
        app.open(QString::fromLatin1(link));
    measureIdle(state, app, screen);
}

// A screen reached by a click on the main window (at the top left, 1200x780).
void BM_IdleAfterClick(benchmark::State& state, const char* screen, int x, int y) {
    App& app = mainApp();
    session().display.click({x, y});
    measureIdle(state, app, screen);
}

// Home again, the settings sheet closed with Escape.
void BM_IdleHomeAfterSettings(benchmark::State& state) {
    App& app = mainApp();
    session().display.pressKeys({testing::kEscape});
    app.open(QStringLiteral("tessarine://home"));
    measureIdle(state, app, "home_after_settings");
}

void BM_IdleChapteredMeetingPage(benchmark::State& state) {
    App& app = mainApp();
    app.open(QStringLiteral("tessarine://meeting/") +
             session().analysedMeeting.toString(QUuid::WithoutBraces));
    measureIdle(state, app, "chaptered_meeting_page");
}

// The live page of a recording nobody speaks in (Ctrl+R starts and stops it).
void BM_IdleRecordingPage(benchmark::State& state) {
    App& app = mainApp();
    session().display.pressKeys({testing::kControlL, testing::kLetterR});
    measureIdle(state, app, "recording_page");
    session().display.pressKeys({testing::kControlL, testing::kLetterR});
    serve(10000);
}

void BM_IdleClosedToTray(benchmark::State& state) {
    App& app = mainApp();
    app.open(QStringLiteral("tessarine://home"));
    session().display.closeWindows();
    measureIdle(state, app, "closed_to_tray");
}

// The main view's memory beside an empty QML window's, both on this display.
void BM_MainViewMemory(benchmark::State& state) {
    App& app = mainApp();
    QProcess empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), session().display.display());
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QStringLiteral("EMPTY_WINDOW_STAYS"), QStringLiteral("1"));
    empty.setProcessEnvironment(env);
    empty.start(QStringLiteral(EMPTY_WINDOW_RUN), QStringList{});
    empty.waitForStarted(10000);
    serve(5000);
    for (auto _ : state) {
        const auto [rss, pss] = memoryMb(app.pid());
        const auto [emptyRss, emptyPss] = memoryMb(empty.processId());
        state.counters["rss_mb"] = rss;
        state.counters["pss_mb"] = pss;
        state.counters["empty_rss_mb"] = emptyRss;
        state.counters["empty_pss_mb"] = emptyPss;
    }
    empty.kill();
    empty.waitForFinished(5000);
}

// The same with the server's transcription chosen: no on-device recogniser is set up, and the
// next screen starts a new application.
void BM_MainViewMemoryWithServerTranscription(benchmark::State& state) {
    mainAppSlot().reset();
    session();
    App app(true, true);
    app.settle(30000);
    serve(10000);
    for (auto _ : state) {
        const auto [rss, pss] = memoryMb(app.pid());
        state.counters["rss_mb"] = rss;
        state.counters["pss_mb"] = pss;
    }
}

// The peak resident size of a process in MB since `resetPeak`.
double peakMb(qint64 pid) {
    return procMb(pid, "status", "VmHWM:");
}

void resetPeak(qint64 pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A 5 MB transcript pasted into "Import transcript" (from another program's clipboard) and
// saved: the growth of the process at the paste and up to the saved meeting's page, the seconds
// from the paste to the meeting in the backend, and what stays once the page is shown.
void BM_PasteLongTranscript(benchmark::State& state) {
    App& app = mainApp();
    testing::VirtualDisplay& display = session().display;
    QTemporaryDir work;
    QFile text(work.filePath(QStringLiteral("transcript.txt")));
    if (!text.open(QIODevice::WriteOnly))
        return state.SkipWithError("no temporary folder");
    const QByteArray turns[] = {
        "Me: Thanks for making time today, I wanted to walk through the roadmap and budget.\n",
        "Them: Happy to. The second quarter looks tight, we moved two hires into July.\n"};
    for (qint64 written = 0, i = 0; written < 5 * 1024 * 1024; ++i)
        written += text.write(turns[i % 2]);
    text.close();
    QProcess owner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.display());
    owner.setProcessEnvironment(env);
    owner.start(QStringLiteral(CLIPBOARD_OWNER), {text.fileName()});
    if (!owner.waitForReadyRead(10000))
        return state.SkipWithError("the clipboard's owner did not start");

    app.open(QStringLiteral("tessarine://meetings"));
    serve(3000);
    const auto rows = [] {
        return session().loopback.backend.tables().rows(QStringLiteral("meetings")).size();
    };
    const qsizetype before = rows();
    for (auto _ : state) {
        const double rss0 = memoryMb(app.pid()).first;
        // "Import transcript" stands at the top right of the list; its sheet gives the
        // transcript the keyboard. First a paste that is not kept: the sheet closed with Escape.
        display.click({1094, 180});
        serve(2000);
        display.pressKeys({testing::kControlL, testing::kLetterV});
        app.settle(60000);
        display.pressKeys({testing::kEscape});
        app.settle(10000);
        serve(3000);
        state.counters["closed_growth_mb"] = memoryMb(app.pid()).first - rss0;
        resetPeak(app.pid());
        display.click({1094, 180});
        serve(2000);
        QElapsedTimer t;
        t.start();
        display.pressKeys({testing::kControlL, testing::kLetterV});
        app.settle(60000);
        state.counters["paste_peak_growth_mb"] = peakMb(app.pid()) - rss0;
        display.screenshot(work.filePath(QStringLiteral("pasted.png")));
        display.pressKeys({testing::kControlL, testing::kReturn});
        while (rows() == before && t.elapsed() < 300000)
            serve(20);
        const double seconds = t.nsecsElapsed() / 1e9;
        state.counters["save_peak_growth_mb"] = peakMb(app.pid()) - rss0;
        state.SetIterationTime(seconds);
        state.counters["paste_to_saved_s"] = rows() > before ? seconds : -1;
        app.settle(60000);
        serve(10000);
        // The meeting's page has opened meanwhile, with the stand-in's analysis of it.
        state.counters["with_page_peak_growth_mb"] = peakMb(app.pid()) - rss0;
        state.counters["growth_after_mb"] = memoryMb(app.pid()).first - rss0;
    }
    const QString shots = QStringLiteral(TESSARINE_BENCH_OUTPUT) + QStringLiteral("/idle");
    QFile::copy(work.filePath(QStringLiteral("pasted.png")),
                shots + QStringLiteral("/pasted_transcript.png"));
    display.screenshot(shots + QStringLiteral("/pasted_meeting_saved.png"));
    owner.kill();
    owner.waitForFinished();
}

// A first run: the demo video's panel beside the main window, then after "End demo".
App& demoApp() {
    static std::unique_ptr<App> app;
    if (!app) {
        mainAppSlot().reset();
        session();
        app = std::make_unique<App>(false);
        app->settle(30000);
    }
    return *app;
}

void BM_IdleDemoPanel(benchmark::State& state) {
    App& app = demoApp();
    if (app.lines("[Frames] demoVideoPanel") == 0)
        state.SkipWithError("the demo panel never drew");
    measureIdle(state, app, "demo_panel");
}

void BM_IdleAfterEndDemo(benchmark::State& state) {
    App& app = demoApp();
    // "End demo" runs along the foot of the panel, the smaller of the two windows.
    std::optional<QRect> panel;
    for (const QRect& shown : session().display.shownWindows())
        if (!panel || shown.width() * shown.height() < panel->width() * panel->height())
            panel = shown;
    if (!panel) {
        state.SkipWithError("no panel shown");
        return;
    }
    session().display.click({panel->center().x(), panel->bottom() - 36});
    measureIdle(state, app, "after_end_demo");
}

}  // namespace

// In this order: one application goes from screen to screen, as a person would.
BENCHMARK_CAPTURE(BM_IdleByLink, home, "home", "")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MainViewMemory)->Iterations(1);
BENCHMARK(BM_MainViewMemoryWithServerTranscription)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleByLink, meetings, "meetings", "tessarine://meetings")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, chat, "chat", "tessarine://chat")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, practice, "practice", "tessarine://roleplay")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, people, "people", "tessarine://people")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, jobs, "jobs", "tessarine://jobs")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, about_me, "about_me", "tessarine://about-me")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, feedback, "feedback", "tessarine://feedback")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, insights, "insights", "tessarine://insights")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// Help is the sidebar's last row.
BENCHMARK_CAPTURE(BM_IdleAfterClick, help, "help", 66, 381)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleByLink, settings, "settings", "tessarine://settings")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// Home again; then its second recent meeting, a demo one, which opens on the classic page (the
// first is the analysed meeting).
BENCHMARK(BM_IdleHomeAfterSettings)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleAfterClick, classic_meeting_page, "classic_meeting_page", 730, 505)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleChapteredMeetingPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PasteLongTranscript)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleRecordingPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleClosedToTray)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleDemoPanel)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleAfterEndDemo)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
