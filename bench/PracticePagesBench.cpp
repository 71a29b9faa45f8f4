// The practice and insight pages drawn offscreen by the software renderer on two cores, over
// stores loaded from the local backend: 300 scenarios of 20 calls (one of them with 200), a call
// with 2,000 transcript segments and a full analysis, 200 insights (one of 30 blocks), 2,000
// meetings and 500 conversations (the home page). Each
// page to its first frame beside a plain QML page of the same texts in a Column, built in the
// same run (the ratio); and one call's status change on the 200-call scenario page to its frame,
// with the rows it built anew. Frames come when asked, without Qt's idle wait (OffscreenFrames.h).
// BENCH_FRAMES_DIR=dir saves every page's frames there, to compare a change's look pixel by pixel.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "LoopbackSignIn.h"
#include "OffscreenFrames.h"
#include "PairedRuns.h"
#include "account/AboutMeStore.h"
#include "analysis/InsightStore.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "app/StoresForHome.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "design/BrandFonts.h"
#include "design/ImageParts.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "meetings/MeetingStore.h"
#include "playbooks/PlaybookStore.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

using namespace tessarine;

namespace {

using benchdata::sentence;
using localbackend::Fault;
using localbackend::Response;

// Builds the one application on the first call and hands back the same object afterwards, since a
// process can hold only one. The fonts are registered after it because Qt's font database needs a
// GUI application.
QGuiApplication& application() {
    static QGuiApplication& app = [&]() -> QGuiApplication& {
        bench::frameWithoutIdleWait();
        QGuiApplication& a = benchdata::offscreenApplication("bench_practice_pages");
        design::BrandFonts::registerFonts();
        return a;
    }();
    return app;
}

// An analysis with every section filled. The seed is shifted for each field so that the texts draw
// on different seeds, and the same seed gives the same fields again. The score stays between 40
// and 99: seed 7 gives 47.
RoleplayAnalysis fullAnalysis(int seed) {
    RoleplayAnalysis a;
    a.overallScore = 40 + seed % 60;
    a.overallAssessment = sentence(seed, 60);
    for (int i = 0; i < 5; ++i) {
        a.strengths << sentence(seed + i, 14);
        a.areasForImprovement << sentence(seed + 10 + i, 14);
        a.recommendations << RoleplayRecommendation{sentence(seed + 20 + i, 5),
                                                    sentence(seed + 30 + i, 30), i % 3 + 1};
    }
    a.promptAlignment = PromptAlignment{70,
                                        sentence(seed + 40, 30),
                                        {sentence(seed + 41, 10), sentence(seed + 42, 10)},
                                        {sentence(seed + 43, 10), sentence(seed + 44, 10)}};
    a.confidenceAnalysis.score = 66;
    a.confidenceAnalysis.summary = sentence(seed + 50, 30);
    // Moments run from 0 to 570 seconds, inside the 8000 seconds of the one call that gets this
    // analysis.
    for (int i = 0; i < 20; ++i)
        a.confidenceAnalysis.moments << ConfidenceMoment{30.0 * i, sentence(seed + 60 + i, 12),
                                                         i % 2 ? u"hesitant"_qs : u"strong"_qs};
    return a;
}

// The arrays are the reply bodies the backend serves. The strings are ids picked out while
// generating, so that a benchmark can open the largest scenario, call or insight without searching
// for it.
struct Data {
    QJsonArray scenarios;
    QJsonArray sessions;
    QJsonArray insights;
    QJsonArray conversations;
    QJsonArray meetings;
    QString bigScenario;
    QString bigSession;
    // In call order. The first entry is also bigSession, the call with the long transcript.
    QStringList bigScenarioSessions;
    QString bigInsight;
};

// In the scenario and insight loops index 0 is the oversized record and the rest share one
// ordinary size. The scenarios carry 200 + 299 * 20 = 6180 calls in all. Ids are new on each run,
// while the texts depend only on the indices.
Data generated(const QUuid& userId) {
    Data d;
    // Read once, so all the times below are offsets from the same instant and keep their spacing
    // however long generating takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int s = 0; s < 300; ++s) {
        RoleplayScenario scenario;
        scenario.id = QUuid::createUuid();
        scenario.userId = userId;
        scenario.title = sentence(s, 6);
        scenario.description = sentence(s + 1, 40);
        scenario.characterRole = sentence(s + 2, 8);
        scenario.evaluationCriteria = {sentence(s + 3, 8), sentence(s + 4, 8), sentence(s + 5, 8)};
        scenario.status = s % 7 == 0 ? ScenarioStatus::Completed : ScenarioStatus::Active;
        scenario.priority = s % 5;
        // Each scenario is an hour older than the one before it, which makes the oversized
        // scenario 0 the newest.
        scenario.createdAt = scenario.updatedAt = now.addSecs(-3600LL * s);
        d.scenarios.append(scenario.toJson());
        const int calls = s == 0 ? 200 : 20;
        for (int c = 0; c < calls; ++c) {
            RoleplaySession call;
            call.id = QUuid::createUuid();
            call.userId = userId;
            call.scenarioId = scenario.id;
            call.sessionNumber = c + 1;
            call.title = sentence(s * 31 + c, 5);
            call.prompt = sentence(s, 30);
            call.duration = 240 + c;
            // Calls follow their scenario's own time a minute apart, so the call number and the
            // creation time rise together.
            call.createdAt = call.updatedAt = scenario.createdAt.addSecs(60LL * c);
            call.analysisStatus = InsightsStatus::Ready;
            // An analysis has to be assigned before its score can be set through the pointer
            // syntax. Ordinary calls get only this score, from 30 to 99.
            call.analysis = RoleplayAnalysis{};
            call.analysis->overallScore = 30 + (s + c) % 70;
            if (s == 0) {
                d.bigScenarioSessions << json::uuidString(call.id);
                if (c == 0) {
                    // Speakers alternate in turns of 3.9 seconds that start every 4 seconds. The
                    // last of the 2000 ends at 7999.9, which is why the duration is raised to 8000
                    // below.
                    QList<TranscriptSegment> segments;
                    for (int i = 0; i < 2000; ++i)
                        segments << TranscriptSegment::make(i % 2 ? TranscriptSegment::Speaker::Them
                                                                  : TranscriptSegment::Speaker::Me,
                                                            sentence(i, 8 + i % 17), 4.0 * i,
                                                            4.0 * i + 3.9);
                    call.timestampedTranscript = segments;
                    call.duration = 8000;
                    call.analysis = fullAnalysis(7);
                    d.bigSession = json::uuidString(call.id);
                }
            }
            // Appended last, because toJson() has to see the transcript, duration and analysis
            // that the first call replaces above.
            d.sessions.append(call.toJson());
        }
        if (s == 0)
            d.bigScenario = json::uuidString(scenario.id);
    }
    for (int n = 0; n < 200; ++n) {
        const QString id = json::newUuidString();
        QJsonArray blocks;
        // The kinds rotate by b % 3, so 30 blocks hold ten of each, while an ordinary insight's
        // four are text, meetings, resources and text again.
        const int count = n == 0 ? 30 : 4;
        for (int b = 0; b < count; ++b) {
            const QString blockId = QStringLiteral("b%1").arg(b);
            switch (b % 3) {
                case 0:
                    blocks.append(QJsonObject{{"id", blockId},
                                              {"type", "text"},
                                              {"heading", sentence(n + b, 5)},
                                              {"text", sentence(n + b + 1, 80)}});
                    break;
                case 1: {
                    QJsonArray refs;
                    for (int r = 0; r < 3; ++r)
                        refs.append(QJsonObject{{"meeting_id", json::newUuidString()},
                                                {"label", sentence(b + r, 4)},
                                                {"excerpt", sentence(b + r + 2, 20)},
                                                {"audio_start_seconds", 12.5 * r}});
                    blocks.append(QJsonObject{{"id", blockId},
                                              {"type", "meetings"},
                                              {"heading", sentence(b, 3)},
                                              {"meetings", refs}});
                    break;
                }
                // Reached only when b % 3 is 2. Being the last label, it needs no break.
                default: {
                    QJsonArray resources;
                    for (int r = 0; r < 3; ++r)
                        resources.append(QJsonObject{{"id", QStringLiteral("r%1").arg(r)},
                                                     {"type", "article"},
                                                     {"title", sentence(b + r, 6)},
                                                     {"description", sentence(b + r + 1, 18)},
                                                     {"url", "https://example.com/read"}});
                    blocks.append(QJsonObject{
                        {"id", blockId}, {"type", "resources"}, {"resources", resources}});
                }
            }
        }
        d.insights.append(QJsonObject{{"id", id},
                                      {"user_id", json::uuidString(userId)},
                                      {"title", sentence(n, 6)},
                                      {"subtitle", sentence(n + 1, 5)},
                                      {"icon", "lightbulb"},
                                      {"created_at", json::formatIso8601(now.addSecs(-600LL * n))},
                                      {"updated_at", json::formatIso8601(now.addSecs(-600LL * n))},
                                      {"blocks", blocks}});
        if (n == 0)
            d.bigInsight = id;
    }
    for (int c = 0; c < 500; ++c) {
        const QString at = json::formatIso8601(now.addSecs(-900LL * c));
        d.conversations.append(QJsonObject{{"id", json::newUuidString()},
                                           {"user_id", json::uuidString(userId)},
                                           {"title", sentence(c, 6)},
                                           {"created_at", at},
                                           {"updated_at", at}});
    }
    // Meetings lie 90 minutes apart, so the 2000 of them reach back about 125 days and a list
    // grouped by date has many days to show.
    for (int m = 0; m < 2000; ++m) {
        const QString at = json::formatIso8601(now.addSecs(-5400LL * m));
        d.meetings.append(QJsonObject{{"id", json::newUuidString()},
                                      {"user_id", json::uuidString(userId)},
                                      {"title", sentence(m, 5)},
                                      {"transcript", sentence(m, 40)},
                                      {"duration", 1800 + m},
                                      {"source", "mac"},
                                      {"created_at", at},
                                      {"updated_at", at}});
    }
    return d;
}

