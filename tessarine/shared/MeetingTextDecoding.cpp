// Reading meetings from JSON text with simdjson: the local archive is decoded whole on every
// request of the archive server, and Qt's parser is an order of magnitude slower on it.

#include "foundation/SimdJsonView.h"
#include "shared/Meeting.h"
#include "shared/MeetingDecoder.h"

namespace tessarine {

qsizetype Meeting::jsonTextPadding() {
    return simdjson::SIMDJSON_PADDING;
}

Meeting Meeting::fromJsonText(const QByteArray& text, MeetingDateStyle dates,
                              const MeetingDecodeOptions& options) {
    return decoding::decodeMeeting(decoding::parseJsonText(text), dates, options);
}

}  // namespace tessarine
