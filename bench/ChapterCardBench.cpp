#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "PairedRuns.h"
#include "design/BrandFonts.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/MeetingPagePlayback.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;
using MA = MeetingAnalysis;

// A chapter card with all six framework diagrams at realistic large sizes (a STAR answer of 8
// parts, a case of 5 stages, an issue tree of 12 branches of 6 sub-branches, a hypothesis track of
// 8 steps and 4 boxes, a ledger of 40 asks, and the circles), drawn offscreen by the software
// renderer on two cores (run with taskset -c 0,1): building it in C++, its first frame (the points
// that reach into the window) and the time until it is whole (the points below come one a frame
// after), each beside a plain view of the whole card's texts and rectangles, switching chapter, a
// resize across the compact width, and what player positions at 10 Hz change in it. A card with
// diagrams far past any analysis is timed frame by frame while it fills in.
namespace {

QGuiApplication& application() {
    static QGuiApplication& app = [&]() -> QGuiApplication& {
        // Frames timed without the offscreen platform's idle wait before each: it was the same
        // few milliseconds on both sides of every pair, which read as work and drew the ratios
        // towards 1.
        bench::frameWithoutIdleWait();
        QGuiApplication& a = benchdata::offscreenApplication("bench_chapter_card");
        design::BrandFonts::registerFonts();
        return a;
    }();
    return app;
}

using benchdata::sentence;

// Chapter 0 carries the STAR answer, the ledger, the tree and the track; chapters 1 and 2 the
// case and the circles (a chapter has one framework).
QJsonObject document(int treeBranches = 12, int treeChildren = 6, int asks = 40) {
    const QStringList statuses{u"clear"_qs, u"partial"_qs, u"missing"_qs, u"not_asked"_qs,
                               u"unknown"_qs};
    QJsonArray star, nodes, raised, missed, steps, boxes, caseParts, ppf;
    for (int i = 0; i < 8; ++i)
        star.append(QJsonObject{{"key", QString(QChar(u'A' + i))},
                                {"name", sentence(i, 2)},
                                {"status", statuses[i % 5]},
                                {"share", 0.12},
                                {"seconds", 20 + i},
                                {"at", 100 + 10 * i},
                                {"snippet", sentence(i, 12)}});
    for (int b = 0; b < treeBranches; ++b) {
        QJsonArray children;
        for (int c = 0; c < treeChildren; ++c)
            children.append(
                QJsonObject{{"label", sentence(b + c, 3)}, {"status", statuses[(b + c) % 5]}});
        nodes.append(QJsonObject{{"label", sentence(b, 3)},
                                 {"status", statuses[b % 5]},
                                 {"note", sentence(b, 6)},
                                 {"at", 200 + b},
                                 {"children", children}});
    }
    for (int i = 0; i < asks; ++i) {
        if (i % 4 == 3)
            missed.append(QJsonObject{{"label", sentence(i, 6)}});
        else
            raised.append(QJsonObject{
                {"label", sentence(i, 6)}, {"status", statuses[i % 3]}, {"at", 300 + i}});
    }
    for (int i = 0; i < 8; ++i)
        steps.append(QJsonObject{{"key", QStringLiteral("s%1").arg(i)},
                                 {"name", sentence(i, 1)},
                                 {"status", statuses[i % 5]},
                                 {"at", 400 + i},
                                 {"note", sentence(i, 5)}});
    for (int i = 0; i < 4; ++i)
        boxes.append(QJsonObject{{"tone", i % 2 ? "good" : "warn"},
                                 {"title", sentence(i, 2)},
                                 {"text", sentence(i, 14)}});
    for (const char* key : {"Clarify", "Structure", "Analyze", "Math", "Recommend"})
        caseParts.append(QJsonObject{{"key", key},
                                     {"status", "clear"},
                                     {"elapsed", 60},
                                     {"at", 500},
                                     {"snippet", sentence(3, 8)}});
    for (const char* key : {"past", "present", "future"})
        ppf.append(QJsonObject{{"key", key},
                               {"status", "partial"},
                               {"share", 0.3},
                               {"seconds", 40},
                               {"at", 600},
                               {"order", 1},
                               {"snippet", sentence(5, 9)}});
    const auto point = [](const char* kind, double at) {
        return QJsonObject{{"kind", kind},
                           {"at", at},
                           {"label", "Tag · text"},
                           {"headline", sentence(int(at), 8)},
                           {"body", sentence(int(at), 30)},
                           {"try", sentence(int(at) + 1, 12)}};
    };
    const QJsonObject first{
        {"n", 0},
        {"title", "The launch story"},
        {"start", 90},
        {"end", 480},
        {"verdict", "could_improve"},
        {"notes",
         QJsonArray{QJsonObject{{"text", sentence(1, 6)}}, QJsonObject{{"text", sentence(2, 6)}}}},
        {"framework", QJsonObject{{"scheme", "star"}, {"parts", star}, {"note", sentence(9, 10)}}},
        {"ledger", QJsonObject{{"from_notes", true}, {"raised", raised}, {"missed", missed}}},
        {"issue_tree", QJsonObject{{"root", sentence(4, 5)},
                                   {"nodes", nodes},
                                   {"note", sentence(7, 9)},
                                   {"answer", QJsonObject{{"text", sentence(8, 9)},
                                                          {"branch", "Costs"},
                                                          {"opened", false},
                                                          {"at", 250}}}}},
        {"hypothesis", QJsonObject{{"steps", steps}, {"boxes", boxes}, {"note", sentence(6, 9)}}},
        {"points",
         QJsonArray{point("framework", 100), point("ledger", 300), point("issue_tree", 200),
                    point("hypothesis", 400), point("judgment", 420), point("reflect", 440)}}};
    const QJsonObject caseChapter{{"n", 1},
                                  {"title", "The case"},
                                  {"start", 480},
                                  {"end", 560},
                                  {"verdict", "went_well"},
                                  {"framework", QJsonObject{{"scheme", "case"},
                                                            {"parts", caseParts},
                                                            {"case_type", "pricing"},
                                                            {"case_start", 480},
                                                            {"case_end", 780}}},
                                  {"points", QJsonArray{point("framework", 500)}}};
    const QJsonObject ppfChapter{{"n", 2},
                                 {"title", "Why us"},
                                 {"start", 560},
                                 {"end", 700},
                                 {"verdict", "went_well"},
                                 {"framework", QJsonObject{{"scheme", "ppf"}, {"parts", ppf}}},
                                 {"points", QJsonArray{point("framework", 600)}}};
    return {{"duration", 700}, {"chapters", QJsonArray{first, caseChapter, ppfChapter}}};
}

const MA& analysis() {
    static const MA a = MA::fromJson(document());
    return a;
}

// Chapter 0's card with the case and the circles of the others' framework points added.
QVariantMap allSixCard() {
    const MA& a = analysis();
    ChapterCard::Card card = ChapterCard::build(a, a.chapters[0]);
    for (qsizetype c : {1, 2}) {
        ChapterCard::PointBlock extra = ChapterCard::build(a, a.chapters[c]).points.first();
        extra.n = card.points.size() + 1;
        card.points.insert(1, extra);
    }
    return ChapterCard::toVariant(card);
}

struct CardWindow {
    // Before the engine: the application.
    struct App {
        App() { application(); }
    } app;
    QQmlEngine engine;
    QQuickWindow window;
    AudioPlayerViewModel player;
    MeetingPagePlayback playback{&player};
    std::unique_ptr<QQuickItem> root;