// Runs the event loop until done() holds. The loopback backend answers on this same thread, so a
// blocking wait would keep the replies from ever being sent. done() is called on each pass and
// should stay cheap; after 20 seconds without success the process aborts, naming what was missing.
template <typename Done>
void serveUntil(Done done, const char* what) {
    QElapsedTimer wait;
    wait.start();
    // The 50 ms is an upper limit: processEvents returns as soon as no events are pending, so
    // done() is usually checked far more often.
    while (!done() && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!done())
        qFatal("%s did not load", what);
}

// Depth first, parent before children. It follows childItems(), the visual tree, which can differ
// from QObject ownership, and it also enters hidden items, so callers that care have to test
// visibility themselves.
void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f) {
    f(item);
    for (QQuickItem* child : item->childItems())
        visit(child, f);
}

// The backend, the loaded stores and the window a page needs. Member order matters: members are
// built from top to bottom and destroyed in reverse, so a store that holds a reference to another
// stands below it, as chat does below chatService and homeSources below chat, playbooks and goals.
struct Pages {
    // Holds no data. As the first member, its constructor makes sure the application exists before
    // the backend, the engine and the window are built.
    struct App {
        App() { application(); }
    } app;
    benchsupport::SignedInLoopback loopback;
    // The stores stay null until the constructor body creates them, which is after the data root
    // is redirected and the replies are set up.
    std::unique_ptr<RoleplayStore> roleplay;
    std::unique_ptr<InsightStore> insights;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<MeetingStoreForPages> meetingList;
    std::unique_ptr<ChatService> chatService;
    std::unique_ptr<ChatStore> chat;
    std::unique_ptr<PlaybookStore> playbooks;
    std::unique_ptr<AboutMeStore> goals;
    std::unique_ptr<StoresForHome> homeSources;
    SelectionBinding selection;
    QQmlEngine engine;
    QQuickWindow window;
    Data data;

