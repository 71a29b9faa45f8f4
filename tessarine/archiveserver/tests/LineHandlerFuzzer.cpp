// libFuzzer target for the archive server's line handler: any bytes as one input line, over a
// small archive, so the tools' argument reading is reached too. The reply must always be one
// line of JSON.

#include <QJsonDocument>
#include <QTimeZone>

#include <cstdint>
#include <cstdlib>

#include "FuzzCheck.h"
#include "archiveserver/MCPServer.h"
#include "foundation/Paths.h"
#include "meetings/LocalMeetingRepository.h"

using namespace tessarine;

namespace {

// Three meetings go into a scratch data root, dated 3, 2 and 1 August 2026. The root is set before
// the first save, which is given no path of its own.
void writeArchive() {
    Paths::setDataRootOverride(fuzz::scratchDir().path());
    const QDateTime when(QDate(2026, 8, 3), QTime(12, 0), QTimeZone::utc());
    for (int i = 0; i < 3; ++i) {
        Meeting m;
        // Fixed ids let a stored input keep naming the same meeting from run to run. The digit i +
        // 1 completes a group of twelve, so a two-digit value would no longer form a UUID.
        m.id = QUuid(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(i + 1));
        m.title = QStringLiteral("Meeting %1 about pricing").arg(i);
        m.summary = QStringLiteral("A summary that mentions pricing and Dana.");
        m.source = QStringLiteral("mac-local");
        m.attendees =
            QStringList{QStringLiteral("Dana Lee <dana@example.com>"), QStringLiteral("Omar")};
        m.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Dana Lee")}};
        m.timestampedTranscript = QList<TranscriptSegment>{
            TranscriptSegment::make(TranscriptSegment::Speaker::Me, QStringLiteral("pricing first"),
                                    0, 4, std::nullopt, std::nullopt),
            TranscriptSegment::make(TranscriptSegment::Speaker::Them,
                                    QStringLiteral("then pricing"), 4, 9, std::nullopt,
                                    QStringLiteral("S1"))};
        m.duration = 600;
        m.createdAt = m.updatedAt = when.addDays(-i);
        LocalMeetingRepository::save(m);
    }
}

}  // namespace

// libFuzzer calls this once before the first input, so the inputs share one archive.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeArchive();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view copies nothing, and the bytes end at size with no terminating zero.
    const auto reply = MCPServer::handleMessage(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    // No reply is a valid outcome. Text that fails to parse gives a null document, for which
    // isObject() is false, and the abort makes libFuzzer report the input.
    if (reply && (reply->contains('\n') || !QJsonDocument::fromJson(*reply).isObject()))
        std::abort();
    return 0;
}