    explicit CardWindow(QSize size = {1100, 900}) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, size);
    }
    // The card as the chaptered page holds it: one card that takes each opened chapter's
    // values, compact below 700, made at the width of the page it is made in.
    void show(const QVariantMap& card) {
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import Tessarine
            Item {
                id: page
                property var card
                property MeetingPagePlayback playback
                Repeater {
                    model: 1
                    delegate: ChapterCardView {
                        objectName: "card"
                        width: page.width
                        card: page.card
                        playback: page.playback
                        compact: MeetingPageStyle.isCompact(page.width)
                    }
                }
            })",
                          QUrl(QStringLiteral("bench.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("card"), card},
             {QStringLiteral("playback"), QVariant::fromValue(&playback)},
             {QStringLiteral("width"), window.width()},
             {QStringLiteral("height"), window.height()}})));
        if (!root)
            qFatal("%s", qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        root->setSize(window.size());
    }
    double untilFrame() { return bench::untilFrame(window); }
};

void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f) {
    f(item);
    for (QQuickItem* child : item->childItems())
        visit(child, f);
}

// Every object the view made: items, their attached objects, handlers, loaders' components.
qsizetype objectsUnder(QObject* o, QSet<QObject*>& seen) {
    if (seen.contains(o))
        return 0;
    seen.insert(o);
    qsizetype n = 1;
    for (QObject* child : o->children())
        n += objectsUnder(child, seen);
    if (auto* item = qobject_cast<QQuickItem*>(o))
        for (QQuickItem* child : item->childItems())
            n += objectsUnder(child, seen);
    return n;
}
qsizetype objectsUnder(QObject* o) {
    QSet<QObject*> seen;
    return objectsUnder(o, seen);
}