    QTemporaryDir dataRoot;

    Pages() {
        bench::holdToTwoCores();
        // Nothing of this computer's own meetings or settings joins the generated ones.
        Paths::setDataRootOverride(dataRoot.path());
        localbackend::LocalBackend& backend = loopback.backend;
        data = generated(QUuid::createUuid());
        // The replies must be registered before the first load below, or the stores would ask a
        // backend that does not yet have these rows.
        backend.addFault(Fault("GET", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                               Response::json(200, data.sessions), 0, -1));
        backend.addFault(Fault("GET", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                               Response::json(200, data.scenarios), 0, -1));
        backend.addFault(Fault("GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                               Response::json(200, data.insights), 0, -1));
        backend.addFault(Fault("GET", "/rest/v1/conversations", Fault::Kind::Respond,
                               Response::json(200, data.conversations), 0, -1));
        backend.addFault(Fault("GET", "/rest/v1/meetings", Fault::Kind::Respond,
                               Response::json(200, data.meetings), 0, -1));
        // A status write that stays unanswered for the whole run: only the local change is timed.
        backend.addFault(Fault("PATCH", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                               Response::json(200, QJsonArray{}), 600000, -1));
        // The client is passed by reference and belongs to loopback, which is declared above the
        // stores and so outlives them.
        roleplay = std::make_unique<RoleplayStore>(*loopback.client);
        roleplay->load();
        serveUntil(
            [&] {
                // Scenarios and calls come from two requests that may finish in either order, so
                // both counts have to match before going on.
                return roleplay->scenarioCount() == 300 &&
                       roleplay->sessionCount() == data.sessions.size();
            },
            "the practice store");
        insights = std::make_unique<InsightStore>(loopback.client.get());
        // The returned object is kept in a local while serveUntil drives the fetch, and is dropped
        // only when the constructor ends.
        auto fetch = insights->fetchInsights(true);
        serveUntil([&] { return insights->insights().size() == 200; }, "the insights");
        meetings = std::make_unique<MeetingStore>(loopback.client.get(),
                                                  meetingServicesOnBackend(*loopback.client));
        meetingList = std::make_unique<MeetingStoreForPages>(*meetings);
        auto listing = meetings->loadMeetings();
        serveUntil([&] { return meetings->count() >= 2000; }, "the meetings");
        chatService = std::make_unique<ChatService>(*loopback.client);
        chat = std::make_unique<ChatStore>(*loopback.client, *chatService);
        auto conversations = chat->fetchConversations();
        // Ends at the first non-empty list rather than at a fixed count, unlike the waits above.
        serveUntil([&] { return !chat->conversations().isEmpty(); }, "the conversations");
        // These two are created because StoresForHome takes references to them; the constructor
        // starts no load on either.
        playbooks = std::make_unique<PlaybookStore>(*loopback.client);
        goals = std::make_unique<AboutMeStore>(*loopback.client);
        homeSources = std::make_unique<StoresForHome>(*chat, *playbooks, *goals);
        // The pages import modules that are compiled into the resources, so this path must be set
        // before any component is created.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Shown last, once the stores are filled. make() copies this size to every page.
        bench::showExposed(window, QSize(1200, 780));
    }

    // Creates a page with its properties already set, which QML's required properties need, then
    // puts it into the window at full size. setParentItem sets only the visual parent, so the
    // caller owns the item through the returned pointer and has to drop it before Pages goes.
    std::unique_ptr<QQuickItem> make(QQmlComponent& component, const QVariantMap& properties) {
        // The cast gives null both when creation fails and when the root is not an Item; either
        // way the run aborts.
        std::unique_ptr<QQuickItem> item(
            qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!item)
            qFatal("%s", qPrintable(component.errorString()));
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        return item;
    }
};

// Every shown text of a drawn page, in tree order.
QStringList shownTexts(QQuickItem* root) {
    QStringList texts;
    visit(root, [&](QQuickItem* item) {
        // isVisible() also takes hidden ancestors into account. Text that is merely scrolled out
        // of view still counts as shown.
        if (!item->isVisible())
            return;
        // Matched by class name because these Qt classes are private and have no public header.
        // Types derived from them match too, and the text is read through the property system.
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty())
                texts << text;
        } else if (const auto* glyph = dynamic_cast<const tessarine::design::GlyphPart*>(item)) {
            // An icon drawn from its image is a text of the page all the same: the plain page
            // shows it as one.
            texts << glyph->glyph();
        }
    });
    return texts;
}

