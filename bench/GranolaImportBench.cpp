// The notes import of 500 notes with 1,000 transcript segments each from the loopback notes API,
// beside curl fetching the same requests in turn over one kept-alive connection; and a second
// run over the meetings of the first, which asks for the list pages only.
// Run under scripts/with-test-services: the key is read from the Secret Service.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

#include "AwaitTask.h"
#include "NotesFunctions.h"
#include "PairedRuns.h"
#include "foundation/Paths.h"
#include "settings/GranolaImporter.h"

using namespace tessarine;

namespace {

// Created on the first call and never deleted. QCoreApplication keeps references to `argc` and
// `argv`, so these are static and outlive it.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_granola_import";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

constexpr int noteCount = 500;
constexpr int segmentCount = 1000;
const QString key = QStringLiteral("grn_bench_key");

// The stand-in on a thread of its own, so that it answers while curl blocks this one.
struct ServedNotes {
    // The notes are filled in while the server still belongs to this thread. `listen()` then runs
    // on the server's own thread, and the blocking call makes sure `listening` is set before `url`
    // is read and the constructor returns.
    ServedNotes() {
        server = new localbackend::NotesServer;
        // Notes start one hour apart from 09:00 UTC on 1 January 2024, so note 25 falls at 10:00
        // the next day.
        for (int i = 0; i < noteCount; ++i)
            server->notes.append(localbackend::NotesServer::makeNote(
                QStringLiteral("note_%1").arg(i), QStringLiteral("Meeting %1").arg(i),
                QDateTime(QDate(2024, 1, 1), QTime(9, 0), Qt::UTC).addSecs(i * 3600),
                segmentCount));
        server->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            server, [this] { listening = server->listen(); }, Qt::BlockingQueuedConnection);
        url = server->url();
    }
    // The server is deleted on the thread it lives on, while that thread's event loop still runs:
    // after `quit()` the blocking call would have nobody to answer it. The wait is needed because
    // a QThread must not be destroyed while running.
    ~ServedNotes() {
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    localbackend::NotesServer* server = nullptr;
    bool listening = false;
    QUrl url;
};

// The requests of one whole import, as curl's configuration: the list pages, then the notes.
QByteArray curlConfig(const QUrl& host, int pageSize) {
    QByteArray config = "silent\nheader = \"Authorization: Bearer " + key.toUtf8() +
                        "\"\nheader = \"Accept: application/json\"\n";
    const QByteArray base = host.toString().toUtf8() + "/v1/notes";
    // Each address gets an `output` line of its own, since curl pairs one output with one address.
    const auto fetch = [&config](const QByteArray& url) {
        config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    };
    // The first page takes no cursor, and later ones name their offset, with `%2B` as the encoded
    // plus sign. With a page size of 200, the loop adds offsets 200 and 400. `pageSize` must be
    // above zero or the loop would not end.
    fetch(base);
    for (int offset = pageSize; offset < noteCount; offset += pageSize)
        fetch(base + "?cursor=page%2B" + QByteArray::number(offset));
    for (int i = 0; i < noteCount; ++i)
        fetch(base + "/note_" + QByteArray::number(i) + "?include=transcript");
    return config;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ImportBesideCurl(benchmark::State& state) {
    application();
    QTemporaryDir dir;
    Paths::setDataRootOverride(dir.path() + QStringLiteral("/data"));
    Paths::setConfigDirOverride(dir.path() + QStringLiteral("/config"));
    ServedNotes served;
    if (!served.listening) {
        state.SkipWithError("no loopback port");
        return;
    }
    qputenv("TESSARINE_GRANOLA_API_URL", served.url.toString().toUtf8());
    if (!bench::awaitTask(GranolaImporter::saveAPIKey(key))) {
        state.SkipWithError("no Secret Service: run under scripts/with-test-services");
        return;
    }
    QFile config(dir.path() + QStringLiteral("/curl.cfg"));
    config.open(QIODevice::WriteOnly);
    config.write(curlConfig(served.url, served.server->pageSize));
    // Closing flushes the buffered text, so curl reads the whole configuration.
    config.close();

    QList<Meeting> imported;
    double secondRuns = 0, firstRuns = 0;
    const auto ours = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        GranolaImporter::ImportResult result =
            bench::awaitTask(GranolaImporter::importMeetings({}, {}));
        // Taken before the second run starts, so that the value returned for the comparison with
        // curl covers the first import alone.
        const double first = seconds(t0);
        const auto t1 = std::chrono::steady_clock::now();
        // The meetings just imported are passed as the existing ones, so all 500 notes should be
        // counted as skipped.
        const GranolaImporter::ImportResult again =
            bench::awaitTask(GranolaImporter::importMeetings(result.imported, {}));
        secondRuns += seconds(t1);
        firstRuns += first;
        if (result.imported.size() != noteCount || again.skippedExisting != noteCount)
            state.SkipWithError("the import did not bring every note");
        // Moved last, because the second run and the check above still read `result.imported`.
        imported = std::move(result.imported);
        return first;
    };
    const auto peer = [&] {
        // Blocks until curl exits. A crash or a failed start gives a negative code, so the test
        // against zero catches these too.
        const int code =
            QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-K"), config.fileName()});
        if (code != 0)
            state.SkipWithError("curl failed");
    };
    bench::runPaired(state, ours, peer);
    // A ratio of sums over all runs: 10 s of first runs and 0.5 s of second runs give 0.05. It
    // stays 0 when no first run was timed.
    state.counters["second_run_share"] = firstRuns > 0 ? secondRuns / firstRuns : 0;
    bench::awaitTask(GranolaImporter::deleteAPIKey());
    // The environment variable and the path overrides hold for the whole process, so they are
    // cleared once the runs are over.
    qunsetenv("TESSARINE_GRANOLA_API_URL");
    Paths::setDataRootOverride({});
    Paths::setConfigDirOverride({});
}
BENCHMARK(BM_ImportBesideCurl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
