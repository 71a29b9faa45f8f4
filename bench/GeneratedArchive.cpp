/*
 * Generates meetings with seeded pseudo-random text and keeps an archive of them on disk for
 * benchmarks to read. The words come from one small list through a generator passed from function
 * to function, so the order of the draws decides the text. The archive is built on first use under
 * a fixed temporary folder and reused by later runs once its marker file exists. The rest serves
 * the measurements: processor time, renewed change times on the archive's files, and a single
 * application object that draws offscreen.
 */
#include "GeneratedArchive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "design/ControlsStyle.h"
#include "foundation/Paths.h"
#include "meetings/LocalMeetingRepository.h"

using namespace tessarine;

namespace benchdata {

namespace {

// Adding, removing or reordering words changes all generated text for the same seed, so the
// archive's folder name has to change with it.
const char* const kWords[] = {"the",      "pricing", "roadmap", "we",     "should", "ship",
                              "customer", "next",    "quarter", "budget", "review", "team",
                              "decision", "I",       "think",   "maybe",  "launch", "design",
                              "hiring",   "numbers", "really",  "okay",   "follow", "up"};

}  // namespace

// Advances the caller's generator, so an added or removed call shifts all text drawn after it.
// Zero words give an empty string.
QString sentence(QRandomGenerator& rng, int words) {
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += u' ';
        s += QLatin1String(kWords[rng.bounded(int(std::size(kWords)))]);
    }
    return s;
}

// Uses a generator of its own, so the result depends only on the two arguments and disturbs no
// other sequence. With zero words the check below avoids indexing an empty string, and the result
// is a lone full stop.
QString sentence(int seed, int words) {
    QRandomGenerator rng(quint32(seed) + 1);
    QString s = sentence(rng, words);
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s + u'.';
}

namespace {

// An insights document of the size an hour's analysis gives (some 15 KB): filler-word instances,
// agenda and close sections, recommendations and dynamic blocks with quoted evidence.
QJsonObject generatedInsights(QRandomGenerator& rng) {
    // Each use draws new words. Braced lists are evaluated from left to right, so the draws inside
    // the objects below keep a fixed order.
    const auto text = [&](int words) { return QJsonValue(sentence(rng, words)); };
    QJsonArray instances;
    for (int i = 0; i < 60; ++i) {
        // Instances are 55 seconds apart, so the last falls at 59 * 55 = 3245 seconds, within the
        // hour that generatedMeeting gives as the duration.
        instances.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("um")},
                                     {QStringLiteral("timestamp"), i * 55.0},
                                     {QStringLiteral("context"), text(10)}});
    }
    QJsonArray recommendations;
    for (int i = 0; i < 5; ++i) {
        recommendations.append(
            QJsonObject{{QStringLiteral("title"), text(5)}, {QStringLiteral("body"), text(35)}});
    }
    QJsonArray dynamicBlocks;
    for (int i = 0; i < 6; ++i) {
        QJsonArray evidence;
        for (int e = 0; e < 3; ++e) {
            evidence.append(QJsonObject{{QStringLiteral("quote"), text(20)},
                                        {QStringLiteral("timestamp"), e * 300.0}});
        }
        dynamicBlocks.append(
            QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {QStringLiteral("title"), text(4)},
                        {QStringLiteral("assessment"), text(50)},
                        {QStringLiteral("evidence"), evidence}});
    }
    return QJsonObject{
        {QStringLiteral("meetingType"), QStringLiteral("one_on_one")},
        {QStringLiteral("meetingRole"), QStringLiteral("manager")},
        {QStringLiteral("fillerWords"), QJsonObject{{QStringLiteral("totalCount"), 60},
                                                    {QStringLiteral("countPerMinute"), 2.5},
                                                    {QStringLiteral("instances"), instances},
                                                    {QStringLiteral("assessment"), text(40)},
                                                    {QStringLiteral("comparisonNote"), text(20)}}},
        {QStringLiteral("agendaSetting"), QJsonObject{{QStringLiteral("assessment"), text(60)}}},
        {QStringLiteral("meetingClose"), QJsonObject{{QStringLiteral("assessment"), text(60)}}},
        {QStringLiteral("recommendations"), recommendations},
        {QStringLiteral("dynamicBlocks"), dynamicBlocks}};
}

}  // namespace

