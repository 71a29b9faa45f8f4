/*
 * Downloads the demo recordings into a local folder, one after another, and skips the ones already
 * there. The overload without arguments builds the list of addresses and file names from the
 * backend's base address and passes it to the overload that does the transfers. Each body is
 * streamed into a temporary file and gets its final name only after every check has passed. A
 * failure is logged and affects that one item, which the next call tries again because its
 * destination is still absent. Log lines go to a replaceable sink if one is set, otherwise to the
 * application log.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

#include <QCoroNetworkReply>
#include <memory>

#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "shared/DemoData.h"

namespace tessarine::DemoData {
namespace {

// Wraps the sink in a function so that it is constructed on first use, whichever of log() and
// setLogSink() runs first. It returns a reference, which is what lets setLogSink() assign through
// it.
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}

// A sink replaces the application log, it does not add to it. The sink receives one plain string,
// so the tag is put in front of the line, while logLine() takes the tag as its own argument.
void log(const QString& line) {
    if (sink())
        return sink()(u"[DemoData] "_qs + line);
    logLine(u"DemoData", line);
}

// One manager serves all downloads. It is created on the first request and never deleted, so its
// destructor does not run during static destruction, after the Qt application object may be gone.
// Like any QObject it belongs to the thread that created it, so the downloads must keep running on
// that thread.
QNetworkAccessManager& network() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    return *manager;
}

// Starts and ends with a slash: demoAudio() joins it directly between a base without a trailing
// slash and a bare file name.
const QString folderPath =
    u"/storage/v1/object/public/public_files/onboarding/demo_meeting_recordings/"_qs;

}  // namespace

// Passing an empty function removes the sink and sends later lines to the application log again.
void setLogSink(std::function<void(const QString&)> s) {
    sink() = std::move(s);
}

// Pairs each remote address with the local name to store it under. The local names must equal the
// audio file names given to the demo meetings, demo_1on1.m4a and demo_presentation.m4a, or a
// meeting would point at a recording that is never written. The remote names are free to differ.
QList<QPair<QUrl, QString>> demoAudio(const QUrl& base) {
    QString root = base.toString();
    // Strips every trailing slash, so a base ending in "//" loses both and the joined address has
    // exactly one slash before "storage".
    while (root.endsWith(u'/'))
        root.chop(1);
    return {{QUrl(root + folderPath + u"example_1_1.m4a"_qs), u"demo_1on1.m4a"_qs},
            {QUrl(root + folderPath + u"example_team_presentation.m4a"_qs),
             u"demo_presentation.m4a"_qs}};
}

QCoro::Task<> downloadDemoAudio() {
    // Without a configured backend there is no base address to build from, so this ends quietly,
    // with no log line and no folder created.
    if (!SupabaseConfig::isConfigured())
        co_return;
    co_await downloadDemoAudio(demoAudio(SupabaseConfig::url()), Paths::recordings());
}

// Both parameters are taken by value on purpose of lifetime: a coroutine keeps its by-value
// parameters in its own frame, so they outlive each suspension below. As references they could
// dangle once the caller's temporaries are gone. The loop's references point into that kept list.
QCoro::Task<> downloadDemoAudio(QList<QPair<QUrl, QString>> items, QString folder) {
    if (folder.isEmpty())
        co_return;
    // Creates missing parent folders too. If the folder cannot be made, opening the temporary file
    // fails below and is logged for each item.
    QDir().mkpath(folder);
    for (const auto& [url, name] : items) {
        const QString destination = QDir(folder).filePath(name);
        // Existence alone counts as done; size and content are not compared. This makes repeated
        // calls cheap and holds because a file gets this name only after a complete download.
        if (QFileInfo::exists(destination))
            continue;
        // Written beside the destination so the rename stays on one file system; removed on every
        // outcome but a complete 200, so a cut body never becomes the recording.
        auto part = std::make_unique<QTemporaryFile>(QDir(folder).filePath(u".download-XXXXXX"_qs));
        if (!part->open()) {
            log(u"Failed to download "_qs + name + u": "_qs + part->errorString());
            continue;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network().get(request));
        bool writeFailed = false;
        // Connected before the first suspension, so no data signal can arrive unheard: control has
        // not gone back to the event loop since get(). The lambda captures locals by reference,
        // which works because they live in the coroutine's frame while it waits. Writing chunk by
        // chunk keeps the whole recording from piling up in memory.
        QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] {
            const QByteArray chunk = reply->readAll();
            // A short write counts as a failure. After the first one the reply is still read, so
            // its buffer drains, but nothing more is written and the flag stays set.
            if (!writeFailed && part->write(chunk) != chunk.size())
                writeFailed = true;
        });
        co_await reply.get();
        // Picks up bytes still buffered when the reply finished, which no data signal has
        // delivered. Leaving them out could cut off the end of the recording.
        const QByteArray rest = reply->readAll();
        if (!writeFailed && part->write(rest) != rest.size())
            writeFailed = true;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status code means no HTTP response came at all, as when the host cannot be reached,
        // so the network error is the useful message. A 404 also sets an error but does have a
        // status, so it passes on to the next check.
        if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
            log(u"Failed to download "_qs + name + u": "_qs + reply->errorString());
            continue;
        }
        // Only 200 is accepted. For a 404 the temporary file holds the error page, which is
        // dropped when the file object goes out of scope.
        if (status.toInt() != 200) {
            log(u"Non-200 response downloading "_qs + name);
            continue;
        }
        // Catches what a status of 200 does not rule out: a connection lost halfway through the
        // body, a short write, or buffered data that fails to reach the disk. The flush must come
        // before the rename, because writes go through a buffer and a full disk may show up only
        // here.
        if (reply->error() != QNetworkReply::NoError || writeFailed || !part->flush()) {
            log(u"Failed to download "_qs + name + u": "_qs +
                (writeFailed ? part->errorString() : reply->errorString()));
            continue;
        }
        part->close();
        // QFile::rename() does not overwrite. If the destination has appeared during the transfer,
        // the existing file stays, this attempt is logged as failed and the temporary file is
        // removed.
        if (!QFile::rename(part->fileName(), destination)) {
            log(u"Failed to download "_qs + name + u": could not move the file into "_qs + folder);
            continue;
        }
        // Reached only after the move. The object still remembers its temporary name, and with
        // removal left on its destructor would try to delete whatever has that name by then.
        // Turning it off any earlier would leave stray files behind when the rename fails.
        part->setAutoRemove(false);
    }
}

}  // namespace tessarine::DemoData
