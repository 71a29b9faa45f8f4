// The settings sheet and the Help & Support page on two cores (the process held to two of them
// and the worker pool to two threads), drawn offscreen by the software renderer, signed in to the
// local stand-in whose calendar functions hold the accounts:
// - the sheet's first frame with 5 accounts of 40 calendars (target: under 100 ms);
// - a page switch (under 30 ms);
// - the calendar picker opened over 20 accounts of 100 calendars (under 60 ms);
// - a calendar ticked with the picker open over 5 × 40 (under 4 ms of the GUI thread);
// - the Granola card while its import reports 500 progress texts a second (frames under 16 ms);
// - the Help & Support page's first frame (under 80 ms), and the longest hold of the GUI thread
//   while the run's sound server is stopped (under 16 ms).
// Run it under scripts/with-test-services: the sign-in keeps its session in the Secret Service,
// and the last benchmark stops the run's PulseAudio daemon for a few seconds.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>
#include <QCoroTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "AwaitTask.h"
#include "CalendarFunctions.h"
#include "GeneratedArchive.h"
#include "LocalAuth.h"
#include "LocalBackend.h"
#include "OffscreenFrames.h"
#include "StoppedSoundServer.h"
#include "account/ProfileStore.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/ServicesForSettings.h"
#include "backend/BackendClient.h"
#include "calendar/CalendarSelectionStore.h"
#include "calendar/CalendarService.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/Paths.h"
#include "meetings/MeetingStore.h"
#include "settings/ProfileSettingsModel.h"
#include "settings/SupportModel.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;
using bench::percentiles;
using localbackend::Fault;
using localbackend::Response;

