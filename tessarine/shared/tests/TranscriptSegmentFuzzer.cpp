// libFuzzer target for transcript segments: any bytes as the JSON of a segment list, each element
// read on its own the way a meeting's transcript is read. Nothing may crash, and every segment
// read must survive its own encoding.

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/Error.h"
#include "shared/TranscriptSegment.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QJsonArray list = document.isArray() ? document.array() : QJsonArray{document.object()};
    for (const QJsonValue& value : list) {
        TranscriptSegment segment;
        try {
            segment = TranscriptSegment::fromJson(value);
        } catch (const DecodingError&) {
            continue;
        }
        try {
            if (TranscriptSegment::fromJson(segment.toJson()) != segment) {
                std::fprintf(stderr,
                             "transcript segment fuzzer: the encoding reads back differently\n");
                std::abort();
            }
        } catch (const DecodingError& e) {
            std::fprintf(stderr, "transcript segment fuzzer: the encoding is refused: %s\n",
                         qPrintable(e.description()));
            std::abort();
        }
        (void)segment.displayName(QStringLiteral("You"), std::nullopt);
    }
    return 0;
}
