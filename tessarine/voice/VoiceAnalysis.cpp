/*
 * Converts the backend's JSON verdict into typed structs and back. The keyed readers look up one
 * key, substitute a default when it has no value and throw Invalid on a wrong type, so the parsing
 * code reads straight through without checking results. fromJson catches that exception and turns
 * it into an empty optional, so a caller gets a whole response or none, not a partly filled one.
 * of applies fromJson to the document held by a meeting, and toJson writes the same keys back.
 */
#include "voice/VoiceAnalysis.h"

#include <QJsonArray>

#include <cmath>

#include "foundation/Json.h"
#include "meetings/Meeting.h"

namespace tessarine {
namespace {

// Why a document fails; caught once at the top.
struct Invalid {};

bool absent(const QJsonObject& o, QStringView key) {
    return json::presence(o, key) != json::Presence::Present;
}

// With `required` set, a missing value throws as well. Otherwise it reads as an empty string, so
// the result does not tell a missing text from an empty one.
QString text(const QJsonObject& o, QStringView key, bool required = false) {
    if (absent(o, key)) {
        if (required) throw Invalid{};
        return {};
    }
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw Invalid{};
    return v.toString();
}

std::optional<qint64> wholeNumber(const QJsonObject& o, QStringView key) {
    if (absent(o, key)) return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) throw Invalid{};
    // JSON numbers arrive as doubles: 72.0 passes as 72, while 72.5 has no exact integer and fails
    // the document.
    const auto whole = json::exactInteger(v.toDouble());
    if (!whole) throw Invalid{};
    return whole;
}

double number(const QJsonObject& o, QStringView key) {
    if (absent(o, key)) return 0;
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) throw Invalid{};
    return v.toDouble();
}

QJsonArray list(const QJsonObject& o, QStringView key) {
    if (absent(o, key)) return {};
    const QJsonValue v = o.value(key);
    if (!v.isArray()) throw Invalid{};
    return v.toArray();
}

QJsonObject element(const QJsonValue& v) {
    if (!v.isObject()) throw Invalid{};
    return v.toObject();
}

QStringList texts(const QJsonObject& o, QStringView key) {
    QStringList out;
    for (const QJsonValue& v : list(o, key)) {
        if (!v.isString()) throw Invalid{};
        out << v.toString();
    }
    return out;
}

VoiceDimension dimension(const QJsonObject& o) {
    VoiceDimension d;
    d.name = text(o, u"name", true);
    const QString assessment = text(o, u"assessment", true);
    // A label that fromString does not know becomes Mixed instead of failing the document. A
    // missing label has already thrown on the line above.
    d.assessment = fromString<DynamicInsightAssessment>(assessment).value_or(DynamicInsightAssessment::Mixed);
    d.score = wholeNumber(o, u"score");
    d.summary = text(o, u"summary", true);
    return d;
}

VoiceMomentFeedback moment(const QJsonObject& o) {
    VoiceMomentFeedback m;
    m.id = text(o, u"id");
    m.title = text(o, u"title");
    m.startTime = number(o, u"startTime");
    m.transcriptExcerpt = text(o, u"transcriptExcerpt");
    m.rationale = text(o, u"rationale");
    m.observation = text(o, u"observation");
    m.suggestion = text(o, u"suggestion");
    m.score = wholeNumber(o, u"score");
    return m;
}

}  // namespace

std::optional<VoiceAnalysisResponse> VoiceAnalysisResponse::fromJson(const QJsonObject& o) {
    try {
        VoiceAnalysisResponse r;
        // The scores of dimensions and moments stay empty when absent, but a missing overall score
        // becomes 0 and cannot be told from a real 0.
        r.overallScore = wholeNumber(o, u"overallScore").value_or(0);
        r.overallAssessment = text(o, u"overallAssessment");
        r.momentsSummary = text(o, u"momentsSummary");
        r.strengths = texts(o, u"strengths");
        r.areasForImprovement = texts(o, u"areasForImprovement");
        // One bad element throws out of the loop and discards everything already collected in r.
        for (const QJsonValue& v : list(o, u"dimensions")) r.dimensions << dimension(element(v));
        for (const QJsonValue& v : list(o, u"moments")) r.moments << moment(element(v));
        return r;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

QJsonObject VoiceAnalysisResponse::toJson() const {
    QJsonArray dims;
    for (const auto& d : dimensions) {
        QJsonObject o{{u"name"_qs, d.name}, {u"assessment"_qs, toString(d.assessment)}, {u"summary"_qs, d.summary}};
        // An empty score leaves the key out rather than writing a number, and fromJson reads the
        // missing key back as empty.
        if (d.score) o.insert(u"score"_qs, *d.score);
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
        if (m.score) o.insert(u"score"_qs, *m.score);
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
    if (!meeting.voiceAnalysis) return std::nullopt;
    return fromJson(*meeting.voiceAnalysis);
}

}  // namespace tessarine