namespace {

const QString kUser = QStringLiteral("bench@example.com");

void application() {
    static const bool made = [] {
        bench::holdToTwoCores();
        benchdata::offscreenApplication("bench_settings_sheet");
        // As the process entry does before its first window.
        design::BrandFonts::registerFonts();
        design::Icons::registerFont();
        return true;
    }();
    (void)made;
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The stand-in signed in as kUser, with `accounts` calendar accounts of `calendarsEach`
// calendars each (the first of each primary), the calendar store and profile store the sheet
// reads, and the window's meeting store (its services on the stand-in, as `adapt` leaves them).
struct SignedIn {
    QTemporaryDir root;
    localbackend::LocalBackend backend;
    localbackend::CalendarFunctions calendarFunctions{backend};
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<CalendarService> service;
    std::unique_ptr<CalendarSelectionStore> calendars;
    std::unique_ptr<ProfileStore> profile;
    std::unique_ptr<MeetingStore> meetings;
    // What the sheet is handed over them, as the main window does.
    std::unique_ptr<CalendarsForSettings> calendarsSeen;
    std::unique_ptr<MeetingsForGranolaImport> archive;
    bool ready = false;

    SignedIn(int accounts, int calendarsEach,
             const std::function<void(MeetingStoreServices&)>& adapt = {}) {
        Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(root.path() + QStringLiteral("/config"));
        if (!backend.listen())
            return;
        for (int a = 0; a < accounts; ++a) {
            localbackend::CalendarAccount account;
            account.id = QStringLiteral("account-%1").arg(a);
            account.email = a == 0 ? kUser : QStringLiteral("team%1@example.com").arg(a);
            account.source = a == 0 ? QStringLiteral("login") : QStringLiteral("dedicated");
            for (int c = 0; c < calendarsEach; ++c)
                account.calendars.append(
                    QJsonObject{{"id", account.id + QStringLiteral("-c%1").arg(c)},
                                {"summary", QStringLiteral("Calendar %1 of %2").arg(c).arg(a)},
                                {"primary", c == 0}});
            calendarFunctions.addAccount(kUser, account);
        }
        BackendOptions options;
        options.url = backend.url();
        options.anonKey = backend.anonKey();
        options.keychainService = QStringLiteral("Tessarine.Bench.Settings");
        client = std::make_unique<BackendClient>(options);
        // The code exchange is answered with a session made on the spot: no browser needed.
        backend.addFault({"POST", "/auth/v1/token", Fault::Kind::Respond,
                          Response::json(200, backend.auth().createSession(kUser))});
        OAuthOptions oauth;
        oauth.provider = QStringLiteral("google");
        bench::awaitTask(client->auth().signInWithOAuth(oauth, [](QUrl) -> QCoro::Task<QUrl> {
            co_return QUrl(QStringLiteral("tessarine://auth/callback?code=bench"));
        }));
        service = std::make_unique<CalendarService>(*client);
        CalendarSelectionStore::Options calendarOptions;
        calendarOptions.openBrowser = [](const QUrl&) {};
        calendarOptions.saveDelayMs = 20;
        calendars = std::make_unique<CalendarSelectionStore>(*service, calendarOptions);
        calendarsSeen = std::make_unique<CalendarsForSettings>(*calendars, *service);
        profile = std::make_unique<ProfileStore>(*client);
        MeetingStoreServices services = meetingServicesOnBackend(*client);
        if (adapt)
            adapt(services);
        meetings = std::make_unique<MeetingStore>(client.get(), std::move(services));
        archive = std::make_unique<MeetingsForGranolaImport>(*meetings);
        // As after an earlier visit: the profile and the accounts are known.
        bench::awaitTask(profile->ensureProfileRow());
        bench::awaitTask(profile->loadProfile());
        calendars->reload();
        bench::awaitTask(calendars->whenIdle());
        ready = calendars->accounts().size() == accounts;
    }
    ~SignedIn() {
        bench::awaitTask(calendars->whenIdle());
        archive.reset();
        calendarsSeen.reset();
        meetings.reset();
        calendars.reset();
        profile.reset();
        service.reset();
        bench::awaitTask(
            [](BackendClient& c) -> QCoro::Task<> { co_await c.auth().signOut(); }(*client));
        Paths::setDataRootOverride({});
        Paths::setConfigDirOverride({});
    }
};

// A window of the main window's size with its own engine, in which pages are opened.
struct Window {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> scene;

    Window() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // By the time a person opens the settings or the Help page, the screens the application
        // makes after the main window's first frame have brought the controls and their style
        // into its engine: not part of these figures.
        QQmlComponent controls(&engine);
        controls.setData(
            "import QtQuick\nimport QtQuick.Controls\nItem { ProgressBar {} CheckBox {} ScrollView "
            "{}"
            " Popup {} ToolTip {} Menu { MenuItem {} } }",
            {});
        delete controls.create();
        bench::showExposed(window, QSize(1100, 720));
        untilFrame();
    }
    // Makes `qml` (its root an Item) in the window with these initial properties.
    QQuickItem* make(const QByteArray& qml, const QVariantMap& properties = {}) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Scene.qml")));
        scene.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!scene)
            qFatal("%s", qPrintable(component.errorString()));
        scene->setParentItem(window.contentItem());
        scene->setSize(window.contentItem()->size());
        return scene.get();
    }
    void clear() {
        scene.reset();
        untilFrame();
    }
    double untilFrame() { return bench::untilFrame(window); }
    // Serves the event loop until `done` holds (10 s at most).
    template <class Done>
    bool serveUntil(Done done) {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return true;
    }
    QQuickItem* find(const QString& name) const {
        std::vector<QQuickItem*> items{window.contentItem()};
        while (!items.empty()) {
            QQuickItem* item = items.back();
            items.pop_back();
            if (item->objectName() == name)
                return item;
            const QList<QQuickItem*> children = item->childItems();
            items.insert(items.end(), children.begin(), children.end());
        }
        return nullptr;
    }
    bool shown(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
};

// The sheet as the main window places it: over the window, given its stores.
constexpr char kSheet[] = R"qml(import QtQuick
import Tessarine
Item {
    property alias sheet: sheet
    property ProfileStore profileStore
    property SettingsCalendars calendars
    property GranolaArchive granolaArchive
    SettingsSheet {
        id: sheet; profileStore: parent.profileStore; calendars: parent.calendars
        granolaArchive: parent.granolaArchive
    }
}
)qml";

