#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <memory>
#include <vector>

#include "AwaitTask.h"
#include "GeneratedArchive.h"
#include "LoopbackSignIn.h"
#include "OffscreenFrames.h"
#include "RestStore.h"
#include "app/MeetingPageStores.h"
#include "app/MeetingServicesOnBackend.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetings/MeetingStore.h"
#include "shared/SidebarSelection.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

// The meeting page over the generated archive (2,000 hour-long meetings kept on this machine),
// with one meeting made heavy (900 segments, a 3,000-word summary, its insights document), on two
// cores (the worker pool held to two threads), drawn offscreen by the software renderer: opening
// the page to its first frame, switching meeting, a keystroke in the notes and in the summary
// editor, and a summary streamed in at 20 partials a second. Then the chaptered page of an
// hour-long analysis (12 chapters, 900 turns, a 3,000-word summary, 20 scenarios, 40 voice
// markers) of meetings read from the local stand-in of the backend: its first frame, and a
// switch between two such meetings.
namespace {

QGuiApplication& application() {
    return benchdata::offscreenApplication("bench_meeting_page");
}

QString words(QRandomGenerator& rng, int count) {
    QStringList paragraphs;
    int left = count;
    while (left > 0) {
        const int n = std::min(left, 120);
        paragraphs << QStringLiteral("## Part %1\n").arg(paragraphs.size() + 1) +
                          benchdata::sentence(rng, n);
        left -= n;
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

struct Fixture {
    MeetingStore store{nullptr, meetingServicesOnBackend(SupabaseConfig::client())};
    QUuid heavy;      // 900 segments, a 3,000-word summary
    QUuid plain;      // another meeting of the archive, for switching
    QUuid noSummary;  // for the notes editor
};

Fixture& fixture() {
    static Fixture* f = [] {
        application();
        benchdata::Archive::shared();
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        auto* f = new Fixture;
        bench::awaitTask(f->store.loadMeetings());
        const QList<Meeting>& listed = f->store.meetings();
        f->heavy = listed.at(0).id;
        f->plain = listed.at(1).id;
        f->noSummary = listed.at(2).id;
        QRandomGenerator rng(7);
        Meeting heavy = *bench::awaitTask(f->store.wholeMeeting(f->heavy));
        QList<TranscriptSegment> segments;
        for (int i = 0; i < 900; ++i) {
            segments << TranscriptSegment::make(
                i % 2 ? TranscriptSegment::Speaker::Them : TranscriptSegment::Speaker::Me,
                benchdata::sentence(rng, 15), i * 4.0, i * 4.0 + 3.5);
        }
        heavy.timestampedTranscript = segments;
        heavy.summary = words(rng, 3000);
        bench::awaitTask(f->store.updateMeeting(heavy));
        Meeting bare = *bench::awaitTask(f->store.wholeMeeting(f->noSummary));
        bare.summary.clear();
        bench::awaitTask(f->store.updateMeeting(bare));
        return f;
    }();
    return *f;
}

// One page in a window of its own, as the main window shows it, over `store`.
struct PageWindow {
    MeetingStore* store;
    MeetingArchiveForPage archive{*store};
    QQmlEngine engine;
    QQuickWindow window;
    SelectionBinding selection;
    std::unique_ptr<QQuickItem> view;

    explicit PageWindow(MeetingStore& over) : store(&over) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, QSize(1100, 900));
    }
    explicit PageWindow(const QUuid& meeting) : PageWindow(fixture().store) { open(meeting); }
    void open(const QUuid& meeting) {
        QQmlComponent component(
            &engine,
            QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/meetingpage/qml/MeetingDetailView.qml")));
        QVariantMap environment{
            {QStringLiteral("meetingPageArchive"), QVariant::fromValue<QObject*>(&archive)}};
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("selection"), QVariant::fromValue(&selection)},
             {QStringLiteral("environment"), environment},
             {QStringLiteral("meetingId"), json::uuidString(meeting)}})));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
    }
    MeetingPageModel* model() const {
        return qvariant_cast<MeetingPageModel*>(view->property("model"));
    }
    double untilFrame() { return bench::untilFrame(window); }
};

using bench::percentiles;

}  // namespace

namespace bench {
// Switches the page's meeting from within an event, as a click in the meetings list does: the
// objects the switch lets go are then deleted by the event loop before the next frame. Called
// straight from the benchmark's loop, outside any event, their deferred deletion would never come,
// and every later garbage collection would walk them (a switch grew from 40 to 120 ms over a few
// hundred switches).
static void switchMeeting(MeetingPageModel* model, const QUuid& meeting) {
    QMetaObject::invokeMethod(
        model, [model, id = json::uuidString(meeting)] { model->setMeetingId(id); },
        Qt::QueuedConnection);
}

// The items under `root`, itself included.
static int itemsUnder(QQuickItem* root) {
    int count = 0;
    std::vector<QQuickItem*> left{root};
    while (!left.empty()) {
        QQuickItem* item = left.back();
        left.pop_back();
        ++count;
        for (QQuickItem* child : item->childItems())
            left.push_back(child);
    }
    return count;
}
}  // namespace bench

