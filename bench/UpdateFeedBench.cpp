// The update check's parse of a feed at the size cap (4 MB, 20,000 items) beside python3's
// expat (xml.parsers.expat, the parse alone timed by the script) finding the same highest build
// number in the same bytes; both run in each iteration and the figure is their ratio.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include "PairedRuns.h"
#include "settings/UpdateFeed.h"

using namespace tessarine;

namespace {

constexpr int itemCount = 20000;
// The highest build sits in the middle, so neither side can stop early.
constexpr qint64 highestBuild = 990001;

// Items alike in shape to a long-lived feed's: a title, release notes, the build number
// as an element in half of them and on the enclosure in all; padded to just under the cap.
QByteArray bigFeed() {
    QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Tessarine</title>
)";
    const qsizetype budget = UpdateFeed::maxFeedBytes - 64;
    const qsizetype perItem = budget / itemCount;
    for (int i = 0; i < itemCount; ++i) {
        const QByteArray build = QByteArray::number(i == itemCount / 2 ? highestBuild : 1000 + i);
        QByteArray item = "<item><title>Build " + build + "</title>";
        if (i % 2 == 0)
            item += "<sparkle:version>" + build + "</sparkle:version>";
        item += "<enclosure url=\"https://example.com/" + build + "\" sparkle:version=\"" + build +
                "\"/><description>";
        const QByteArray tail = "</description></item>\n";
        const qsizetype padding = perItem - item.size() - tail.size();
        item += QByteArray(std::max<qsizetype>(padding, 0), 'n') + tail;
        feed += item;
    }
    feed += "</channel></rss>\n";
    return feed;
}

// The same reading rule as ours: the enclosure's attribute, the text of the two version
// elements, each trimmed and then an optional sign and digits within 64 bits.
constexpr char expatScript[] = R"py(import sys, time, re
from xml.parsers import expat
data = sys.stdin.buffer.read()
number = re.compile(r"[+-]?[0-9]+\Z")
highest = None
current = None
buffer = []
def consider(text):
    global highest
    text = text.strip()
    if not number.match(text):
        return
    value = int(text)
    if -2**63 <= value < 2**63 and (highest is None or value > highest):
        highest = value
def start(name, attributes):
    global current
    current = name
    buffer.clear()
    if name == "enclosure" and "sparkle:version" in attributes:
        consider(attributes["sparkle:version"])
def characters(text):
    if current == "sparkle:version" or current == "version":
        buffer.append(text)
def end(name):
    global current
    if name == "sparkle:version" or name == "version":
        consider("".join(buffer))
    current = None
parser = expat.ParserCreate()
parser.buffer_text = True
parser.StartElementHandler = start
parser.CharacterDataHandler = characters
parser.EndElementHandler = end
began = time.perf_counter()
try:
    parser.Parse(data, True)
except expat.ExpatError:
    pass
print(time.perf_counter() - began, highest)
)py";

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_update_feed";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

void BM_HighestVersionBesideExpat(benchmark::State& state) {
    application();
    const QByteArray feed = bigFeed();
    bool agreed = true;
    const auto ours = [&] {
        const auto highest = UpdateFeed::highestVersion(feed);
        agreed = agreed && highest == highestBuild;
        benchmark::DoNotOptimize(highest);
    };
    const auto expat = [&]() -> double {
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(expatScript)});
        process.write(feed);
        process.closeWriteChannel();
        process.waitForFinished(-1);
        const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
        bool ok = false;
        const double seconds = fields.value(0).toDouble(&ok);
        if (!ok || process.exitCode() != 0 || fields.value(1) != QByteArray::number(highestBuild)) {
            agreed = false;
            return 1;
        }
        return seconds;
    };
    bench::runPaired(state, ours, expat);
    state.SetBytesProcessed(state.iterations() * feed.size());
    state.counters["feed_bytes"] = double(feed.size());
    if (!agreed)
        state.SkipWithError("the two parsers did not find the same highest build");
}
BENCHMARK(BM_HighestVersionBesideExpat)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
