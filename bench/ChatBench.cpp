// The coach chat's speed: the event reader beside splitting lines and parsing each data line
// alone; the latency our client adds to the first event over a raw socket on the same loopback
// server; the work of one flush of streamed text in a long conversation; and the flow layout
// beside Qt Quick's own Flow.

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ChatFunctions.h"
#include "LocalBackend.h"
#include "LoopbackSignIn.h"
#include "TaskRun.h"
#include "backend/BackendClient.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "chat/ChatStreamEvent.h"
#include "design/ControlsStyle.h"
#include "design/MarkdownRenderer.h"
#include "foundation/SimdJsonView.h"

// Times several chat and layout paths against plainer counterparts and reports the results as
// Google Benchmark rates and counters. The three parsing benchmarks feed the same generated body
// through one line splitter, so they differ only in what they do with each line. The latency and
// flush benchmarks collect their own samples inside the loop and reduce them to percentiles,
// because one iteration holds many measurements. Both flow benchmarks hand QML text to one shared
// driver. Benchmarks that use the network, the store or QML call application() first. The macro
// pulls in the statically linked plugin that the QML import of Tessarine relies on.
Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;
using Clock = std::chrono::steady_clock;

namespace {

// Creates the application on the first call and returns the same one afterwards; it is never
// deleted. argc and argv are static because QGuiApplication keeps referring to them for its whole
// life.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench_chat";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Both variables must be set before the constructor below, which picks the platform
        // plugin. With them the benchmark needs no display and no GPU.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        auto* a = new QGuiApplication(argc, argv);
        tessarine::design::useControlsStyle();
        return a;
    }();
    return *app;
}

using benchsupport::run;

// Each event is three lines: the event name, the data, and the empty line that ends it. A count of
// 5,000 therefore gives 15,000 lines.
QByteArray deltas(int count) {
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        body += "event: block_delta\ndata: {\"index\":0,\"type\":\"text\",\"text\":\"token" +
                QByteArray::number(i) + " \"}\n\n";
    }
    return body;
}