// With BENCH_FRAMES_DIR set, the page's frame once its steps are done, at the window's size and
// in a window tall enough for the whole page, is saved there: a change to a page can be checked
// against the frames of the build before it, pixel by pixel.
void saveFrames(QQuickWindow& window, QQuickItem* view, const char* file) {
    const QString dir = qEnvironmentVariable("BENCH_FRAMES_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Keeps the bare file name: "practice/qml/RoleplayListView.qml" becomes "RoleplayListView",
    // giving RoleplayListView.png and RoleplayListView_tall.png.
    const QString name = QString::fromLatin1(file).section(u'/', -1).section(u'.', 0, 0);
    // Twenty rounds of at least 40 ms, each ending in a frame, so a page has 800 ms or more for
    // its timers and late steps. It runs three times per page, always outside the timed samples.
    const auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 40)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            bench::untilFrame(window);
        }
    };
    settle();
    window.grabWindow().save(dir + u'/' + name + QStringLiteral(".png"));
    const QSize size = window.size();
    window.resize(size.width(), 6000);
    // The page was sized by hand in make() and does not follow the window, so each window resize
    // needs this second call.
    view->setSize(window.size());
    settle();
    window.grabWindow().save(dir + u'/' + name + QStringLiteral("_tall.png"));
    // The old size must come back, because the timed pages made afterwards take theirs from the
    // window.
    window.resize(size);
    view->setSize(size);
    settle();
}