// Items of that name in the visual tree, where repeaters put what they make.
QList<QQuickItem*> named(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    visit(root, [&](QQuickItem* i) {
        if (i->objectName() == name)
            out << i;
    });
    return out;
}

// Frames until the card shown has made every point; the frames it took.
int untilComplete(CardWindow& w) {
    QList<QQuickItem*> cards = named(w.root.get(), QStringLiteral("card"));
    int frames = 0;
    while (!cards.isEmpty() && !cards[0]->property("complete").toBool() && frames < 1000) {
        w.untilFrame();
        ++frames;
    }
    return frames;
}

// The card with every diagram ("all"), or with none of them ("none": its points and texts alone).
QVariantMap onlyKind(const QString& kind) {
    QVariantMap card = allSixCard();
    QVariantList points;
    for (const QVariant& v : card.value(u"points"_qs).toList()) {
        QVariantMap p = v.toMap();
        if (kind == u"none" || (p.value(u"diagram"_qs).toString() != kind && kind != u"all"))
            p.insert(u"diagram"_qs, QString());
        points << p;
    }
    card.insert(u"points"_qs, points);
    return card;
}

// Building the card's values from the document, as the page does for an opened chapter.
void BM_BuildCard(benchmark::State& state) {
    application();
    analysis();
    for (auto _ : state)
        benchmark::DoNotOptimize(allSixCard());
}
BENCHMARK(BM_BuildCard)->Unit(benchmark::kMicrosecond);

// The same for a chapter with a 300 × 50 issue tree and 1,000 asks.
void BM_BuildHugeCard(benchmark::State& state) {
    application();
    const MA huge = MA::fromJson(document(300, 50, 1000));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ChapterCard::toVariant(ChapterCard::build(huge, huge.chapters[0])));
}
BENCHMARK(BM_BuildHugeCard)->Unit(benchmark::kMillisecond);

