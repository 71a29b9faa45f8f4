// The chapter-analysis decoders (MeetingAnalysisDecoders.h) over simdjson's parsed documents,
// and the entry point that takes JSON text.

#include <QJsonObject>

#include "foundation/SimdJsonView.h"
#include "shared/MeetingAnalysis.h"
#include "shared/MeetingAnalysisDecoders.h"

namespace tessarine {

template MeetingAnalysis MeetingAnalysis::decode(const decoding::SimdJsonView&);
template std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const decoding::SimdJsonView&, const char*, const std::optional<QString>&);

MeetingAnalysis MeetingAnalysis::fromJsonText(const QByteArray& text) {
    return decoding::decodeJsonText(
        text, [](const decoding::SimdJsonView& root) { return decode(root); },
        [](const QJsonObject& object) { return fromJson(object); });
}

}  // namespace tessarine