// Fills one meeting from the shared generator, statement by statement, so reordering the drawing
// lines changes the text. The ids are random and do not follow the seed. The index gives the
// title's number, the attendees and the date.
Meeting generatedMeeting(QRandomGenerator& rng, int index) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = LocalMeetingRepository::localUserID();
    m.title = QStringLiteral("Meeting %1 about %2").arg(index).arg(sentence(rng, 3));
    m.summary = sentence(rng, 300);
    m.notes = sentence(rng, 80);
    m.source = QLatin1String("mac-local");
    m.duration = 3600;
    // The remainders make attendees recur over the archive as in real use: meetings 0 and 40 share
    // the same Dana, meetings 0 and 25 the same sam address.
    m.attendees = QStringList{QStringLiteral("Dana Lee <dana%1@example.com>").arg(index % 40),
                              QStringLiteral("sam%1@example.com").arg(index % 25),
                              QStringLiteral("Priya %1").arg(index % 15)};
    m.speakerNames =
        QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("Dana Lee")}};
    QList<TranscriptSegment> segments;
    // Even segments are Me without a label, odd ones Them. Segment 3 runs from 18.0 to 23.5
    // seconds and is Speaker 1; segments 1 and 5 are Speaker 2 and Speaker 3, which have no entry
    // in speakerNames.
    for (int i = 0; i < kSegmentsPerMeeting; ++i) {
        const bool me = i % 2 == 0;
        segments.append(TranscriptSegment::make(
            me ? TranscriptSegment::Speaker::Me : TranscriptSegment::Speaker::Them,
            sentence(rng, 15), i * 6.0, i * 6.0 + 5.5, 0.9,
            me ? std::nullopt
               : std::optional<QString>(QStringLiteral("Speaker %1").arg(1 + i % 3))));
    }
    // Derived from the same segments and names that the meeting stores, so the plain and the timed
    // transcript agree; speakerNames must be set before this.
    m.transcript = TranscriptSegment::plainText(segments, m.speakerNames);
    m.timestampedTranscript = segments;
    m.insights = generatedInsights(rng);
    m.insightsStatus = InsightsStatus::Ready;
    // Meetings are ten hours apart: index 3 falls 30 hours after the start, on 2 January at 15:00
    // UTC. The cast keeps the product in 64 bits, since an int would overflow from index 59653.
    m.createdAt =
        QDateTime(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc()).addSecs(qint64(index) * 36000);
    m.updatedAt = m.createdAt;
    return m;
}

// User and system time of all threads of the process together, so work on pool threads counts and
// time spent waiting does not. A timeval of 1 s and 250000 µs gives 1250 ms.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Built on the first call and shared from then on. That first call also points the data root of
// the whole process at the archive.
Archive& Archive::shared() {
    static Archive archive;
    return archive;
}

// Reuses a finished archive or builds a new one, then adds up the file sizes in either case.
Archive::Archive() {
    // The name changes with the generated content, so an older archive is not reused.
    const QString root =
        QDir::tempPath() +
        QStringLiteral("/tessarine-bench-archive-v2-%1x%2").arg(kMeetings).arg(kSegmentsPerMeeting);
    Paths::setDataRootOverride(root);
    const QString marker = root + QStringLiteral("/complete");
    // The marker is written only after the last meeting is saved. A run that was interrupted
    // leaves none, so the next one clears the folder and starts again instead of measuring a
    // partial archive.
    if (!QFile::exists(marker)) {
        QDir(root).removeRecursively();
        // The fixed seed gives the same text on each rebuild, so runs on different machines read
        // comparable content.
        QRandomGenerator rng(42);
        for (int i = 0; i < kMeetings; ++i)
            LocalMeetingRepository::save(generatedMeeting(rng, i));
        // Only the existence of the file matters; opening it for writing creates it empty, and the
        // temporary closes it at once.
        QFile(marker).open(QIODevice::WriteOnly);
    }
    for (const QFileInfo& f :
         QDir(LocalMeetingRepository::directory()).entryInfoList(QDir::Files)) {
        bytes_ += f.size();
    }
}

// Makes each file look changed without altering its content, size, or access and modification
// times, so a cache that compares change times has to read it again.
void Archive::touchAll() const {
    for (const QFileInfo& f :
         QDir(LocalMeetingRepository::directory()).entryInfoList(QDir::Files)) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(f.absoluteFilePath());
        // A file that cannot be examined is passed over, since there are no times to write back.
        if (::stat(path.constData(), &st) != 0)
            continue;
        // Setting the times moves the change time to now, which is what tells a changed file.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, path.constData(), times, 0);
    }
}

// Creates the application on the first call and returns the same one afterwards, so a name given
// later has no effect. It is never deleted, which avoids tearing it down among other static
// objects at exit.
QGuiApplication& offscreenApplication(const char* name) {
    static QGuiApplication* app = [name] {
        static int argc = 1;
        // The application keeps pointers to its arguments, so the copied name and the array must
        // live as long as it does.
        static QByteArray program(name);
        static char* argv[] = {program.data(), nullptr};
        // The platform is chosen while QGuiApplication is constructed, so the variable has to be
        // set before that. A value already in the environment wins, which lets a run use a real
        // display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            qputenv("QT_QUICK_BACKEND", "software");
        auto* a = new QGuiApplication(argc, argv);
        tessarine::design::useControlsStyle();
        // Limits the global pool to two threads whatever the machine has, in line with benchmarks
        // that hold themselves to two cores.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        return a;
    }();
    return *app;
}

}  // namespace benchdata
