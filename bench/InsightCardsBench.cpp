#include <benchmark/benchmark.h>

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "PairedRuns.h"
#include "design/BrandFonts.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MeetingPageCards.h"
#include "meetingpage/sections/InsightCards.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

// The classic page's coaching cards and transcript, drawn offscreen by the software renderer on
// two cores: a filler-words card of 1,000 occurrences to its first frame; the interactive
// transcript of 5,000 rows to its first frame beside a plain ListView of the same rows; and a
// player tick over the open transcript (its time, and the rows it built anew). The chaptered
// page's transcript card the same way, and its summary card of 3,000 words opened.
namespace {

QGuiApplication& application() {
    static QGuiApplication& app = [&]() -> QGuiApplication& {
        QGuiApplication& a = benchdata::offscreenApplication("bench_insight_cards");
        design::BrandFonts::registerFonts();
        return a;
    }();
    return app;
}

using benchdata::sentence;

struct Window {
    struct App {
        App() { application(); }
    } app;
    QQmlEngine engine;
    QQuickWindow window;
    AudioPlayerViewModel player;
    std::unique_ptr<QQuickItem> root;

    Window() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::holdToTwoCores();
        bench::showExposed(window, {700, 900});
    }
    QQuickItem* make(QQmlComponent& component, const QVariantMap& properties) {
        auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
        if (!item)
            qFatal("%s", qPrintable(component.errorString()));
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        return item;
    }
    double untilFrame() { return bench::untilFrame(window); }
};

// A silent 16-bit mono WAV of `seconds`, for a player that has a recording loaded.
QString silentWav(int seconds) {
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/silence.wav");
    if (QFile::exists(path))
        return path;
    constexpr quint32 rate = 16000;
    const quint32 bytes = rate * 2 * quint32(seconds);
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << rate * 2 << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    wav.append(QByteArray(qsizetype(bytes), '\0'));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(wav);
    return path;
}

void loadSilence(AudioPlayerViewModel& player) {
    player.load(QUrl::fromLocalFile(silentWav(30)));
    QElapsedTimer wait;
    wait.start();
    while (player.duration() <= 0 && wait.elapsed() < 10000)
        QCoreApplication::processEvents();
}

QVariantList transcriptRows(int n) {
    QList<TranscriptSegment> segments;
    segments.reserve(n);
    for (int i = 0; i < n; ++i)
        segments << TranscriptSegment::make(
            i % 2 ? TranscriptSegment::Speaker::Them : TranscriptSegment::Speaker::Me,
            sentence(i, 8 + i % 17), 4.0 * i, 4.0 * i + 3.9);
    return tessarine::transcriptRows(segments);
}

void BM_FillerWordsFirstFrame(benchmark::State& state) {
    Window w;
    FillerWordsAnalysis f;
    f.totalCount = 1000;
    f.countPerMinute = 16.7;
    f.comparisonNote = sentence(1, 20);
    for (int i = 0; i < 1000; ++i)
        f.instances << FillerWordInstance{QString::number(i), i % 3 ? u"um"_qs : u"like"_qs,
                                          3.6 * i, sentence(i, 9)};
    const QVariantMap analysis = InsightCards::fillerWords(f);
    loadSilence(w.player);  // the occurrence list is shown only with a loaded recording
    QQmlComponent component(&w.engine);
    component.setData(R"(
        import QtQuick
        import Tessarine
        Flickable {
            id: page
            property var analysis
            property var audioPlayer
            contentHeight: card.height
            FillerWordsCard { id: card; width: page.width; analysis: page.analysis; audioPlayer: page.audioPlayer }
        })",
                      QUrl(QStringLiteral("filler.qml")));
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        w.root.reset(w.make(component, {{u"analysis"_qs, analysis},
                                        {u"audioPlayer"_qs, QVariant::fromValue(&w.player)}}));
        w.untilFrame();
        const double s = t.nsecsElapsed() / 1e9;
        if (!w.root->findChild<QQuickItem*>(u"fillerPlayback"_qs)->isVisible())
            state.SkipWithError("no occurrences drawn");
        state.SetIterationTime(s);
        samples.push_back(s * 1e3);
        w.root.reset();
        w.untilFrame();
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_FillerWordsFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A transcript opened to its first frame, beside a plain ListView of the same rows capped at
// the same height, with a text per row. `qml` is our view, its property `rows` takes `value`;
// `plainRows` are the same rows (a list with a text each); `shown` says whether ours drew them.
void openBesidePlain(benchmark::State& state, const char* qml, const char* rows,
                     const QVariant& value, const QVariant& plainRows,
                     const std::function<bool(QQuickItem*)>& shown) {
    Window w;
    loadSilence(w.player);  // a loaded recording makes the rows playable
    QQmlComponent ours(&w.engine);
    ours.setData(qml, QUrl(QStringLiteral("ours.qml")));
    QQmlComponent plain(&w.engine);
    plain.setData(R"(
        import QtQuick
        ListView {
            property var rows
            model: rows
            height: Math.min(contentHeight, 300)
            clip: true
            spacing: 6
            delegate: Text {
                required property var modelData
                width: ListView.view.width
                wrapMode: Text.Wrap
                text: modelData.text
            }
        })",
                  QUrl(QStringLiteral("plain.qml")));
    const QVariantMap properties{{QString::fromLatin1(rows), value},
                                 {u"audioPlayer"_qs, QVariant::fromValue(&w.player)}};
    const auto timed = [&](QQmlComponent& component, const QVariantMap& given, bool check) {
        QElapsedTimer t;
        t.start();
        std::unique_ptr<QQuickItem> view(w.make(component, given));
        w.untilFrame();
        const double s = t.nsecsElapsed() / 1e9;
        if (check && !shown(view.get()))
            state.SkipWithError("the view did not draw its rows");
        view.reset();
        w.untilFrame();
        return s;
    };
    std::vector<double> samples;
    bench::runPaired(
        state,
        [&] {
            const double s = timed(ours, properties, true);
            samples.push_back(s * 1e3);
            return s;
        },
        [&] {
            return timed(plain, {{u"rows"_qs, plainRows}}, false);
        });
    bench::percentiles(state, samples);
}