namespace {

// From building the page for the heavy meeting to its first frame.
void BM_OpenToFirstFrame(benchmark::State& state) {
    Fixture& f = fixture();
    PageWindow page(f.plain);
    page.untilFrame();
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        page.open(f.heavy);
        page.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        page.view.reset();
        page.untilFrame();
    }
    percentiles(state, samples);
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The page kept, the meeting switched, to the next frame.
void BM_SwitchMeeting(benchmark::State& state) {
    Fixture& f = fixture();
    PageWindow page(f.plain);
    page.untilFrame();
    bool toHeavy = true;
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bench::switchMeeting(page.model(), toHeavy ? f.heavy : f.plain);
        page.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        toHeavy = !toHeavy;
    }
    percentiles(state, samples);
}
BENCHMARK(BM_SwitchMeeting)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// One typed character in the notes editor and in the summary editor of the heavy meeting (a
// 3,000-word text): the key event, the editor, the model and the frame that shows it, all on
// the GUI thread.
void BM_Keystroke(benchmark::State& state, bool summary) {
    Fixture& f = fixture();
    PageWindow page(summary ? f.heavy : f.noSummary);
    page.untilFrame();
    MeetingPageModel* model = page.model();
    if (summary)
        model->edits()->beginSummaryEdit();
    page.untilFrame();
    auto* editor = page.view->findChild<QQuickItem*>(summary ? QStringLiteral("summaryEditor")
                                                             : QStringLiteral("notesEditor"));
    if (!editor) {
        state.SkipWithError("no editor on the page");
        return;
    }
    editor->forceActiveFocus();
    editor->setProperty("cursorPosition", editor->property("length"));
    page.untilFrame();
    std::vector<double> samples;
    std::vector<double> cpu;
    for (auto _ : state) {
        const QString letter(QLatin1Char('a' + char(samples.size() % 26)));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + int(samples.size() % 26), Qt::NoModifier,
                        letter);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + int(samples.size() % 26), Qt::NoModifier,
                          letter);
        const double cpuBefore = benchdata::processCpuMs();
        QElapsedTimer t;
        t.start();
        QGuiApplication::sendEvent(&page.window, &press);
        QGuiApplication::sendEvent(&page.window, &release);
        page.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        cpu.push_back(benchdata::processCpuMs() - cpuBefore);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    const QString typed =
        summary ? model->edits()->editableSummary() : model->edits()->editableNotes();
    state.counters["typed_reached_model"] =
        typed.endsWith(QLatin1Char('a' + char((samples.size() - 1) % 26))) ? 1 : 0;
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_median_ms"] = cpu[cpu.size() / 2];
    percentiles(state, samples);
}
BENCHMARK_CAPTURE(BM_Keystroke, notes, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);
BENCHMARK_CAPTURE(BM_Keystroke, summary, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(100);

// A 5,000-word summary streamed in as 20 partials a second into the open Summary card: the
// longest frame, and whether the last partial is what the card shows.
void BM_StreamedSummary(benchmark::State& state) {
    Fixture& f = fixture();
    PageWindow page(f.plain);
    page.untilFrame();
    MeetingPageModel* model = page.model();
    model->setProperty("isSummaryExpanded", true);
    QRandomGenerator rng(11);
    const QString full = words(rng, 5000);
    const int partials = 100;
    double worst = 0;
    bool lastShown = false;
    for (auto _ : state) {
        std::vector<double> frames;
        for (int i = 1; i <= partials; ++i) {
            const QString partial = full.left(full.size() * i / partials);
            QElapsedTimer t;
            t.start();
            f.store.setStreamingSummary(f.plain, partial);
            frames.push_back(page.untilFrame());
            // The rest of the 50 ms between partials is idle time of the event loop.
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < std::max<qint64>(0, 50 - t.elapsed()))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        lastShown = model->values()->streamingSummary() == full;
        worst = std::max(worst, *std::max_element(frames.begin(), frames.end()));
        percentiles(state, frames);
        f.store.setStreamingSummary(f.plain, std::nullopt);
        page.untilFrame();
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["last_partial_shown"] = lastShown ? 1 : 0;
}
BENCHMARK(BM_StreamedSummary)->Unit(benchmark::kMillisecond)->Iterations(1);

// Another meeting's change: the page's own meeting unchanged, nothing rebuilt.
void BM_OtherMeetingChanged(benchmark::State& state) {
    Fixture& f = fixture();
    PageWindow page(f.heavy);
    page.untilFrame();
    MeetingPageModel* model = page.model();
    int changes = 0;
    QObject::connect(model, &MeetingPageModel::changed, [&] { ++changes; });
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        f.store.setStreamingSummary(f.plain, QStringLiteral("partial of another meeting"));
        page.untilFrame();
        samples.push_back(t.nsecsElapsed() / 1e6);
        f.store.setStreamingSummary(f.plain, std::nullopt);
    }
    percentiles(state, samples);
    state.counters["page_changes"] = changes;
}
BENCHMARK(BM_OtherMeetingChanged)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- the chaptered page -------------------------------------------------------------------

QJsonObject hourLongAnalysis(QRandomGenerator& rng) {
    QJsonArray turns;
    for (int i = 0; i < 900; ++i) {
        QJsonObject turn{{"id", QStringLiteral("t%1").arg(i)},
                         {"speaker", i % 2 ? "Them" : "Me"},
                         {"start", i * 4.0},
                         {"end", i * 4.0 + 3.5},
                         {"text", benchdata::sentence(rng, 15)}};
        if (i % 2)
            turn.insert("label", "S1");
        turns.append(turn);
    }
    QJsonArray chapters;
    for (int n = 0; n < 12; ++n) {
        chapters.append(QJsonObject{
            {"n", n},
            {"kind", "behavioral"},
            {"title", benchdata::sentence(rng, 4)},
            {"start", n * 300.0},
            {"end", n * 300.0 + 300},
            {"verdict", n % 3 ? "could_improve" : "went_well"},
            {"gist", benchdata::sentence(rng, 20)},
            {"points", QJsonArray{QJsonObject{{"kind", "judgment"},
                                              {"verdict", "could_improve"},
                                              {"at", n * 300.0 + 30},
                                              {"headline", benchdata::sentence(rng, 8)},
                                              {"body", benchdata::sentence(rng, 30)},
                                              {"try", benchdata::sentence(rng, 12)}}}}});
    }
    QJsonArray practice;
    for (int i = 0; i < 20; ++i) {
        practice.append(QJsonObject{
            {"title", benchdata::sentence(rng, 5)},
            {"character_role", "Hiring manager"},
            {"opening_line", benchdata::sentence(rng, 10)},
            {"brief", benchdata::sentence(rng, 40)},
            {"criteria", QJsonArray{benchdata::sentence(rng, 6), benchdata::sentence(rng, 6)}},
            {"chapter", i % 12 + 1}});
    }
    QJsonArray markers, loudness;
    for (int i = 0; i < 40; ++i) {
        markers.append(QJsonObject{{"at", i * 90.0 + 10},
                                   {"end", i * 90.0 + 18},
                                   {"name", benchdata::sentence(rng, 2)},
                                   {"verdict", i % 3 == 0 ? "against" : "for"},
                                   {"one_liner", benchdata::sentence(rng, 8)}});
    }
    for (int i = 0; i < 7200; ++i)
        loudness.append(-40 + (i * 7919) % 25);
    return {{"schema_version", 1},
            {"ran_at", "2026-01-01T10:00:00Z"},
            {"duration", 3600.0},
            {"turns", turns},
            {"speaker_names", QJsonObject{{"S1", "Interviewer"}}},
            {"summary", words(rng, 3000)},
            {"chapters", chapters},
            {"practice", practice},
            {"voice", QJsonObject{{"available", true},
                                  {"frame", 0.5},
                                  {"series", QJsonObject{{"you_db", loudness}}},
                                  {"markers", markers}}}};
}

struct ChapteredFixture {
    benchsupport::SignedInLoopback loopback;
    std::unique_ptr<MeetingStore> store;
    // `first` and `second` hold the same document; `other` one of its own (other texts, times
    // and voice markers), as two different meetings would.
    QUuid first, second, other;

    ChapteredFixture() {
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        QRandomGenerator rng(5);
        const QJsonObject shared = hourLongAnalysis(rng);
        QJsonObject own = hourLongAnalysis(rng);
        QJsonObject voice = own.value("voice").toObject();
        QJsonArray markers;
        for (int i = 0; i < 40; ++i) {
            markers.append(QJsonObject{{"at", i * 85.0 + 30},
                                       {"end", i * 85.0 + 36},
                                       {"name", benchdata::sentence(rng, 2)},
                                       {"verdict", i % 4 == 0 ? "against" : "for"},
                                       {"one_liner", benchdata::sentence(rng, 8)}});
        }
        voice.insert("markers", markers);
        own.insert("voice", voice);
        own.insert("ran_at", "2026-01-02T10:00:00Z");
        const QString user =
            loopback.client->auth().currentUserId()->toString(QUuid::WithoutBraces);
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        for (QUuid* id : {&first, &second, &other}) {
            const QJsonObject& analysis = id == &other ? own : shared;
            QStringList transcript;
            for (const QJsonValue& t : analysis.value("turns").toArray())
                transcript << t.toObject().value("text").toString();
            *id = QUuid::createUuid();
            loopback.backend.tables().insertRow(QStringLiteral("meetings"),
                                                {{"id", json::uuidString(*id)},
                                                 {"user_id", user},
                                                 {"title", benchdata::sentence(rng, 6)},
                                                 {"transcript", transcript.join(u'\n')},
                                                 {"notes", ""},
                                                 {"summary", ""},
                                                 {"duration", 3600},
                                                 {"source", "mac"},
                                                 {"meeting_analysis", analysis},
                                                 {"analysis_status", "ready"},
                                                 {"created_at", now},
                                                 {"updated_at", now}});
        }
        store = std::make_unique<MeetingStore>(loopback.client.get(),
                                               meetingServicesOnBackend(*loopback.client));
        bench::awaitTask(store->loadMeetings());
    }
};

ChapteredFixture& chaptered() {
    application();
    static ChapteredFixture* f = new ChapteredFixture;
    return *f;
}

struct ChapteredWindow : PageWindow {
    ChapteredWindow() : PageWindow(*chaptered().store) {}
    // The chaptered page, made by a delegate and so found among the drawn items.
    QQuickItem* page() const {
        std::vector<QQuickItem*> left{view.get()};
        while (!left.empty()) {
            QQuickItem* item = left.back();
            left.pop_back();
            if (item->objectName() == u"chapteredLayout" && item->isVisible())
                return item;
            for (QQuickItem* child : item->childItems())
                left.push_back(child);
        }
        return nullptr;
    }
    // Serves the event loop until the chaptered page is drawn (its document fetched the first
    // time).
    bool untilChaptered() {
        QElapsedTimer wait;
        wait.start();
        while (!page() && wait.elapsed() < 20000)
            untilFrame();
        untilFrame();
        return page() != nullptr;
    }
};

// From building the page of an analysed meeting whose document the store holds to its first
// frame, the chaptered page in it.
void BM_ChapteredFirstFrame(benchmark::State& state) {
    ChapteredFixture& f = chaptered();
    ChapteredWindow w;
    w.open(f.first);
    if (!w.untilChaptered()) {
        state.SkipWithError("the chaptered page never came");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        w.view.reset();
        w.untilFrame();
        QElapsedTimer t;
        t.start();
        w.open(f.first);
        w.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        if (!w.page())
            state.SkipWithError("the first frame was not the chaptered page");
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    percentiles(state, samples);
    // How many items the page holds, and how many of them are the voice section's.
    state.counters["page_items"] = bench::itemsUnder(w.page());
    std::vector<QQuickItem*> left{w.page()};
    while (!left.empty()) {
        QQuickItem* item = left.back();
        left.pop_back();
        if (item->objectName() == u"voice-section") {
            state.counters["voice_items"] = bench::itemsUnder(item);
            break;
        }
        for (QQuickItem* child : item->childItems())
            left.push_back(child);
    }
}
BENCHMARK(BM_ChapteredFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The page kept, the meeting switched between two analysed ones, to the next frame: two whose
// documents are alike, or two whose documents differ (every section takes new values).
void BM_ChapteredSwitch(benchmark::State& state, bool differ) {
    ChapteredFixture& f = chaptered();
    ChapteredWindow w;
    const QUuid second = differ ? f.other : f.second;
    // Both documents fetched, and each meeting visited again as the loop will: the store looks
    // at a document once more on its second visit, and that answer, left to land inside a
    // measured switch, would time the fetch instead of the page.
    for (const QUuid& id : {second, f.first, second, f.first}) {
        if (w.view)
            bench::switchMeeting(w.model(), id);
        else
            w.open(id);
        if (!w.untilChaptered()) {
            state.SkipWithError("the chaptered page never came");
            return;
        }
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            w.untilFrame();
    }
    bool toSecond = true;
    std::vector<double> samples;
    int changes = 0;
    QObject::connect(w.model(), &MeetingPageModel::changed, [&] { ++changes; });
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bench::switchMeeting(w.model(), toSecond ? second : f.first);
        w.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        if (!w.page())
            state.SkipWithError("the frame was not the chaptered page");
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        toSecond = !toSecond;
    }
    percentiles(state, samples);
    state.counters["page_changes_per_switch"] = double(changes) / double(samples.size());
}
BENCHMARK_CAPTURE(BM_ChapteredSwitch, alike, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ChapteredSwitch, different, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

}  // namespace
