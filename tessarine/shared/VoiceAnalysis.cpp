/*
 * Turns moments and verdicts into JSON and back, and works out which stretch of a recording to cut
 * for a moment. Reading goes through the strict readers, whose DecodingError passes straight out
 * of VoiceMoment::fromJson but becomes an empty optional in VoiceAnalysisResponse::fromJson. The
 * two helpers in the unnamed namespace each decode one list entry and let errors rise, so one bad
 * entry costs the whole verdict. Readers and writers spell the same keys separately, so a key
 * changed on one side must change on the other.
 */
#include "shared/VoiceAnalysis.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

#include "foundation/StrictJson.h"
#include "shared/Meeting.h"

namespace tessarine {
namespace {

namespace strict = json::strict;

VoiceDimension dimension(const QJsonObject& o) {
    VoiceDimension d;
    d.name = strict::requiredText(o, u"name");
    // A text that names no known assessment becomes Mixed, while a missing assessment throws, so a
    // new value from the backend does not cost the user the whole verdict.
    d.assessment = fromString<DynamicInsightAssessment>(strict::requiredText(o, u"assessment"))
                       .value_or(DynamicInsightAssessment::Mixed);
    d.score = strict::integer(o, u"score");
    d.summary = strict::requiredText(o, u"summary");
    return d;
}

// Nothing is required here, unlike in dimension: an empty object gives empty texts, start 0 and no
// score.
VoiceMomentFeedback moment(const QJsonObject& o) {
    VoiceMomentFeedback m;
    m.id = strict::text(o, u"id").value_or(QString());
    m.title = strict::text(o, u"title").value_or(QString());
    m.startTime = strict::number(o, u"startTime").value_or(0);
    m.transcriptExcerpt = strict::text(o, u"transcriptExcerpt").value_or(QString());
    m.rationale = strict::text(o, u"rationale").value_or(QString());
    m.observation = strict::text(o, u"observation").value_or(QString());
    m.suggestion = strict::text(o, u"suggestion").value_or(QString());
    m.score = strict::integer(o, u"score");
    return m;
}

}  // namespace

std::pair<double, double> VoiceMoment::clipRange() const {
    // A comparison with NaN is false, so a NaN start takes the 0.0 branch together with the
    // negative ones.
    const double start = startTime >= 0 ? startTime : 0.0;
    // NaN is passed on as it is for the next test to catch. Otherwise the length is capped: 12 to
    // 60 becomes 12 to 42, and -3 to 40 becomes 0 to 30, since the cap counts from the raised
    // start.
    double end = std::isnan(endTime)
                     ? endTime
                     : std::min(endTime, start + VoiceAnalysisLimits::maxClipSeconds);
    // The negated form matters: start > end would be false for a NaN end and let it through.
    if (!(start <= end))
        end = start;
    return {start, end};
}

VoiceMoment VoiceMoment::fromJson(const QJsonValue& value) {
    const QJsonObject o = strict::asObject(value, u"moment");
    VoiceMoment m;
    m.id = strict::requiredText(o, u"id");
    m.startTime = strict::requiredNumber(o, u"startTime");
    m.endTime = strict::requiredNumber(o, u"endTime");
    m.title = strict::requiredText(o, u"title");
    m.rationale = strict::requiredText(o, u"rationale");
    m.transcriptExcerpt = strict::requiredText(o, u"transcriptExcerpt");
    return m;
}

QJsonObject VoiceMoment::toJson() const {
    return {{u"id"_qs, id},
            {u"startTime"_qs, startTime},
            {u"endTime"_qs, endTime},
            {u"title"_qs, title},
            {u"rationale"_qs, rationale},
            {u"transcriptExcerpt"_qs, transcriptExcerpt}};
}

std::optional<VoiceAnalysisResponse> VoiceAnalysisResponse::fromJson(const QJsonObject& o) {
    try {
        VoiceAnalysisResponse r;
        // Once read, a missing overall score cannot be told from a real 0, and toJson writes it as
        // 0.
        r.overallScore = strict::integer(o, u"overallScore").value_or(0);
        r.overallAssessment = strict::text(o, u"overallAssessment").value_or(QString());
        r.momentsSummary = strict::text(o, u"momentsSummary").value_or(QString());
        r.strengths = strict::textList(o, u"strengths").value_or(QStringList());
        r.areasForImprovement = strict::textList(o, u"areasForImprovement").value_or(QStringList());
        r.dimensions = strict::objectList(o, u"dimensions", dimension);
        r.moments = strict::objectList(o, u"moments", moment);
        return r;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

QJsonObject VoiceAnalysisResponse::toJson() const {
    QJsonArray dims;
    for (const auto& d : dimensions) {
        QJsonObject o{{u"name"_qs, d.name},
                      {u"assessment"_qs, toString(d.assessment)},
                      {u"summary"_qs, d.summary}};
        // The key is left out when there is no score, so reading the result back gives an empty
        // score again and not 0.
        if (d.score)
            o.insert(u"score"_qs, *d.score);
        dims.append(o);
    }
    QJsonArray ms;
    for (const auto& m : moments) {
        QJsonObject o{{u"id"_qs, m.id},
                      {u"title"_qs, m.title},
                      {u"startTime"_qs, m.startTime},
                      {u"transcriptExcerpt"_qs, m.transcriptExcerpt},
                      {u"rationale"_qs, m.rationale},
                      {u"observation"_qs, m.observation},
                      {u"suggestion"_qs, m.suggestion}};
        if (m.score)
            o.insert(u"score"_qs, *m.score);
        ms.append(o);
    }
    return {{u"overallScore"_qs, overallScore},
            {u"overallAssessment"_qs, overallAssessment},
            {u"momentsSummary"_qs, momentsSummary},
            {u"strengths"_qs, QJsonArray::fromStringList(strengths)},
            {u"areasForImprovement"_qs, QJsonArray::fromStringList(areasForImprovement)},
            {u"dimensions"_qs, dims},
            {u"moments"_qs, ms}};
}

std::optional<VoiceAnalysisResponse> VoiceAnalysisResponse::of(const Meeting& meeting) {
    if (!meeting.voiceAnalysis)
        return std::nullopt;
    return fromJson(*meeting.voiceAnalysis);
}

}  // namespace tessarine
