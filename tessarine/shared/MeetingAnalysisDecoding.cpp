// The chapter-analysis decoders (MeetingAnalysisDecoders.h) over Qt's JSON values, and the
// entry points that take Qt's values.

#include "foundation/JsonView.h"
#include "shared/MeetingAnalysis.h"
#include "shared/MeetingAnalysisDecoders.h"

namespace tessarine {

using namespace analysis_decoding;

// Each entry point wraps its Qt value in a QtJsonView and hands it to the shared templates, so no
// reading rule is repeated here. The explicit instantiations emit those templates for this view,
// letting other sources link to them without seeing their definitions.
template MeetingAnalysis MeetingAnalysis::decode(const decoding::QtJsonView&);
template std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const decoding::QtJsonView&, const char*, const std::optional<QString>&);

MeetingAnalysis::VoiceAnalysis MeetingAnalysis::VoiceAnalysis::fromJson(const QJsonValue& value) {
    return decodeVoice(decoding::QtJsonView(value));
}

MeetingAnalysis MeetingAnalysis::fromJson(const QJsonValue& value) {
    return decodeDocument(decoding::QtJsonView(value));
}

std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const QJsonObject& object, const char* key, const std::optional<QString>& meetingId) {
    // The view argument selects the template overload; passing `object` itself would call this
    // function again without end.
    return decodeIfPresent(decoding::QtJsonView(object), key, meetingId);
}

MeetingAnalysis::PracticeScenario MeetingAnalysis::PracticeScenario::fromJson(
    const QJsonValue& value) {
    return decodeScenario(decoding::QtJsonView(value));
}

const MeetingAnalysis& MeetingAnalysis::empty() {
    // Decoding an object with no keys gives the same defaults as a document whose members are all
    // absent. It runs once, on the first call, and every caller shares the result.
    static const MeetingAnalysis document = decodeDocument(decoding::QtJsonView(QJsonObject()));
    return document;
}

}  // namespace tessarine