// The classic page's transcript of 5,000 rows.
void BM_TranscriptOpen(benchmark::State& state) {
    const QVariantList rows = transcriptRows(5000);
    openBesidePlain(
        state, "import QtQuick\nimport Tessarine\nInteractiveTranscriptView { }", "segments", rows,
        rows, [](QQuickItem* view) { return view->property("mode").toString() == u"interactive"; });
}
BENCHMARK(BM_TranscriptOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& f) {
    f(item);
    for (QQuickItem* child : item->childItems())
        visit(child, f);
}

// One published position over an open transcript of 5,000 rows: the GUI thread's time for the
// change (the rows' tint bindings), and how many rows were built anew. `qml` is the view, its
// property `rows` takes `value`, and `rowName` is the object name of one built row.
void tickOver(benchmark::State& state, const char* qml, const char* rows, const QVariant& value,
              const char* rowName) {
    Window w;
    loadSilence(w.player);
    QQmlComponent ours(&w.engine);
    ours.setData(qml, QUrl(QStringLiteral("ours.qml")));
    w.root.reset(w.make(ours, {{QString::fromLatin1(rows), value},
                               {u"audioPlayer"_qs, QVariant::fromValue(&w.player)}}));
    w.untilFrame();
    const QString name = QString::fromLatin1(rowName);
    const auto built = [&] {
        QSet<QQuickItem*> set;
        visit(w.root.get(), [&](QQuickItem* i) {
            if (i->objectName() == name)
                set.insert(i);
        });
        return set;
    };
    const QSet<QQuickItem*> before = built();
    double position = 0;
    for (auto _ : state) {
        position += 0.1;
        QElapsedTimer t;
        t.start();
        w.player.setCurrentTime(std::fmod(position, 25.0));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        w.untilFrame();
    }
    state.counters["rows_built"] = double(before.size());
    state.counters["rows_rebuilt"] = double((built() - before).size());
}

void BM_TranscriptTick(benchmark::State& state) {
    tickOver(state, "import QtQuick\nimport Tessarine\nInteractiveTranscriptView { }", "segments",
             transcriptRows(5000), "transcriptSegment");
}
BENCHMARK(BM_TranscriptTick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// The chaptered page's transcript card of 5,000 turns, as its builder makes it.
QVariantMap transcriptCardOf(int n) {
    MeetingAnalysis analysis;
    analysis.duration = 4.0 * n;
    for (int i = 0; i < n; ++i) {
        MeetingAnalysis::Turn turn;
        turn.id = QString::number(i);
        turn.speaker = i % 2 ? u"Them"_qs : u"Me"_qs;
        turn.start = 4.0 * i;
        turn.end = 4.0 * i + 3.9;
        turn.text = sentence(i, 8 + i % 17);
        analysis.turns << turn;
    }
    return MeetingPageCards::transcriptCard(analysis, std::nullopt);
}

// The chaptered page's transcript card of 5,000 turns, open.
void BM_TranscriptCardOpen(benchmark::State& state) {
    const QVariantMap card = transcriptCardOf(5000);
    openBesidePlain(state, "import QtQuick\nimport Tessarine\nTranscriptCardView { isOpen: true }",
                    "card", card, card.value(u"rows"_qs), [](QQuickItem* view) {
                        return view->findChild<QQuickItem*>(u"transcriptLines"_qs) != nullptr;
                    });
}
BENCHMARK(BM_TranscriptCardOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// The same over the chaptered page's open transcript card.
void BM_TranscriptCardTick(benchmark::State& state) {
    tickOver(state, "import QtQuick\nimport Tessarine\nTranscriptCardView { isOpen: true }", "card",
             transcriptCardOf(5000), "lineText");
}
BENCHMARK(BM_TranscriptCardTick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// The summary card of a 3,000-word summary opened: from the tap's change to its frame.
void BM_SummaryOpen(benchmark::State& state) {
    Window w;
    QStringList parts;
    for (int i = 0; i < 25; ++i)
        parts << QStringLiteral("## Part %1\n\n").arg(i + 1) + sentence(i, 120);
    const QString summary = QStringLiteral("# Summary\n\n") + parts.join(u"\n\n"_qs);
    QQmlComponent component(&w.engine);
    component.setData(R"(
        import QtQuick
        import Tessarine
        Flickable {
            id: page
            property string summary
            contentHeight: card.implicitHeight
            SummaryCardView { id: card; objectName: "card"; width: page.width; summary: page.summary }
        })",
                      QUrl(QStringLiteral("summary.qml")));
    std::vector<double> samples;
    for (auto _ : state) {
        w.root.reset(w.make(component, {{u"summary"_qs, summary}}));
        w.untilFrame();
        QObject* card = w.root->findChild<QObject*>(u"card"_qs);
        QElapsedTimer t;
        t.start();
        card->setProperty("isOpen", true);
        w.untilFrame();
        const double s = t.nsecsElapsed() / 1e9;
        if (!w.root->findChild<QQuickItem*>(u"summaryRendered"_qs))
            state.SkipWithError("the summary is not drawn");
        state.SetIterationTime(s);
        samples.push_back(s * 1e3);
        w.root.reset();
        w.untilFrame();
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_SummaryOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