// The card to its first frame, beside a plain view of as many Text and Rectangle items made
// from a Repeater each, in the same window, pair by pair.
void BM_CardFirstFrame(benchmark::State& state, const char* kind) {
    CardWindow w;
    const QVariantMap card = onlyKind(QString::fromLatin1(kind));
    w.show(card);
    w.untilFrame();
    // The points below the window are made in the frames after the first: the peer is drawn
    // from the whole card.
    untilComplete(w);
    // The peer: as many texts, with the card's own strings, fonts and widths, and as many
    // rectangles of the card's sizes and colours, in a plain column: what drawing them costs
    // without the card's structure. Texts and rectangles of the card's own types (a status word,
    // an eyebrow, a pill) count as what they are.
    QVariantList texts, rectangles;
    visit(w.root.get(), [&](QQuickItem* i) {
        if (i->inherits("QQuickText")) {
            texts << QVariantMap{{u"text"_qs, i->property("text")},
                                 {u"font"_qs, i->property("font")},
                                 {u"width"_qs, i->width()},
                                 {u"wrap"_qs, i->property("wrapMode")}};
        } else if (i->inherits("QQuickRectangle")) {
            rectangles << QVariantMap{{u"width"_qs, i->width()},
                                      {u"height"_qs, i->height()},
                                      {u"color"_qs, i->property("color")},
                                      {u"radius"_qs, i->property("radius")}};
        }
    });
    w.root.reset();
    w.untilFrame();
    QQmlComponent plain(&w.engine);
    plain.setData(R"(
        import QtQuick
        Column {
            required property var texts
            required property var rectangles
            Repeater {
                model: texts
                Text {
                    required property var modelData
                    width: modelData.width; text: modelData.text; font: modelData.font; wrapMode: modelData.wrap
                }
            }
            Repeater {
                model: rectangles
                Rectangle {
                    required property var modelData
                    width: modelData.width; height: modelData.height; color: modelData.color; radius: modelData.radius
                }
            }
        })",
                  QUrl(QStringLiteral("plain.qml")));
    std::vector<double> ours, createMs, peerCreateMs, completeMs, peerMs, completeRatios,
        firstPoints;
    // The frame after the making, each side: the scene graph's sync and the drawing.
    std::vector<double> syncMs, renderMs, peerSyncMs, peerRenderMs;
    QElapsedTimer clock;
    clock.start();
    double syncStart = 0, syncEnd = 0, renderEnd = 0;
    QObject::connect(&w.window, &QQuickWindow::beforeSynchronizing, &w.window,
                     [&] { syncStart = clock.nsecsElapsed() / 1e6; });
    QObject::connect(&w.window, &QQuickWindow::afterSynchronizing, &w.window,
                     [&] { syncEnd = clock.nsecsElapsed() / 1e6; });
    QObject::connect(&w.window, &QQuickWindow::afterRendering, &w.window,
                     [&] { renderEnd = clock.nsecsElapsed() / 1e6; });
    bench::runPaired(
        state,
        [&] {
            QElapsedTimer t;
            t.start();
            w.show(card);
            createMs.push_back(t.nsecsElapsed() / 1e6);
            w.untilFrame();
            const double s = t.nsecsElapsed() / 1e9;
            ours.push_back(s * 1e3);
            syncMs.push_back(syncEnd - syncStart);
            renderMs.push_back(renderEnd - syncEnd);
            firstPoints.push_back(
                double(named(w.root.get(), QStringLiteral("pointHeadline")).size()));
            // Not counted in the pair's ratio: the frames after, until every point is made.
            untilComplete(w);
            completeMs.push_back(t.nsecsElapsed() / 1e6);
            w.root.reset();
            w.untilFrame();
            return s;
        },
        [&] {
            QElapsedTimer t;
            t.start();
            std::unique_ptr<QQuickItem> view(
                qobject_cast<QQuickItem*>(plain.createWithInitialProperties(
                    {{u"texts"_qs, texts}, {u"rectangles"_qs, rectangles}})));
            peerCreateMs.push_back(t.nsecsElapsed() / 1e6);
            view->setParentItem(w.window.contentItem());
            view->setSize(w.window.size());
            w.untilFrame();
            const double s = t.nsecsElapsed() / 1e9;
            peerSyncMs.push_back(syncEnd - syncStart);
            peerRenderMs.push_back(renderEnd - syncEnd);
            peerMs.push_back(s * 1e3);
            view.reset();
            w.untilFrame();
            return s;
        });
    bench::percentiles(state, ours);
    // Where the time goes: making the objects (the median to the end of creating them, each
    // side), syncing and drawing the frame after, and how many objects the card is against the
    // peer's texts and rectangles.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["create_ms"] = median(createMs);
    state.counters["peer_create_ms"] = median(peerCreateMs);
    state.counters["sync_ms"] = median(syncMs);
    state.counters["peer_sync_ms"] = median(peerSyncMs);
    state.counters["render_ms"] = median(renderMs);
    // The first frame holds the points that reach into the window; the card is whole a few
    // frames later. Until then, beside the same peer, pair by pair.
    for (std::size_t i = 0; i < completeMs.size() && i < peerMs.size(); ++i)
        completeRatios.push_back(completeMs[i] / peerMs[i]);
    state.counters["complete_ms"] = median(completeMs);
    state.counters["complete_ratio"] = median(completeRatios);
    state.counters["first_frame_points"] = median(firstPoints);
    state.counters["peer_render_ms"] = median(peerRenderMs);
    w.show(card);
    w.untilFrame();
    untilComplete(w);
    state.counters["objects"] = double(objectsUnder(w.root.get()));
    w.root.reset();
    state.counters["texts"] = double(texts.size());
    state.counters["rectangles"] = double(rectangles.size());
}
BENCHMARK_CAPTURE(BM_CardFirstFrame, all_six, "all")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, no_diagrams, "none")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
// Each diagram alone in the card, to see which of them costs what.
BENCHMARK_CAPTURE(BM_CardFirstFrame, star, "star")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, case_flow, "case")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, circles, "ppf")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, ledger, "ledger")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, issue_tree, "issue_tree")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_CardFirstFrame, hypothesis, "hypothesis")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