struct Sheet {
    Window& window;
    SignedIn& backend;
    QObject* sheet = nullptr;

    Sheet(Window& w, SignedIn& b) : window(w), backend(b) {
        sheet = window
                    .make(kSheet, {{QStringLiteral("profileStore"),
                                    QVariant::fromValue<QObject*>(backend.profile.get())},
                                   {QStringLiteral("calendars"),
                                    QVariant::fromValue<QObject*>(backend.calendarsSeen.get())},
                                   {QStringLiteral("granolaArchive"),
                                    QVariant::fromValue<QObject*>(backend.archive.get())}})
                    ->property("sheet")
                    .value<QObject*>();
        window.untilFrame();
    }
    ProfileSettingsModel* model() const {
        return qobject_cast<ProfileSettingsModel*>(sheet->property("model").value<QObject*>());
    }
    void open() { sheet->setProperty("visible", true); }
    // Waits for the General page's sections and the calendar card's header.
    bool settled() {
        return window.serveUntil([&] {
            return window.shown(QStringLiteral("accountSection")) && model() &&
                   model()->calendarConnected().isValid();
        });
    }
    void close() {
        sheet->setProperty("visible", false);
        window.untilFrame();
    }
};

// From showing the sheet to its first frame (General, its profile refreshing); and to the
// frame with its sections and the calendar card's header ("settled_ms").
void BM_SheetFirstFrame(benchmark::State& state) {
    application();
    SignedIn backend(5, 40);
    if (!backend.ready)
        return state.SkipWithError("the stand-in did not list the accounts");
    Window window;
    Sheet sheet(window, backend);
    std::vector<double> first, settled;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        sheet.open();
        window.untilFrame();
        first.push_back(t.nsecsElapsed() / 1e6);
        state.SetIterationTime(first.back() / 1e3);
        if (!sheet.settled())
            return state.SkipWithError("the sheet's sections did not show");
        window.untilFrame();
        settled.push_back(t.nsecsElapsed() / 1e6);
        sheet.close();
        bench::awaitTask(backend.calendars->whenIdle());
    }
    state.counters["cold_ms"] = first.front();
    state.counters["settled_median_ms"] = [&] {
        std::sort(settled.begin(), settled.end());
        return settled[settled.size() / 2];
    }();
    state.counters["target_ms"] = 100;
    percentiles(state, first);
}
BENCHMARK(BM_SheetFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A click on a sidebar row to the frame showing that page: General, Models & AI, Transcription,
// MCP and back, each page made anew as the sheet does.
void BM_PageSwitch(benchmark::State& state) {
    application();
    SignedIn backend(5, 40);
    if (!backend.ready)
        return state.SkipWithError("the stand-in did not list the accounts");
    Window window;
    Sheet sheet(window, backend);
    sheet.open();
    if (!sheet.settled())
        return state.SkipWithError("the sheet's sections did not show");
    window.untilFrame();
    const QStringList order{QStringLiteral("modelsAI"), QStringLiteral("transcription"),
                            QStringLiteral("mcp"), QStringLiteral("general")};
    std::vector<double> samples;
    std::map<QString, std::vector<double>> byPage;
    // The first visit of each page loads its types: reported apart.
    for (const QString& page : order) {
        QElapsedTimer t;
        t.start();
        sheet.model()->selectPage(page);
        window.untilFrame();
        state.counters["cold_" + page.toStdString() + "_ms"] = t.nsecsElapsed() / 1e6;
    }
    int next = 0;
    for (auto _ : state) {
        const QString page = order[next++ % order.size()];
        QElapsedTimer t;
        t.start();
        sheet.model()->selectPage(page);
        window.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        byPage[page].push_back(ms);
        state.SetIterationTime(ms / 1e3);
        // Work the page started (the General page's cards, the connectors' scan) ends between
        // switches, as it does while a person reads the page.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (auto& [page, values] : byPage) {
        std::sort(values.begin(), values.end());
        state.counters[page.toStdString() + "_median_ms"] = values[values.size() / 2];
    }
    state.counters["target_ms"] = 30;
    percentiles(state, samples);
    sheet.close();
}
BENCHMARK(BM_PageSwitch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// "Manage calendars" over 20 accounts of 100 calendars: from the click to the frame that shows
// the accounts, the list fetched again from the stand-in as the picker does each time it opens;
// and apart ("shown_after_list_ms"), from the list's arrival to that frame.
void BM_PickerOpen(benchmark::State& state) {
    application();
    SignedIn backend(20, 100);
    if (!backend.ready)
        return state.SkipWithError("the stand-in did not list the accounts");
    Window window;
    // Connected before the sheet's model: the list's arrival, before the rows are made.
    QElapsedTimer arriving;
    const auto arrivingFirst =
        QObject::connect(backend.calendars.get(), &CalendarSelectionStore::accountsChanged, [&] {
            if (!backend.calendars->accounts().isEmpty())
                arriving.start();
        });
    Sheet sheet(window, backend);
    sheet.open();
    if (!sheet.settled())
        return state.SkipWithError("the sheet's sections did not show");
    window.untilFrame();
    std::vector<double> total, afterList, untilList, rowsMade;
    QElapsedTimer listed;

    const auto arrival =
        QObject::connect(backend.calendars.get(), &CalendarSelectionStore::accountsChanged, [&] {
            if (!backend.calendars->accounts().isEmpty())
                listed.start();
        });
    // The first account's calendars are made with the picker; the last account's row is there,
    // its calendars made once it is scrolled to ("scroll_to_end_ms", the jump to the end to its
    // frame).
    const QString first = QStringLiteral("calendar_account-0-c99");
    const QString lastRow = QStringLiteral("calendarAccount_team19@example.com");
    const QString last = QStringLiteral("calendar_account-19-c99");
    std::vector<double> toEnd;
    for (auto _ : state) {
        listed.invalidate();
        QElapsedTimer t;
        t.start();
        sheet.model()->toggleCalendarPicker();
        if (!window.serveUntil([&] { return listed.isValid(); }))
            return state.SkipWithError("no list came");
        window.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        total.push_back(ms);
        afterList.push_back(listed.nsecsElapsed() / 1e6);
        untilList.push_back(ms - arriving.nsecsElapsed() / 1e6);
        rowsMade.push_back(arriving.nsecsElapsed() / 1e6 - afterList.back());
        state.SetIterationTime(ms / 1e3);
        if (!window.find(first) || !window.find(lastRow))
            return state.SkipWithError("the picker does not show the accounts");
        auto* scroll = qobject_cast<QQuickItem*>(
            window.find(QStringLiteral("settingsPageContent"))->parentItem()->parentItem());
        QElapsedTimer jump;
        jump.start();
        scroll->setProperty("contentY",
                            scroll->property("contentHeight").toDouble() - scroll->height());
        window.untilFrame();
        toEnd.push_back(jump.nsecsElapsed() / 1e6);
        if (!window.find(last))
            return state.SkipWithError("the last account's calendars did not come with scrolling");
        scroll->setProperty("contentY", 0);
        sheet.model()->toggleCalendarPicker();
        window.untilFrame();
    }
    QObject::disconnect(arrival);
    QObject::disconnect(arrivingFirst);
    std::sort(rowsMade.begin(), rowsMade.end());
    state.counters["rows_made_ms"] = rowsMade[rowsMade.size() / 2];
    std::sort(afterList.begin(), afterList.end());
    state.counters["shown_after_list_ms"] = afterList[afterList.size() / 2];
    state.counters["shown_after_list_max_ms"] = afterList.back();
    std::sort(toEnd.begin(), toEnd.end());
    state.counters["scroll_to_end_ms"] = toEnd[toEnd.size() / 2];
    std::sort(untilList.begin(), untilList.end());
    state.counters["list_ms"] = untilList[untilList.size() / 2];
    state.counters["target_ms"] = 60;
    percentiles(state, total);
    sheet.close();
}
BENCHMARK(BM_PickerOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A calendar ticked and unticked in turn with the picker open over 5 × 40: the GUI thread's CPU
// time from the click to the frame that shows the new tick (bindings, layout and the software
// renderer's drawing all run on it), and the wall time of the same span.
void BM_CalendarToggle(benchmark::State& state) {
    application();
    SignedIn backend(5, 40);
    if (!backend.ready)
        return state.SkipWithError("the stand-in did not list the accounts");
    Window window;
    Sheet sheet(window, backend);
    sheet.open();
    if (!sheet.settled())
        return state.SkipWithError("the sheet's sections did not show");
    sheet.model()->toggleCalendarPicker();
    if (!window.serveUntil([&] { return window.find(QStringLiteral("calendar_account-0-c7")); }))
        return state.SkipWithError("the picker did not show the calendars");
    window.untilFrame();
    QQuickItem* box = window.find(QStringLiteral("calendar_account-0-c7"));
    std::vector<double> cpu, wall;
    bool shown = true;
    for (auto _ : state) {
        const bool was = box->property("checked").toBool();
        const double cpu0 = threadCpuMs();
        QElapsedTimer t;
        t.start();
        sheet.model()->toggleCalendar(QStringLiteral("account-0"), QStringLiteral("account-0-c7"));
        window.untilFrame();
        cpu.push_back(threadCpuMs() - cpu0);
        wall.push_back(t.nsecsElapsed() / 1e6);
        state.SetIterationTime(cpu.back() / 1e3);
        // The rows may be made anew: look the box up again.
        box = window.find(QStringLiteral("calendar_account-0-c7"));
        shown = shown && box && box->property("checked").toBool() != was;
        if (!box)
            return state.SkipWithError("the ticked calendar left the picker");
        // The choice is saved shortly after; its answer lands before the next click.
        bench::awaitTask(backend.calendars->whenIdle());
        window.untilFrame();
    }
    std::sort(wall.begin(), wall.end());
    state.counters["wall_median_ms"] = wall[wall.size() / 2];
    state.counters["wall_max_ms"] = wall.back();
    state.counters["tick_shown"] = shown ? 1 : 0;
    state.counters["target_ms"] = 4;
    percentiles(state, cpu);
    sheet.close();
}
BENCHMARK(BM_CalendarToggle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// Three seconds of a Granola import that reports 500 progress texts a second from a thread of
// its own (as the importer may) into the one import the card follows: for each text the card
// takes, the time from taking it to the frame that shows it.
void BM_GranolaProgressFrames(benchmark::State& state) {
    application();
    constexpr int texts = 1500;
    std::atomic<bool> done{false};
    const auto reporting =
        [&](QList<Meeting>,
            std::function<void(QString)> progress) -> QCoro::Task<GranolaImportResult> {
        done = false;
        std::thread reporter([&done, progress] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 1; i <= texts; ++i) {
                progress(QStringLiteral("Fetching note %1 of %2…").arg(i).arg(texts));
                next += std::chrono::microseconds(2000);
                std::this_thread::sleep_until(next);
            }
            done = true;
        });
        reporter.detach();
        while (!done)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return GranolaImportResult{};
    };
    SignedIn backend(1, 3,
                     [&](MeetingStoreServices& services) { services.importGranola = reporting; });
    if (!backend.ready)
        return state.SkipWithError("the stand-in did not list the accounts");
    Window window;
    Sheet sheet(window, backend);
    sheet.open();
    if (!sheet.settled())
        return state.SkipWithError("the sheet's sections did not show");
    window.untilFrame();
    ProfileSettingsModel* model = sheet.model();
    std::vector<QElapsedTimer> changes;
    // Connected after the card's own bindings: it sees each text once the card has it.
    const auto stamp = QObject::connect(model, &ProfileSettingsModel::granolaChanged, [&] {
        changes.emplace_back();
        changes.back().start();
    });
    std::vector<double> frames;
    std::vector<double> intervals;
    QElapsedTimer lastFrame;
    const auto swap = QObject::connect(&window.window, &QQuickWindow::frameSwapped, [&] {
        for (const QElapsedTimer& change : changes)
            frames.push_back(change.nsecsElapsed() / 1e6);
        changes.clear();
        if (lastFrame.isValid())
            intervals.push_back(lastFrame.nsecsElapsed() / 1e6);
        lastFrame.start();
    });
    int taken = 0;
    const auto counting =
        QObject::connect(model, &ProfileSettingsModel::granolaChanged, [&] { ++taken; });
    bool resultShown = false;
    for (auto _ : state) {
        frames.clear();
        changes.clear();
        lastFrame.invalidate();
        model->startGranolaImport();
        if (!window.serveUntil([&] { return !model->isImportingGranola(); }))
            return state.SkipWithError("the import did not end");
        window.untilFrame();
        resultShown = window.find(QStringLiteral("granolaStatus"))->property("text").toString() ==
                      QStringLiteral("Imported 0 meetings.");
        state.SetIterationTime(double(texts) / 500);
    }
    QObject::disconnect(stamp);
    QObject::disconnect(swap);
    QObject::disconnect(counting);
    state.counters["texts_taken"] = taken;
    state.counters["frames"] = double(intervals.size() + 1);
    state.counters["result_shown"] = resultShown ? 1 : 0;
    state.counters["target_ms"] = 16;
    percentiles(state, frames);
    sheet.close();
}
BENCHMARK(BM_GranolaProgressFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The Help & Support page as the main window makes it for each visit, with the system's readers
// and the update feed of the stand-in.
constexpr char kSupport[] = R"qml(import QtQuick
import Tessarine
Item { SupportView { objectName: "supportPage"; anchors.fill: parent } }
)qml";

// From making the page to its first frame.
void BM_HelpFirstFrame(benchmark::State& state) {
    application();
    Window window;
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.make(kSupport);
        window.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        // The page's diagnostics and feed check end before it goes, as during a visit.
        auto* model =
            window.find(QStringLiteral("supportPage"))->property("model").value<SupportModel*>();
        window.serveUntil([&] {
            return !model->diagnostics().isEmpty() &&
                   model->versionStatus() != SupportModel::VersionStatus::Checking;
        });
        window.clear();
    }
    state.counters["cold_ms"] = samples.front();
    state.counters["target_ms"] = 80;
    percentiles(state, samples);
}
BENCHMARK(BM_HelpFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The Help page opened while the run's PulseAudio daemon is stopped: the longest time the GUI
// thread went without serving its event loop (a timer due every millisecond measures the gaps)
// from making the page until its diagnostics came, past the sound server's 2 s deadline.
void BM_HelpWithSoundServerStopped(benchmark::State& state) {
    application();
    Window window;
    // The first visit loads the page's types; not part of this figure.
    window.make(kSupport);
    window.untilFrame();
    window.clear();
    std::vector<double> firstFrames;
    double longest = 0;
    bool unknown = true;
    for (auto _ : state) {
        testing::StoppedSoundServer stopped;
        if (!stopped.isStopped())
            return state.SkipWithError("no sound server of this run to stop");
        QElapsedTimer sinceTick;
        double gap = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gap = std::max(gap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.start();
        });
        sinceTick.start();
        tick.start();
        QElapsedTimer t;
        t.start();
        window.make(kSupport);
        window.untilFrame();
        firstFrames.push_back(t.nsecsElapsed() / 1e6);
        auto* model =
            window.find(QStringLiteral("supportPage"))->property("model").value<SupportModel*>();
        const bool came = window.serveUntil([&] { return !model->diagnostics().isEmpty(); });
        window.untilFrame();
        tick.stop();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        longest = std::max(longest, gap);
        unknown = unknown && came &&
                  model->diagnostics().endsWith(
                      QStringLiteral("Default Microphone: Unknown\nDefault Speaker: Unknown"));
        window.clear();
        stopped.resume();
        // The question left hanging gets its answer once the daemon runs again.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::sort(firstFrames.begin(), firstFrames.end());
    state.counters["first_frame_median_ms"] = firstFrames[firstFrames.size() / 2];
    state.counters["longest_hold_ms"] = longest;
    state.counters["devices_unknown"] = unknown ? 1 : 0;
    state.counters["target_ms"] = 16;
}
BENCHMARK(BM_HelpWithSoundServerStopped)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
