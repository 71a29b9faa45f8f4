// Reading meetings from JSON text with simdjson: the local archive is decoded whole on every
// request of the archive server, and Qt's parser is an order of magnitude slower on it.

#include <QJsonDocument>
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
    try {
        return decoding::decodeMeeting(decoding::parseJsonText(text), dates, options);
    } catch (const decoding::UnpairedSurrogateError&) {
        // A title with half a surrogate pair, written by Qt as its escape, is still this
        // meeting's record.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw;
        return fromJson(document.object(), dates, options);
    }
}

}  // namespace tessarine
