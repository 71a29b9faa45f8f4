/*
 * Reads and writes a call's analysis as JSON. fromJson takes the document member by member through
 * small helpers that throw on a missing or mistyped member, so a caller gets a whole analysis or
 * none; textList is milder and lets a missing list through as empty. toJson writes the same keys
 * back, so a key changed in one must change in the other.
 */
#include "practice/RoleplayAnalysis.h"

#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/Json.h"
#include "foundation/JsonView.h"

namespace tessarine {

namespace {

using decoding::QtJsonView;

// An integer, else a number rounded half away from zero; anything else fails.
qint64 score(const QtJsonView& o, const char* key) {
    const QtJsonView v = o.member(key);
    if (v.isNumber()) {
        // The exact integer comes first because a double cannot hold every large qint64. 72 is
        // returned as it is and 72.5 becomes 73; a number that roundedInteger cannot turn into an
        // integer falls through to the failure.
        if (auto exact = v.exactInteger())
            return *exact;
        if (auto rounded = json::roundedInteger(v.number()))
            return *rounded;
    }
    decoding::failType(key, "a number", v);
}

QStringList textList(const QtJsonView& o, const char* key) {
    const QtJsonView v = o.member(key);
    // A missing list reads as empty, and toJson then writes it as an empty array, so the
    // difference is lost after one round trip.
    if (decoding::isMissing(v))
        return {};
    const auto list = decoding::textList(v);
    if (!list)
        decoding::failType(key, "a list of texts", v);
    return *list;
}

QtJsonView requiredObject(const QtJsonView& o, const char* key) {
    const QtJsonView v = o.member(key);
    if (!v.isObject())
        decoding::failType(key, "an object", v);
    return v;
}

}  // namespace

QString ConfidenceMoment::identity() const {
    char buffer[64];
    // Shortest text that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        // For 12, precision 1 gives "1e+01", which reads back as 10, so the loop goes on to
        // precision 2 and "12". Seventeen digits are enough for any finite double; NaN never
        // equals itself, so it runs the loop to its end.
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, timestamp);
        if (std::strtod(buffer, nullptr) == timestamp)
            break;
    }
    QString text = QString::fromLatin1(buffer);
    // Whole numbers gain a fraction, so 12 becomes "12.0"; 10 already matched as "1e+01" and keeps
    // its exponent. The n and i checks leave "nan" and "inf" alone.
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') &&
        !text.contains(u'i'))
        text += QStringLiteral(".0");
    return text + u'-' + type;
}

RoleplayAnalysis RoleplayAnalysis::fromJson(const QJsonValue& value) {
    const QtJsonView o(value);
    decoding::requireObject(o, "analysis");
    RoleplayAnalysis a;
    a.overallScore = score(o, "overallScore");
    a.overallAssessment = decoding::requiredText(o, "overallAssessment");
    a.strengths = textList(o, "strengths");
    a.areasForImprovement = textList(o, "areasForImprovement");
    // These aggregates are filled by position, so the reads must follow the field order in the
    // header: two texts swapped would still compile.
    a.recommendations = decoding::strictObjectList(o, "recommendations", [](const QtJsonView& r) {
        return RoleplayRecommendation{decoding::requiredText(r, "title"),
                                      decoding::requiredText(r, "body"), score(r, "priority")};
    });
    const QtJsonView p = requiredObject(o, "promptAlignment");
    a.promptAlignment = PromptAlignment{score(p, "score"), decoding::requiredText(p, "summary"),
                                        textList(p, "missedPoints"), textList(p, "strongPoints")};
    const QtJsonView c = requiredObject(o, "confidenceAnalysis");
    a.confidenceAnalysis.score = score(c, "score");
    a.confidenceAnalysis.summary = decoding::requiredText(c, "summary");
    a.confidenceAnalysis.moments =
        decoding::strictObjectList(c, "moments", [](const QtJsonView& m) {
            return ConfidenceMoment{decoding::requiredNumber(m, "timestamp"),
                                    decoding::requiredText(m, "text"),
                                    decoding::requiredText(m, "type")};
        });
    return a;
}

QJsonObject RoleplayAnalysis::toJson() const {
    QJsonArray recs;
    for (const auto& r : recommendations)
        recs.append(QJsonObject{{"title", r.title}, {"body", r.body}, {"priority", r.priority}});
    QJsonArray moments;
    for (const auto& m : confidenceAnalysis.moments)
        moments.append(QJsonObject{{"timestamp", m.timestamp}, {"text", m.text}, {"type", m.type}});
    return QJsonObject{
        {"overallScore", overallScore},
        {"overallAssessment", overallAssessment},
        {"strengths", QJsonArray::fromStringList(strengths)},
        {"areasForImprovement", QJsonArray::fromStringList(areasForImprovement)},
        {"recommendations", recs},
        {"promptAlignment",
         QJsonObject{{"score", promptAlignment.score},
                     {"summary", promptAlignment.summary},
                     {"missedPoints", QJsonArray::fromStringList(promptAlignment.missedPoints)},
                     {"strongPoints", QJsonArray::fromStringList(promptAlignment.strongPoints)}}},
        {"confidenceAnalysis", QJsonObject{{"score", confidenceAnalysis.score},
                                           {"summary", confidenceAnalysis.summary},
                                           {"moments", moments}}},
    };
}

}  // namespace tessarine