// Our page (from `file` with `properties`) to its first frame, beside a plain page of the
// same texts in a Column; `shown` says whether ours drew its content.
void besidePlain(benchmark::State& state, const char* file,
                 const std::function<QVariantMap(Pages&)>& properties, const char* shownName) {
    // A new set of stores for every call of this function, loaded before any timing starts.
    Pages p;
    QQmlComponent ours(&p.engine,
                       QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/") + QString::fromLatin1(file)));
    QQmlComponent plain(&p.engine);
    // A Repeater creates all its delegates at once, even those far below the window, so this page
    // costs one Text per string and nothing for loading in steps.
    plain.setData(R"(
        import QtQuick
        Flickable {
            id: page
            property var texts
            contentHeight: column.height
            clip: true
            Column {
                id: column
                width: page.width
                spacing: 8
                Repeater {
                    model: page.texts
                    Text { required property string modelData; width: column.width; wrapMode: Text.Wrap; text: modelData }
                }
            }
        })",
                  QUrl(QStringLiteral("plain.qml")));
    // Worked out once and reused, so every sample opens the page on the same record and the same
    // stores.
    const QVariantMap given = properties(p);
    QStringList texts, fullTexts;
    {
        // An untimed pass that collects the texts, checks the content and saves frames. It also
        // takes the cost of first use out of the samples. The block ends the view's life before
        // timing begins.
        auto view = p.make(ours, given);
        bench::untilFrame(p.window);
        bench::untilFrame(p.window);
        texts = shownTexts(view.get());
        // Every text the page comes to show once its steps are done (the same count three
        // frames running): the plain page of the whole content, beside the first frame's.
        fullTexts = texts;
        // Only the number of texts is compared, not their wording. Starting from 120, counts of
        // 180, 200, 200, 200, 200 end the loop on the fifth pass, as steady goes 0, 0, 1, 2, 3. A
        // page that never settles is cut off after 300 passes.
        for (int frames = 0, steady = 0; frames < 300 && steady < 3; ++frames) {
            // Long enough for the next step's timer, then its frame.
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 40)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            bench::untilFrame(p.window);
            const QStringList now = shownTexts(view.get());
            steady = now.size() == fullTexts.size() ? steady + 1 : 0;
            fullTexts = now;
        }
        bool drawn = false;
        visit(view.get(), [&](QQuickItem* i) {
            drawn = drawn || (i->objectName() == QLatin1String(shownName) && i->isVisible());
        });
        // This marks the benchmark as failed but does not leave the function, so the frames of
        // such a page are still saved for a look.
        if (!drawn)
            state.SkipWithError("the page did not draw its content");
        saveFrames(p.window, view.get(), file);
    }
    // Draws the window once without the page just destroyed, so that its removal does not fall
    // into the first sample.
    bench::untilFrame(p.window);
    // Seconds from creating a page to its first frame. The clock is read before the page is
    // destroyed, so teardown and the frame that clears it are not counted. Both sides go through
    // this same path, which keeps the ratio fair.
    const auto timed = [&](QQmlComponent& component, const QVariantMap& values) {
        QElapsedTimer t;
        t.start();
        auto view = p.make(component, values);
        bench::untilFrame(p.window);
        const double s = t.nsecsElapsed() / 1e9;
        view.reset();
        bench::untilFrame(p.window);
        // What a page set going after its first frame (the loads it starts, the replies the
        // loopback backend serves on this thread) is done before the next sample, of either side.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return s;
    };
    // Our page's times only, in milliseconds, whereas the two callbacks hand seconds to runPaired.
    std::vector<double> samples;
    bench::runPaired(
        state,
        [&] {
            const double s = timed(ours, given);
            samples.push_back(s * 1e3);
            return s;
        },
        [&] {
            // The peer shows the texts of our early frames, not fullTexts, so the paired ratio
            // compares pages with about the same content.
            return timed(plain, {{u"texts"_qs, texts}});
        });
    state.counters["texts"] = double(texts.size());
    // The plain page of every text, timed after the pairs in the same run: "ratio_to_full" is
    // our first frame's median over its median.
    std::vector<double> full;
    for (int i = 0; i < 10; ++i)
        full.push_back(timed(plain, {{u"texts"_qs, fullTexts}}) * 1e3);
    // The copy leaves samples as recorded for the percentiles below.
    std::vector<double> ours_ = samples;
    state.counters["full_texts"] = double(fullTexts.size());
    state.counters["full_peer_ms"] = bench::median(full);
    // Below 1 when our first frame comes sooner than a plain page of everything: 12 ms against 48
    // ms gives 0.25.
    state.counters["ratio_to_full"] = bench::median(ours_) / bench::median(full);
    bench::percentiles(state, samples);
}