// The lines of a body as the HTTP layer cuts them.
QList<QByteArrayView> splitLines(const QByteArray& body) {
    // The views point into body, so body must outlive the list. Empty lines are kept, since they
    // end events, and text after the last newline is dropped: "a\n\nb" gives "a" and "".
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == '\n') {
            lines.append(QByteArrayView(body).sliced(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

constexpr int kDeltas = 5000;

// The reader on the lines of 5,000 deltas, the lines cut as they would arrive.
void BM_EventReader(benchmark::State& state) {
    const QByteArray body = deltas(kDeltas);
    qint64 events = 0;
    for (auto _ : state) {
        ChatEventReader reader;
        // Splitting happens inside the timed loop here and in both peers, so its cost weighs
        // equally on all three.
        for (QByteArrayView line : splitLines(body)) {
            if (reader.line(line))
                ++events;
        }
    }
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_EventReader)->Unit(benchmark::kMillisecond);

// The peer: the same lines cut, and each data line parsed alone as JSON.
void BM_SplitAndParseDataLines(benchmark::State& state) {
    const QByteArray body = deltas(kDeltas);
    qint64 parsed = 0;
    for (auto _ : state) {
        for (QByteArrayView line : splitLines(body)) {
            if (line.startsWith("data:")) {
                const QJsonDocument document =
                    QJsonDocument::fromJson(line.sliced(5).toByteArray());
                parsed += document.isObject() ? 1 : 0;
            }
        }
    }
    state.SetItemsProcessed(parsed);
}
BENCHMARK(BM_SplitAndParseDataLines)->Unit(benchmark::kMillisecond);

// The same with simdjson, the parser the reader uses.
void BM_SplitAndParseDataLinesSimdjson(benchmark::State& state) {
    const QByteArray body = deltas(kDeltas);
    // One parser serves all lines so that its buffers are reused; an element it returns is valid
    // only until the next parse.
    simdjson::dom::parser parser;
    qint64 parsed = 0;
    for (auto _ : state) {
        for (QByteArrayView line : splitLines(body)) {
            if (line.startsWith("data:")) {
                const QByteArrayView data = line.sliced(5);
                simdjson::dom::element root;
                // The true lets simdjson copy the bytes into a padded buffer, since a view into
                // the middle of body promises no padding of its own. get() returns an error code,
                // and zero means success.
                if (!parser.parse(data.data(), size_t(data.size()), true).get(root))
                    parsed += root.is_object() ? 1 : 0;
            }
        }
    }
    state.SetItemsProcessed(parsed);
}
BENCHMARK(BM_SplitAndParseDataLinesSimdjson)->Unit(benchmark::kMillisecond);

// --- first-token latency ------------------------------------------------------------------

// The stand-in with the chat function answering at once.
struct Loopback : benchsupport::SignedInLoopback {
    localbackend::ChatFunctions chat{backend};

    Loopback() {
        // Members are constructed before this body runs, so this registration comes after whatever
        // chat set up on the backend.
        backend.registerFunction(
            QStringLiteral("chat-message"), [](const localbackend::FunctionRequest&) {
                localbackend::Response response;
                response.streamed = true;
                response.headers.emplaceBack(QByteArray("Content-Type"), "text/event-stream");
                response.parts.append({"event: iteration\ndata: {\"n\":1}\n\n", 0});
                return response;
            });
    }
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. Needs at least one
// sample. With 200 samples, p = 0.5 reads index 100 and p = 0.99 index 198; the min keeps p = 1 on
// the last element.
double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[size_t(
        std::min<double>(double(samples.size() - 1), p * double(samples.size())))];
}

// From asking to the first event: our service against a raw socket that sends the same request
// and waits for the same first blank line, alternating on one server.
void BM_FirstTokenLatency(benchmark::State& state) {
    application();
    Loopback loopback;
    ChatService service(*loopback.client);
    const QByteArray token = loopback.client->auth().currentSession()->accessToken.toUtf8();
    const QByteArray body = ChatService::requestBody(std::nullopt, std::nullopt, "Hi", "UTC");
    // Built once, outside the timed part, so the raw side pays only for sending it. Content-Length
    // counts the bytes of the body, not characters.
    const QByteArray rawRequest =
        "POST /functions/v1/chat-message HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nAccept: text/event-stream\r\n"
        "Accept-Encoding: identity\r\nAuthorization: Bearer " +
        token + "\r\napikey: " + loopback.backend.anonKey().toUtf8() +
        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    std::vector<double> ours, raw;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            Clock::time_point start = Clock::now();
            {
                // The inner braces destroy the stream before the clock is read, so its teardown
                // counts in our sample and not in the raw one that follows.
                auto stream =
                    service.streamMessage(std::nullopt, std::nullopt, QStringLiteral("Hi"));
                benchmark::DoNotOptimize(run(stream->next()));
            }
            ours.push_back(ms(Clock::now() - start));

            // The server runs on this thread, so the socket is driven by the event loop too.
            start = Clock::now();
            QTcpSocket socket;
            QEventLoop wait;
            QByteArray received;
            QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(rawRequest); });
            QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
                received += socket.readAll();
                // Data may arrive in pieces, so the whole buffer is searched each time. The HTTP
                // header ends in "\r\n\r\n", which does not contain "\n\n", so only the event's
                // own blank line matches.
                if (received.contains("\n\n"))
                    wait.quit();
            });
            QObject::connect(&socket, &QTcpSocket::errorOccurred, &wait, &QEventLoop::quit);
            // An error or five seconds of silence also ends the wait, and the check after exec()
            // tells these from success. With wait as its context, the timer dies with each pass
            // and cannot fire into a later one.
            QTimer::singleShot(5000, &wait, &QEventLoop::quit);
            socket.connectToHost(QHostAddress::LocalHost, quint16(loopback.backend.url().port()));
            wait.exec();
            if (!received.contains("\n\n")) {
                state.SkipWithError("the raw socket got no event");
                return;
            }
            raw.push_back(ms(Clock::now() - start));
        }
    }
    state.counters["ours_p50_ms"] = percentile(ours, 0.5);
    state.counters["ours_p99_ms"] = percentile(ours, 0.99);
    state.counters["raw_p50_ms"] = percentile(raw, 0.5);
    state.counters["raw_p99_ms"] = percentile(raw, 0.99);
    // This is the difference of two percentiles, not the percentile of pairwise differences: a
    // median of 3.0 ms beside 2.2 ms gives 0.8.
    state.counters["added_p50_ms"] = percentile(ours, 0.5) - percentile(raw, 0.5);
    state.counters["added_p99_ms"] = percentile(ours, 0.99) - percentile(raw, 0.99);
}
// The single iteration already holds 200 pairs and its reported time covers both sides, so the
// counters carry the result.
BENCHMARK(BM_FirstTokenLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- flushes in a long conversation ---------------------------------------------------------

// 200 messages, the last an answer streaming 5,000 tokens written in batches of ten (a 50 ms
// window at a fast model's pace); each flush also renders the growing answer's blocks again,
// as its view does.
void BM_FlushInLongConversation(benchmark::State& state) {
    application();
    BackendClient client(BackendOptions{});
    ChatService service(client);
    ChatStore store(client, service);
    design::MarkdownBlocksModel view;
    view.setTheme({{"appLinks", true}});
    QList<ChatMessage> messages;
    for (int i = 0; i < 199; ++i) {
        ChatMessage m{QUuid::createUuid(),
                      i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                      {ChatBlock::text(QUuid::createUuid(),
                                       QStringLiteral("Message %1 with **some** text.").arg(i))},
                      QDateTime::currentDateTimeUtc(),
                      false};
        messages.append(m);
    }
    // Both ids are kept because the deltas and flushes below address the answer and its block by
    // them.
    const QUuid blockId = QUuid::createUuid();
    const QUuid answerId = QUuid::createUuid();
    messages.append({answerId,
                     ChatMessage::Role::Assistant,
                     {ChatBlock::text(blockId, {})},
                     QDateTime::currentDateTimeUtc(),
                     true});
    std::vector<double> flushes;
    for (auto _ : state) {
        // Puts the list with its empty answer back, so each iteration grows the text from nothing.
        store.messageModel()->setMessages(messages);
        for (int token = 0; token < kDeltas; ++token) {
            // Every fortieth token ends a paragraph, 125 in all. Token 39 is also the last of its
            // batch of ten, so paragraphs end exactly at a flush.
            const QString piece = token % 40 == 39 ? QStringLiteral("end.\n\n")
                                                   : QStringLiteral("word%1 ").arg(token);
            store.enqueueBlockDelta(piece, blockId, answerId);
            // Tokens 0 to 8 are only queued and token 9 flushes all ten. The last token, 4999,
            // flushes too, which makes 500 samples per iteration with queueing left out of them.
            if (token % 10 != 9)
                continue;
            const Clock::time_point start = Clock::now();
            store.flushPendingDeltas(answerId);
            const ChatMessage& answer = store.messageModel()->at(199);
            view.setMarkdown(answer.blocks.first().as<ChatBlock::Text>()->text);
            flushes.push_back(ms(Clock::now() - start));
        }
    }
    double sum = 0;
    for (double f : flushes)
        sum += f;
    state.counters["flush_mean_ms"] = sum / double(flushes.size());
    state.counters["flush_p99_ms"] = percentile(flushes, 0.99);
    state.counters["flush_max_ms"] = *std::max_element(flushes.begin(), flushes.end());
}
BENCHMARK(BM_FlushInLongConversation)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- flow layout -----------------------------------------------------------------------------

// 500 chips laid out again after a width change: our layout and Qt Quick's Flow.
void flowBench(benchmark::State& state, const QByteArray& qml) {
    application();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Flow.qml")));
    // Declared after the engine and component, so it is destroyed before them.
    std::unique_ptr<QObject> object(component.create());
    auto* flow = qobject_cast<QQuickItem*>(object.get());
    // Catches both QML that failed to build, where create() gives null, and a root object that is
    // not an item.
    if (!flow) {
        state.SkipWithError(component.errorString().toUtf8().constData());
        return;
    }
    flow->ensurePolished();
    int width = 800;
    for (auto _ : state) {
        // The first pass goes from 800 to 640 and later ones alternate. Setting an unchanged width
        // would trigger no new layout.
        width = width == 800 ? 640 : 800;
        flow->setWidth(width);
        // No window is there to run the polish step, so it is forced here; otherwise a layout
        // deferred to polishing would not be timed.
        flow->ensurePolished();
        benchmark::DoNotOptimize(flow->implicitHeight());
    }
    state.counters["height"] = flow->implicitHeight() > 0 ? flow->implicitHeight() : flow->height();
}

// Chip widths run from 40 to 118 in steps of 13 and start over at index 7, so the rows break at
// varying places.
void BM_FlowLayout500Chips(benchmark::State& state) {
    flowBench(state,
              "import QtQuick\nimport Tessarine\n"
              "FlowLayout { width: 800; spacing: 8; lineSpacing: 8\n"
              "  Repeater { model: 500; Rectangle { required property int index\n"
              "    implicitWidth: 40 + (index % 7) * 13; implicitHeight: 24 } } }");
}
BENCHMARK(BM_FlowLayout500Chips)->Unit(benchmark::kMicrosecond);

// The chips have the same sizes as above, but set through width and height. Flow's single spacing
// applies both between chips and between rows.
void BM_QtQuickFlow500Chips(benchmark::State& state) {
    flowBench(state,
              "import QtQuick\n"
              "Flow { width: 800; spacing: 8\n"
              "  Repeater { model: 500; Rectangle { required property int index\n"
              "    width: 40 + (index % 7) * 13; height: 24 } } }");
}
BENCHMARK(BM_QtQuickFlow500Chips)->Unit(benchmark::kMicrosecond);

}  // namespace
