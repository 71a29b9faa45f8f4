// The chapter-analysis decoders (MeetingAnalysisDecoders.h) over simdjson's parsed documents,
// and the entry point that takes JSON text.

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/SimdJsonView.h"
#include "shared/MeetingAnalysis.h"
#include "shared/MeetingAnalysisDecoders.h"

namespace tessarine {

template MeetingAnalysis MeetingAnalysis::decode(const decoding::SimdJsonView&);
template std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const decoding::SimdJsonView&, const char*, const std::optional<QString>&);

MeetingAnalysis MeetingAnalysis::fromJsonText(const QByteArray& text) {
    try {
        return decode(decoding::parseJsonText(text));
    } catch (const decoding::UnpairedSurrogateError&) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw;
        return fromJson(document.object());
    }
}

}  // namespace tessarine
