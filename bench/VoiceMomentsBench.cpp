#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../tessarine/meetingpage/tests/FakePlaybackEngine.h"
#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "design/BrandFonts.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetingpage/voice/VoiceMomentsModel.h"
#include "meetingpage/voice/WaveformCanvas.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

// The voice section of a two-hour meeting (14,400 half-second frames of both sides, 12 moments)
// drawn offscreen by the software renderer on two cores: the strip's first frame, a playhead
// step (which must build no bar again), opening a moment's card, and the longest frame while a
// document of 10,000 moments fills the list.
namespace {

QGuiApplication& application() {
    static QGuiApplication& app = []() -> QGuiApplication& {
        QGuiApplication& a = benchdata::offscreenApplication("bench_voice_moments");
        design::BrandFonts::registerFonts();
        return a;
    }();
    return app;
}

constexpr double kDuration = 7200;

MeetingAnalysis document(int moments) {
    QJsonArray you, them, markers;
    for (int i = 0; i < int(kDuration * 2); ++i) {
        const bool mine = (i / 24) % 3 != 0;
        const double wobble = 8 * std::sin(i * 0.37) + 3 * std::sin(i * 2.1);
        you.append(i % 300 < 3 ? QJsonValue() : QJsonValue(mine ? -30 + wobble : -66.0));
        them.append(mine ? QJsonValue(-70.0) : QJsonValue(-27 + wobble));
    }
    static const char* const verdicts[] = {"for", "undercut", "against"};
    for (int i = 0; i < moments; ++i) {
        const double at = 60 + i * (kDuration - 120) / moments;
        markers.append(QJsonObject{
            {u"name"_qs, QStringLiteral("Moment %1").arg(i + 1)},
            {u"verdict"_qs, QString::fromLatin1(verdicts[i % 3])},
            {u"at"_qs, at},
            {u"end"_qs, at + 25},
            {u"one_liner"_qs, u"You slowed down before the number and it landed."_qs},
            {u"headline"_qs, u"Your pause before the number made it land"_qs},
            {u"how_you_sounded"_qs, u"Steady, a little slower than your usual pace."_qs},
            {u"how_they_heard"_qs, u"Confident. They stopped pushing back."_qs},
            {u"next_time"_qs, u"Keep the pause, then ask for their reaction."_qs},
            {u"chips"_qs,
             QJsonArray{QJsonObject{{u"label"_qs, u"Pace"_qs}, {u"value"_qs, u"128 wpm"_qs}},
                        QJsonObject{{u"label"_qs, u"Pause"_qs}, {u"value"_qs, u"2.4 s"_qs}}}},
            {u"heard"_qs, QJsonObject{{u"confidence"_qs, 4}, {u"emotion"_qs, u"guarded"_qs}}},
        });
    }
    QJsonArray chapters;
    for (int c = 0; c < 8; ++c)
        chapters.append(QJsonObject{{u"n"_qs, c},
                                    {u"title"_qs, QStringLiteral("Chapter %1").arg(c + 1)},
                                    {u"start"_qs, c * kDuration / 8},
                                    {u"end"_qs, (c + 1) * kDuration / 8}});
    const QJsonObject voice{{u"available"_qs, true},
                            {u"frame"_qs, 0.5},
                            {u"floor"_qs, -60},
                            {u"has_them_track"_qs, true},
                            {u"series"_qs, QJsonObject{{u"you_db"_qs, you}, {u"them_db"_qs, them}}},
                            {u"markers"_qs, markers}};
    return MeetingAnalysis::fromJson(
        QJsonObject{{u"duration"_qs, kDuration}, {u"chapters"_qs, chapters}, {u"voice"_qs, voice}});
}

// One view of the voice QML in a window of its own, over a player on a clock the bench moves.
struct VoiceWindow {
    QGuiApplication& app = application();  // before anything of Qt Quick
    QQmlEngine engine;
    QQuickWindow window;
    VoiceMomentsModel model;
    testing::FakePlaybackEngine* fake = nullptr;
    AudioPlayerViewModel player{[this] {
        auto e = std::make_unique<testing::FakePlaybackEngine>();
        e->durations.insert(u"/bench/call.m4a"_qs, kDuration);
        fake = e.get();
        return e;
    }};
    MeetingPagePlayback playback{&player};
    std::unique_ptr<QQuickItem> view;