// The properties the practice pages share; some callers add an id to the returned map. The
// pointers are borrowed from Pages, so a page must not outlive it.
QVariantMap practiceStores(Pages& p) {
    return {{u"roleplayStore"_qs, QVariant::fromValue(p.roleplay.get())},
            {u"selection"_qs, QVariant::fromValue(&p.selection)}};
}

void BM_PracticeHome(benchmark::State& state) {
    besidePlain(state, "practice/qml/RoleplayListView.qml", practiceStores, "openSection");
}
// Manual time, because the clock runs inside timed() and must leave out teardown and the quiet
// wait. The fixed count keeps the library from choosing its own number of iterations.
BENCHMARK(BM_PracticeHome)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ScenarioPage200Calls(benchmark::State& state) {
    besidePlain(
        state, "practice/qml/RoleplayScenarioDetailView.qml",
        [](Pages& p) {
            QVariantMap m = practiceStores(p);
            m[u"scenarioId"_qs] = p.data.bigScenario;
            // The explicit QObject* makes the variant hold the base pointer, where practiceStores
            // keeps each concrete type.
            m[u"meetings"_qs] = QVariant::fromValue<QObject*>(p.meetingList.get());
            return m;
        },
        "sessionsBlock");
}
// Opens the one scenario with 200 calls; the name passed above has to belong to a visible item, or
// the run is marked as failed.
BENCHMARK(BM_ScenarioPage200Calls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_CallPage2000Segments(benchmark::State& state) {
    besidePlain(
        state, "practice/qml/RoleplayDetailView.qml",
        [](Pages& p) {
            QVariantMap m = practiceStores(p);
            // The first call of the big scenario, the only one generated with a transcript and a
            // full analysis.
            m[u"sessionId"_qs] = p.data.bigSession;
            return m;
        },
        "sessionPage");
}
BENCHMARK(BM_CallPage2000Segments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_InsightPage30Blocks(benchmark::State& state) {
    besidePlain(
        state, "home/qml/InsightDetailView.qml",
        [](Pages& p) {
            // This page takes the meeting store itself, while the home and scenario pages take the
            // meetingList wrapper around it.
            return QVariantMap{{u"selection"_qs, QVariant::fromValue(&p.selection)},
                               {u"insightId"_qs, p.data.bigInsight},
                               {u"insightStore"_qs, QVariant::fromValue(p.insights.get())},
                               {u"meetingStore"_qs, QVariant::fromValue(p.meetings.get())}};
        },
        "insightTitle");
}
BENCHMARK(BM_InsightPage30Blocks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_HomePage(benchmark::State& state) {
    besidePlain(
        state, "home/qml/HomeView.qml",
        [](Pages& p) {
            return QVariantMap{
                {u"selection"_qs, QVariant::fromValue(&p.selection)},
                {u"sources"_qs, QVariant::fromValue<QObject*>(p.homeSources.get())},
                {u"meetings"_qs, QVariant::fromValue<QObject*>(p.meetingList.get())}};
        },
        "recentMeetings");
}
BENCHMARK(BM_HomePage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// One call's analysis starting on the open 200-call scenario page: the store's local change to
// the frame that shows it, and how many call rows were built anew (1 at most expected).
void BM_OneCallStatusChange(benchmark::State& state) {
    // Declared first and so destroyed last: the page, its rows and the started tasks all go before
    // the stores they use.
    Pages p;
    QQmlComponent page(
        &p.engine,
        QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/practice/qml/RoleplayScenarioDetailView.qml")));
    QVariantMap given = practiceStores(p);
    given[u"scenarioId"_qs] = p.data.bigScenario;
    auto view = p.make(page, given);
    bench::untilFrame(p.window);
    // Collects the row items by address. Comparing two such sets tells rows that were kept from
    // rows that were created, which a plain count could not show.
    const auto rows = [&] {
        QSet<QQuickItem*> out;
        visit(view.get(), [&](QQuickItem* i) {
            if (i->objectName().startsWith(u"sessionRow_"))
                out.insert(i);
        });
        return out;
    };
    // Every row laid out (the list comes in steps after the first frame).
    serveUntil([&] { return rows().size() == 200; }, "the call rows");
    bench::untilFrame(p.window);
    // Taken only once all 200 rows exist; otherwise rows still arriving in steps would be counted
    // as rebuilt.
    const QSet<QQuickItem*> before = rows();
    std::vector<double> samples;
    // Keeps each started task, since its status write gets no answer during the run.
    std::vector<QCoro::Task<>> started;
    double callMs = 0;  // the store's change with every binding it updates, before the frame
    int i = 0;
    for (auto _ : state) {
        // The increment comes first, so index 0, the call with 2000 segments, is skipped. The 20
        // iterations use calls 1 to 20, a different one each time, so each change starts from a
        // call not yet touched.
        const QUuid id = *json::parseUuid(p.data.bigScenarioSessions[++i]);
        RoleplaySession session;
        // Finds and copies the call before the clock starts, so this search through all 6180 calls
        // is not part of the sample.
        for (const RoleplaySession& s : p.roleplay->sessions())
            if (s.id == id)
                session = s;
        double call = 0;
        const double ms = bench::toFrame(p.window, [&] {
            QElapsedTimer t;
            t.start();
            // A QCoro task runs at once up to its first suspension, so the time read after this
            // line covers the work done before control returns here, not the reply.
            started.push_back(p.roleplay->analyzeSession(session));
            call = t.nsecsElapsed() / 1e6;
        });
        callMs += call;
        samples.push_back(ms);
        // Google Benchmark expects seconds here, while toFrame's result is used as milliseconds.
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["change_ms"] = callMs / double(state.iterations());
    state.counters["rows"] = double(before.size());
    // Counted once after the last iteration, so it covers all the changes together: rows present
    // now that were not there before the first one.
    state.counters["rows_rebuilt"] = double((rows() - before).size());
    bench::percentiles(state, samples);
}
// The count must stay below 200, because every iteration takes the next entry of
// bigScenarioSessions and the first is skipped.
BENCHMARK(BM_OneCallStatusChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