// Another chapter opened: its card built and drawn to the next frame.
void BM_SwitchChapter(benchmark::State& state) {
    CardWindow w;
    const MA& a = analysis();
    w.show(allSixCard());
    w.untilFrame();
    untilComplete(w);
    std::vector<double> samples, complete;
    qint64 n = 0;
    for (auto _ : state) {
        n = (n + 1) % 3;
        QElapsedTimer t;
        t.start();
        w.root->setProperty(
            "card",
            n == 0 ? allSixCard() : ChapterCard::toVariant(ChapterCard::build(a, a.chapters[n])));
        w.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        // The rest of a card made again comes in the frames after; each switch starts from a
        // whole card.
        untilComplete(w);
        complete.push_back(t.nsecsElapsed() / 1e6);
    }
    bench::percentiles(state, samples);
    std::sort(complete.begin(), complete.end());
    state.counters["complete_p95_ms"] =
        complete[std::min(complete.size() - 1, complete.size() * 95 / 100)];
}
BENCHMARK(BM_SwitchChapter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// The page made 680 and 720 wide in turn: the card and its diagrams change to and from compact.
void BM_ResizeAcrossCompact(benchmark::State& state) {
    CardWindow w(QSize(720, 900));
    w.show(allSixCard());
    w.untilFrame();
    untilComplete(w);
    std::vector<double> samples;
    bool narrow = true;
    for (auto _ : state) {
        const QSize size(narrow ? 680 : 720, 900);
        QElapsedTimer t;
        t.start();
        w.window.resize(size);
        w.root->setSize(size);
        w.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        narrow = !narrow;
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_ResizeAcrossCompact)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// Player positions published at 10 Hz for two seconds: how many properties of the diagrams'
// items change (every notify signal of every item under a diagram is counted).
void BM_PlayerPositions(benchmark::State& state) {
    CardWindow w;
    w.show(allSixCard());
    w.untilFrame();
    untilComplete(w);
    int items = 0;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QQuickItem* diagram : named(w.root.get(), QStringLiteral("pointDiagram"))) {
        visit(diagram, [&](QQuickItem* item) {
            ++items;
            const QMetaObject* mo = item->metaObject();
            for (int p = 0; p < mo->propertyCount(); ++p) {
                const QMetaMethod notify = mo->property(p).notifySignal();
                if (notify.isValid())
                    spies.push_back(std::make_unique<QSignalSpy>(item, notify));
            }
        });
    }
    double position = 0;
    for (auto _ : state) {
        for (int tick = 0; tick < 20; ++tick) {
            position += 0.1;
            w.player.setCurrentTime(position);
            w.untilFrame();
        }
    }
    qsizetype changes = 0;
    for (const auto& spy : spies)
        changes += spy->count();
    state.counters["diagram_items"] = items;
    state.counters["watched_properties"] = double(spies.size());
    state.counters["diagram_changes"] = double(changes);
}
BENCHMARK(BM_PlayerPositions)->Unit(benchmark::kMillisecond)->Iterations(1);

// A card with a 300 × 50 issue tree and 1,000 asks: its longest frame while the diagrams are
// made between frames, and how long until they are all there.
void BM_HugeCardFrames(benchmark::State& state) {
    CardWindow w;
    const MA huge = MA::fromJson(document(300, 50, 1000));
    const QVariantMap card = ChapterCard::toVariant(ChapterCard::build(huge, huge.chapters[0]));
    double worst = 0, whole = 0;
    int frames = 0;
    for (auto _ : state) {
        QElapsedTimer all;
        all.start();
        QElapsedTimer t;
        t.start();
        w.show(card);
        w.untilFrame();
        worst = t.nsecsElapsed() / 1e6;  // the card's own first frame
        // Its points below the window, one a frame.
        for (QQuickItem* c : named(w.root.get(), QStringLiteral("card"))) {
            while (!c->property("complete").toBool() && all.elapsed() < 120000) {
                worst = std::max(worst, w.untilFrame());
                ++frames;
            }
        }
        // Until the last chunk of every long list is there.
        QList<QQuickItem*> lists;
        visit(w.root.get(), [&](QQuickItem* i) {
            if (i->metaObject()->indexOfProperty("made") >= 0)
                lists << i;
        });
        const auto done = [&] {
            for (QQuickItem* l : lists) {
                if (l->property("made").toInt() < l->property("count").toInt())
                    return false;
            }
            return true;
        };
        while (!done() && all.elapsed() < 120000) {
            const double f = w.untilFrame();
            ++frames;
            worst = std::max(worst, f);
        }
        whole = all.nsecsElapsed() / 1e6;
        state.SetIterationTime(whole / 1e3);
        w.root.reset();
        w.untilFrame();
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["all_there_ms"] = whole;
    state.counters["frames"] = frames;
}
BENCHMARK(BM_HugeCardFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