    explicit VoiceWindow(const MeetingAnalysis& analysis) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        model.setAnalysis(analysis);
        model.publishAll();
        player.load(QUrl::fromLocalFile(u"/bench/call.m4a"_qs));
        bench::showExposed(window, QSize(1100, 900));
    }
    // `type` is VoiceMomentsStrip or VoiceMomentsView; both take the same inputs.
    void open(const char* type, QVariant selected = {}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport Tessarine\n") + type +
                              " { x: 24; y: 8; width: 1052 }",
                          QUrl(u"bench.qml"_qs));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{u"model"_qs, QVariant::fromValue(&model)},
             {u"playback"_qs, QVariant::fromValue(&playback)},
             {u"audioPlayer"_qs, QVariant::fromValue(&player)},
             {u"selected"_qs, selected}})));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
    }
    WaveformCanvas* stripCanvas() const {
        return view->findChild<WaveformCanvas*>(u"stripWaveform"_qs);
    }
    double untilFrame() { return bench::untilFrame(window); }
};

using bench::percentiles;

// From building the strip of the two-hour meeting to its first frame.
void BM_StripFirstFrame(benchmark::State& state) {
    VoiceWindow w(document(12));
    w.open("VoiceMomentsStrip");  // the views compiled once, as any later page finds them
    w.untilFrame();
    w.view.reset();
    w.untilFrame();
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = bench::toFrame(w.window, [&] { w.open("VoiceMomentsStrip"); });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        state.counters["bars"] = w.stripCanvas() ? w.stripCanvas()->barCount() : -1;
        w.view.reset();
        w.untilFrame();
    }
    percentiles(state, samples);
}
BENCHMARK(BM_StripFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The player moves on a tenth of a second, as it publishes while playing, and the frame that
// moves the playhead; no bar may be built again.
void BM_PlayheadRedraw(benchmark::State& state) {
    VoiceWindow w(document(12));
    w.open("VoiceMomentsStrip");
    w.untilFrame();
    w.playback.playFrom(1800);
    w.untilFrame();
    WaveformCanvas* canvas = w.stripCanvas();
    const int builds = canvas->builds();
    std::vector<double> samples, cpu;
    for (auto _ : state) {
        const double cpuBefore = benchdata::processCpuMs();
        const double ms =
            bench::toFrame(w.window, [&] { w.player.seek(w.player.currentTime() + 0.1); });
        cpu.push_back(benchdata::processCpuMs() - cpuBefore);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["bars_built_again"] = canvas->builds() - builds;
    // The wall time is mostly the render loop's pacing between a request and its frame; the
    // work of the frame is the processor time.
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_median_ms"] = cpu[cpu.size() / 2];
    state.counters["cpu_p95_ms"] = cpu[cpu.size() * 95 / 100];
    percentiles(state, samples);
}
BENCHMARK(BM_PlayheadRedraw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// The section shown with no moment open; one opens (its row becomes its card) to the frame
// that shows it, then closes again.
void BM_CardOpens(benchmark::State& state) {
    VoiceWindow w(document(12));
    w.open("VoiceMomentsView", -1);
    w.untilFrame();
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        const double ms =
            bench::toFrame(w.window, [&] { w.view->setProperty("selected", i % 12); });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        w.view->setProperty("selected", -1);
        w.untilFrame();
        ++i;
    }
    percentiles(state, samples);
}
BENCHMARK(BM_CardOpens)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(36);

// A document of 10,000 moments: the longest frame while the rows, pins and spans of those shown
// fill in.
void BM_TenThousandMomentsLongestFrame(benchmark::State& state) {
    VoiceWindow w(document(12));
    w.open("VoiceMomentsView", -1);
    w.untilFrame();
    const MeetingAnalysis crowded = document(10000);
    // For scale: the frame of a switch between two documents of 12 moments.
    const MeetingAnalysis other = document(11);
    state.counters["switch_12_ms"] = bench::toFrame(w.window, [&] { w.model.setAnalysis(other); });
    for (auto _ : state) {
        std::vector<double> frames;
        QElapsedTimer t;
        t.start();
        frames.push_back(bench::toFrame(w.window, [&] { w.model.setAnalysis(crowded); }));
        while (w.model.rowCount() < VoiceMomentsModel::maxShown)
            frames.push_back(w.untilFrame());
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        percentiles(state, frames);
        state.counters["frames"] = double(frames.size());
        w.model.setAnalysis(document(12));
        w.untilFrame();
    }
}
BENCHMARK(BM_TenThousandMomentsLongestFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
