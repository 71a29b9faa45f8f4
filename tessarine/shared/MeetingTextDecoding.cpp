// Reading meetings from JSON text with simdjson: the local archive is decoded whole on every
// request of the archive server, and Qt's parser is an order of magnitude slower on it.

#include <QJsonObject>

#include "foundation/SimdJsonView.h"
#include "shared/Meeting.h"
#include "shared/MeetingDecoder.h"

namespace tessarine {

qsizetype Meeting::jsonTextPadding() {
    return simdjson::SIMDJSON_PADDING;
}

Meeting Meeting::fromJsonText(const QByteArray& text, MeetingDateStyle dates,
                              const MeetingDecodeOptions& options) {
    // A title with half a surrogate pair, written by Qt as its escape, is still this meeting's
    // record.
    return decoding::decodeJsonText(
        text,
        [&](const decoding::SimdJsonView& root) {
            return decoding::decodeMeeting(root, dates, options);
        },
        [&](const QJsonObject& object) { return fromJson(object, dates, options); });
}

}  // namespace tessarine
