/*
 * Turns a meeting's stored insights JSON into typed values and back, and works out which cards the
 * page shows. MeetingInsights::of hands the stored object to MeetingInsightsResponse::fromJson,
 * which gives each section to a decode function through a Reader. A nested object gets a Reader of
 * its own with a longer key path, and a DecodingError thrown at any depth ends the whole decode.
 * The encoders write the same keys the decoders read, so the two sides have to change together.
 * Both directions take their enumeration strings from one table per enumeration, which is built on
 * first use and only read after that.
 */
#include "shared/MeetingInsights.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Json.h"
#include "shared/Meeting.h"

namespace tessarine {

// --- enumerations -----------------------------------------------------------------------------

namespace {

// One row of an enumeration's table. The two views own nothing; they point at u"" literals, which
// live as long as the program, so rows and views can be passed around freely.
template <typename E>
struct Entry {
    E value;
    QStringView raw;
    QStringView label;
};

// Declared without a general body: an enumeration works here only once TESSARINE_TABLE has given
// it a specialization, and using one without a table fails the build.
template <typename E>
const std::vector<Entry<E>>& table();

// The rows are passed as variable arguments because the preprocessor splits them at the commas
// inside their braces; __VA_ARGS__ puts them back together unchanged. The function-local static is
// built once, on the first call, and that initialization is thread-safe.
#define TESSARINE_TABLE(E, ...)                                  \
    template <>                                                  \
    const std::vector<Entry<E>>& table<E>() {                    \
        static const std::vector<Entry<E>> entries{__VA_ARGS__}; \
        return entries;                                          \
    }

// The raw strings are the stored JSON form, so changing one makes documents written earlier fail
// to decode. Labels are display text and free to change; the enumerations with empty labels have
// no label() overload.
TESSARINE_TABLE(FillerWordAssessment, {FillerWordAssessment::Low, u"low", u"Low"},
                {FillerWordAssessment::Moderate, u"moderate", u"Moderate"},
                {FillerWordAssessment::High, u"high", u"High"},
                {FillerWordAssessment::Excessive, u"excessive", u"Excessive"})
TESSARINE_TABLE(AgendaClarity, {AgendaClarity::Clear, u"clear", u"Clear"},
                {AgendaClarity::Implicit, u"implicit", u"Implicit"},
                {AgendaClarity::None, u"none", u"None"})
TESSARINE_TABLE(AgendaAssessment, {AgendaAssessment::Strong, u"strong", u"Strong"},
                {AgendaAssessment::Present, u"present", u"Present"},
                {AgendaAssessment::Weak, u"weak", u"Weak"},
                {AgendaAssessment::Missing, u"missing", u"Missing"})
TESSARINE_TABLE(CloseAssessment, {CloseAssessment::Strong, u"strong", u"Strong"},
                {CloseAssessment::Adequate, u"adequate", u"Adequate"},
                {CloseAssessment::Weak, u"weak", u"Weak"},
                {CloseAssessment::Abrupt, u"abrupt", u"Abrupt"})
TESSARINE_TABLE(RecommendationType, {RecommendationType::Tip, u"tip", u""},
                {RecommendationType::Pattern, u"pattern", u""},
                {RecommendationType::Progress, u"progress", u""},
                {RecommendationType::Affirmation, u"affirmation", u""},
                {RecommendationType::GoalCheck, u"goalCheck", u""},
                {RecommendationType::Insight, u"insight", u""})
TESSARINE_TABLE(RecommendationStyle, {RecommendationStyle::Positive, u"positive", u""},
                {RecommendationStyle::Growth, u"growth", u""},
                {RecommendationStyle::Neutral, u"neutral", u""},
                {RecommendationStyle::Warning, u"warning", u""})
TESSARINE_TABLE(RecommendationActionType, {RecommendationActionType::Play, u"play", u""},
                {RecommendationActionType::None, u"none", u""})
TESSARINE_TABLE(DynamicInsightAssessment, {DynamicInsightAssessment::Strong, u"strong", u"Strong"},
                {DynamicInsightAssessment::Solid, u"solid", u"Solid"},
                {DynamicInsightAssessment::Mixed, u"mixed", u"Mixed"},
                {DynamicInsightAssessment::NeedsWork, u"needs_work", u"Needs Work"},
                {DynamicInsightAssessment::NotApplicable, u"not_applicable", u"N/A"})
#undef TESSARINE_TABLE

template <typename E>
const Entry<E>& entry(E value) {
    const auto& entries = table<E>();
    // The result is dereferenced without a comparison to end(), so every enumerator must have a
    // row in its table. Add the row together with the enumerator.
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const Entry<E>& e) { return e.value == value; });
}

}  // namespace

// The header only declares this template. Its body is here because it needs the tables, so other
// source files depend on the explicit instantiations made by TESSARINE_ENUM_TEXT.
template <typename E>
std::optional<E> fromString(QStringView raw) {
    for (const Entry<E>& e : table<E>()) {
        if (e.raw == raw)
            return e.value;
    }
    return std::nullopt;
}

// Gives one enumeration its toString and instantiates fromString for it. A new enumeration needs a
// line here as well as a table, or callers in other source files will not link.
#define TESSARINE_ENUM_TEXT(E)              \
    QString toString(E value) {             \
        return entry(value).raw.toString(); \
    }                                       \
    template std::optional<E> fromString<E>(QStringView raw);
TESSARINE_ENUM_TEXT(FillerWordAssessment)
TESSARINE_ENUM_TEXT(AgendaClarity)
TESSARINE_ENUM_TEXT(AgendaAssessment)
TESSARINE_ENUM_TEXT(CloseAssessment)
TESSARINE_ENUM_TEXT(RecommendationType)
TESSARINE_ENUM_TEXT(RecommendationStyle)
TESSARINE_ENUM_TEXT(RecommendationActionType)
TESSARINE_ENUM_TEXT(DynamicInsightAssessment)
#undef TESSARINE_ENUM_TEXT

QString label(FillerWordAssessment value) {
    return entry(value).label.toString();
}
QString label(AgendaAssessment value) {
    return entry(value).label.toString();
}
QString label(CloseAssessment value) {
    return entry(value).label.toString();
}
// The label differs from the raw string: NeedsWork gives "Needs Work" here and "needs_work" from
// toString, so a label must never be written into the document.
QString label(DynamicInsightAssessment value) {
    return entry(value).label.toString();
}

// Built from content alone: 75.9 with quote "Hello" and takeaway "Slow down" gives "75-Hello-Slow
// down". Two pieces of evidence with the same quote and takeaway within the same second, such as
// 12.1 and 12.9, share one id.
QString DynamicInsightEvidence::id() const {
    // Timestamps come from within a recording; anything else is still given an identity.
    const double whole = std::trunc(timestamp);
    // Converting a double outside the qint64 range is undefined behaviour, and 9.2e18 lies just
    // below the limit of about 9.223e18. NaN, the infinities and larger values are therefore
    // formatted as doubles. A timestamp of -0.5 truncates to zero and gives "0".
    const QString seconds = std::isfinite(whole) && std::fabs(whole) < 9.2e18
                                ? QString::number(qint64(whole))
                                : QString::number(timestamp);
    return seconds + u'-' + quote + u'-' + takeaway;
}

// --- decoding ----------------------------------------------------------------------------------

namespace {

// Reads one JSON object strictly, naming the full key path in every failure.
class Reader {
public:
    // Keeps a reference to the object, so the object must outlive the Reader. The path is empty
    // for the document root and otherwise names the place of this object in the document.
    Reader(const QJsonObject& object, QString path) : o_(object), path_(std::move(path)) {}

    // The required reads all go through need(), each with its own type test and the words that
    // complete the error message.
    QString string(QStringView key) const {
        return need(key, &QJsonValue::isString, "a string").toString();
    }
    bool boolean(QStringView key) const {
        return need(key, &QJsonValue::isBool, "true or false").toBool();
    }
    double number(QStringView key) const {
        return need(key, &QJsonValue::isDouble, "a number").toDouble();
    }
    // The check has two steps: need() rejects anything that is not a number, then asInteger()
    // rejects numbers with a fraction, both with the same wording.
    qint64 integer(QStringView key) const {
        return asInteger(key, need(key, &QJsonValue::isDouble, "an integer"));
    }
    QJsonArray array(QStringView key) const {
        return need(key, &QJsonValue::isArray, "an array").toArray();
    }
    template <typename E>
    E enumeration(QStringView key) const {
        // A value that is not a string fails here as "a string"; a string outside the table fails
        // below as "a known value".
        const QString raw = string(key);
        if (auto value = fromString<E>(raw))
            return *value;
        fail(key, "a known value");
    }

    // Missing or null: nothing. Present: the same rules as the required reads.
    bool has(QStringView key) const {
        const QJsonValue v = o_.value(key);
        return !v.isUndefined() && !v.isNull();
    }
    // With "icon" missing or null this gives nothing, but "icon": 5 still throws, since a present
    // value goes through string(). The other optional reads work the same way.
    std::optional<QString> optionalString(QStringView key) const {
        return has(key) ? std::optional(string(key)) : std::nullopt;
    }
    std::optional<double> optionalNumber(QStringView key) const {
        return has(key) ? std::optional(number(key)) : std::nullopt;
    }
    std::optional<qint64> optionalInteger(QStringView key) const {
        return has(key) ? std::optional(integer(key)) : std::nullopt;
    }
    std::optional<QJsonArray> optionalArray(QStringView key) const {
        return has(key) ? std::optional(array(key)) : std::nullopt;
    }
    // T has to be named by the caller, because it appears only in the return type; the decoder's
    // type is deduced.
    template <typename T, typename Decode>
    std::optional<T> optionalObject(QStringView key, Decode decode) const {
        if (!has(key))
            return std::nullopt;
        // The object from toObject() is a temporary that lives until this full expression ends,
        // which covers the decode call. A decoder must therefore return values and never keep the
        // Reader or a reference to its object.
        return decode(Reader(need(key, &QJsonValue::isObject, "an object").toObject(), child(key)));
    }
    // Every element must decode; none is skipped.
    template <typename T, typename Decode>
    QList<T> list(const QJsonArray& array, QStringView key, Decode decode) const {
        // The caller reads the array first, so required and optional arrays share this loop; the
        // key serves only to build the path. Elements keep their document order, and an empty
        // array gives an empty list.
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The index becomes part of the path: evidence inside the third dynamic block is named
            // "dynamicBlocks[2].evidence[0]", and a key below it is appended after a dot.
            const QString at = child(key) + u'[' + QString::number(i) + u']';
            if (!array[i].isObject())
                throw DecodingError(at + QStringLiteral(": not an object"));
            out.append(decode(Reader(array[i].toObject(), at)));
        }
        return out;
    }

    const QJsonObject& object() const { return o_; }

private:
    // At the root "meetingClose" stays as it is; in the Reader for that object, "closeMoment"
    // becomes "meetingClose.closeMoment".
    QString child(QStringView key) const {
        return path_.isEmpty() ? key.toString() : path_ + u'.' + key.toString();
    }

    // The wanted text finishes the sentence, as in: insights: "meetingClose.closeMoment.text" is
    // not a string. Being noreturn lets enumeration() and asInteger() end with this call instead
    // of a return value.
    [[noreturn]] void fail(QStringView key, const char* wanted) const {
        throw DecodingError(QStringLiteral("insights: \"") + child(key) +
                            QStringLiteral("\" is not ") + QString::fromLatin1(wanted));
    }
    // A missing key reads as an undefined value, which passes none of the type tests used here, so
    // missing, null and wrongly typed keys all fail with the same message.
    QJsonValue need(QStringView key, bool (QJsonValue::*is)() const, const char* wanted) const {
        const QJsonValue v = o_.value(key);
        if (!(v.*is)())
            fail(key, wanted);
        return v;
    }
    // A whole number that fits 64 bits; a written "3.0" counts as 3.
    qint64 asInteger(QStringView key, const QJsonValue& v) const {
        // toInteger returns its argument when the value is not a whole number, so asking with two
        // different defaults tells a real result from a fallback: 7 gives 7 and 7, while 2.5 gives
        // 0 and 1. A single default of 0 could not be told from a stored 0.
        const qint64 a = v.toInteger(0), b = v.toInteger(1);
        if (a == b)
            return a;
        // Numbers that toInteger did not accept get a second chance as a double; if that gives
        // nothing either, the read fails.
        if (auto exact = json::exactInteger(v.toDouble()))
            return *exact;
        fail(key, "an integer");
    }

    // A reference, not a copy: nested Readers point into temporaries that last only for their
    // decode call.
    const QJsonObject& o_;
    QString path_;
};

// The values are placed by position, so they must follow the member order of the struct. Three of
// the four are strings, and swapping two of them would still compile.
FillerWordInstance decodeFillerInstance(const Reader& r) {
    return {r.string(u"id"), r.string(u"word"), r.number(u"timestamp"),
            r.string(u"surroundingText")};
}

// A braced list is evaluated left to right, so with several bad keys the error names the first one
// in this order. totalCount is taken as stored and not compared with the number of instances.
FillerWordsAnalysis decodeFillerWords(const Reader& r) {
    return {r.integer(u"totalCount"), r.number(u"countPerMinute"),
            r.list<FillerWordInstance>(r.array(u"instances"), u"instances", decodeFillerInstance),
            r.enumeration<FillerWordAssessment>(u"assessment"), r.string(u"comparisonNote")};
}

AgendaMoment decodeAgendaMoment(const Reader& r) {
    return {r.number(u"timestamp"), r.string(u"text"), r.enumeration<AgendaClarity>(u"clarity")};
}

// hadAgenda and agendaMoment are read independently: a document that says true but has no moment
// still decodes, so users of the value must test the optional itself.
AgendaSettingAnalysis decodeAgendaSetting(const Reader& r) {
    return {r.boolean(u"hadAgenda"),
            r.optionalObject<AgendaMoment>(u"agendaMoment", decodeAgendaMoment),
            r.enumeration<AgendaAssessment>(u"assessment"), r.string(u"suggestion")};
}

CloseMoment decodeCloseMoment(const Reader& r) {
    return {r.number(u"timestamp"), r.string(u"text")};
}

ActionItem decodeActionItem(const Reader& r) {
    return {r.string(u"id"), r.string(u"text"), r.number(u"timestamp")};
}

// Three booleans stand in a row here, so their order must match the struct exactly. As with the
// agenda, the flags are not checked against closeMoment or actionItems.
MeetingCloseAnalysis decodeMeetingClose(const Reader& r) {
    return {r.boolean(u"hadSummary"),
            r.boolean(u"hadActionItems"),
            r.boolean(u"hadNextSteps"),
            r.optionalObject<CloseMoment>(u"closeMoment", decodeCloseMoment),
            r.list<ActionItem>(r.array(u"actionItems"), u"actionItems", decodeActionItem),
            r.enumeration<CloseAssessment>(u"assessment"),
            r.string(u"suggestion")};
}

Recommendation decodeRecommendation(const Reader& r) {
    Recommendation out;
    out.id = r.string(u"id");
    out.type = r.enumeration<RecommendationType>(u"type");
    // Only stored, not used for sorting: recommendations stay in the order of the document.
    out.priority = r.integer(u"priority");
    out.title = r.string(u"title");
    out.body = r.string(u"body");
    out.icon = r.optionalString(u"icon");
    out.style = r.enumeration<RecommendationStyle>(u"style");
    out.timestamp = r.optionalNumber(u"timestamp");
    out.actionLabel = r.optionalString(u"actionLabel");
    // Leaves the member empty when the key is missing or null, which stays distinct from a stored
    // "none". An unknown string still throws.
    if (r.has(u"actionType"))
        out.actionType = r.enumeration<RecommendationActionType>(u"actionType");
    return out;
}

DynamicInsightEvidence decodeEvidence(const Reader& r) {
    return {r.number(u"timestamp"), r.string(u"quote"), r.string(u"takeaway")};
}

// The leniency for the assessment covers unknown text only. A missing or non-string assessment
// still throws, because r.string() runs before the table lookup.
MeetingDynamicInsightBlock decodeDynamicBlock(const Reader& r) {
    MeetingDynamicInsightBlock out;
    out.id = r.string(u"id");
    out.title = r.string(u"title");
    // The one lenient value: any other string reads as mixed.
    out.assessment = fromString<DynamicInsightAssessment>(r.string(u"assessment"))
                         .value_or(DynamicInsightAssessment::Mixed);
    // A score of 2.5 is not rounded; it fails the whole document.
    out.score = r.optionalInteger(u"score");
    out.summary = r.string(u"summary");
    out.evidence =
        r.list<DynamicInsightEvidence>(r.array(u"evidence"), u"evidence", decodeEvidence);
    out.nextStep = r.string(u"nextStep");
    return out;
}

// The type is any string here and is not checked against InsightBlockType, so code that picks a
// card by type must cope with unknown ones.
InsightBlockDescriptor decodeDescriptor(const Reader& r) {
    return {r.string(u"id"), r.string(u"type"), r.string(u"label"), r.integer(u"order")};
}

// --- encoding ----------------------------------------------------------------------------------

QJsonObject toJson(const FillerWordsAnalysis& f) {
    QJsonArray instances;
    for (const FillerWordInstance& i : f.instances)
        instances.append(QJsonObject{{QStringLiteral("id"), i.id},
                                     {QStringLiteral("word"), i.word},
                                     {QStringLiteral("timestamp"), i.timestamp},
                                     {QStringLiteral("surroundingText"), i.surroundingText}});
    // decodeFillerWords requires all five keys, so each is written even when its value is zero or
    // empty.
    return {{QStringLiteral("totalCount"), f.totalCount},
            {QStringLiteral("countPerMinute"), f.countPerMinute},
            {QStringLiteral("instances"), instances},
            {QStringLiteral("assessment"), toString(f.assessment)},
            {QStringLiteral("comparisonNote"), f.comparisonNote}};
}

QJsonObject toJson(const AgendaSettingAnalysis& a) {
    QJsonObject o{{QStringLiteral("hadAgenda"), a.hadAgenda},
                  {QStringLiteral("assessment"), toString(a.assessment)},
                  {QStringLiteral("suggestion"), a.suggestion}};
    // An empty optional leaves its key out instead of writing null. The decoder reads both as
    // nothing, so the value survives a round trip.
    if (a.agendaMoment)
        o.insert(QStringLiteral("agendaMoment"),
                 QJsonObject{{QStringLiteral("timestamp"), a.agendaMoment->timestamp},
                             {QStringLiteral("text"), a.agendaMoment->text},
                             {QStringLiteral("clarity"), toString(a.agendaMoment->clarity)}});
    return o;
}

QJsonObject toJson(const MeetingCloseAnalysis& c) {
    QJsonArray items;
    for (const ActionItem& i : c.actionItems)
        items.append(QJsonObject{{QStringLiteral("id"), i.id},
                                 {QStringLiteral("text"), i.text},
                                 {QStringLiteral("timestamp"), i.timestamp}});
    // actionItems is written even when empty, because decodeMeetingClose reads it as a required
    // array.
    QJsonObject o{{QStringLiteral("hadSummary"), c.hadSummary},
                  {QStringLiteral("hadActionItems"), c.hadActionItems},
                  {QStringLiteral("hadNextSteps"), c.hadNextSteps},
                  {QStringLiteral("actionItems"), items},
                  {QStringLiteral("assessment"), toString(c.assessment)},
                  {QStringLiteral("suggestion"), c.suggestion}};
    if (c.closeMoment)
        o.insert(QStringLiteral("closeMoment"),
                 QJsonObject{{QStringLiteral("timestamp"), c.closeMoment->timestamp},
                             {QStringLiteral("text"), c.closeMoment->text}});
    return o;
}

QJsonObject toJson(const Recommendation& r) {
    QJsonObject o{{QStringLiteral("id"), r.id},
                  {QStringLiteral("type"), toString(r.type)},
                  {QStringLiteral("priority"), r.priority},
                  {QStringLiteral("title"), r.title},
                  {QStringLiteral("body"), r.body},
                  {QStringLiteral("style"), toString(r.style)}};
    if (r.icon)
        o.insert(QStringLiteral("icon"), *r.icon);
    if (r.timestamp)
        o.insert(QStringLiteral("timestamp"), *r.timestamp);
    if (r.actionLabel)
        o.insert(QStringLiteral("actionLabel"), *r.actionLabel);
    // A stored None is written as "none" and an empty optional not at all, which keeps the two
    // apart after a round trip.
    if (r.actionType)
        o.insert(QStringLiteral("actionType"), toString(*r.actionType));
    return o;
}

QJsonObject toJson(const MeetingDynamicInsightBlock& b) {
    QJsonArray evidence;
    for (const DynamicInsightEvidence& e : b.evidence)
        evidence.append(QJsonObject{{QStringLiteral("timestamp"), e.timestamp},
                                    {QStringLiteral("quote"), e.quote},
                                    {QStringLiteral("takeaway"), e.takeaway}});
    // An assessment that was read leniently is written as "mixed"; the text it had in the source
    // document is not kept.
    QJsonObject o{{QStringLiteral("id"), b.id},
                  {QStringLiteral("title"), b.title},
                  {QStringLiteral("assessment"), toString(b.assessment)},
                  {QStringLiteral("summary"), b.summary},
                  {QStringLiteral("evidence"), evidence},
                  {QStringLiteral("nextStep"), b.nextStep}};
    if (b.score)
        o.insert(QStringLiteral("score"), *b.score);
    return o;
}

}  // namespace

// Sections are decoded in a fixed order and the first failure ends the call, so no partly filled
// result reaches the caller.
MeetingInsightsResponse MeetingInsightsResponse::fromJson(const QJsonObject& object) {
    const Reader r(object, {});
    MeetingInsightsResponse d;
    d.fillerWords = r.optionalObject<FillerWordsAnalysis>(u"fillerWords", decodeFillerWords);
    d.agendaSetting =
        r.optionalObject<AgendaSettingAnalysis>(u"agendaSetting", decodeAgendaSetting);
    d.meetingClose = r.optionalObject<MeetingCloseAnalysis>(u"meetingClose", decodeMeetingClose);
    // A missing or null key leaves the list empty, exactly as an empty array does. The same holds
    // for dynamicBlocks below.
    if (auto a = r.optionalArray(u"recommendations"))
        d.recommendations = r.list<Recommendation>(*a, u"recommendations", decodeRecommendation);
    d.meetingType = r.optionalString(u"meetingType");
    d.meetingRole = r.optionalString(u"meetingRole");
    // Here the difference is kept: a missing key leaves the optional empty, while [] gives an
    // optional holding an empty list.
    if (auto a = r.optionalArray(u"blocks"))
        d.blocks = r.list<InsightBlockDescriptor>(*a, u"blocks", decodeDescriptor);
    if (auto a = r.optionalArray(u"dynamicBlocks"))
        d.dynamicBlocks =
            r.list<MeetingDynamicInsightBlock>(*a, u"dynamicBlocks", decodeDynamicBlock);
    return d;
}

// Writes only the keys known here, so anything fromJson ignored is gone from the result.
// recommendations and dynamicBlocks are always written, even if the source document lacked them.
QJsonObject MeetingInsightsResponse::toJson() const {
    QJsonArray recs, dynamic;
    // The qualification is needed: inside this class the plain name toJson finds the member
    // function, which hides the encoders of the namespace.
    for (const Recommendation& r : recommendations)
        recs.append(tessarine::toJson(r));
    for (const MeetingDynamicInsightBlock& b : dynamicBlocks)
        dynamic.append(tessarine::toJson(b));
    QJsonObject o{{QStringLiteral("recommendations"), recs},
                  {QStringLiteral("dynamicBlocks"), dynamic}};
    if (fillerWords)
        o.insert(QStringLiteral("fillerWords"), tessarine::toJson(*fillerWords));
    if (agendaSetting)
        o.insert(QStringLiteral("agendaSetting"), tessarine::toJson(*agendaSetting));
    if (meetingClose)
        o.insert(QStringLiteral("meetingClose"), tessarine::toJson(*meetingClose));
    if (meetingType)
        o.insert(QStringLiteral("meetingType"), *meetingType);
    if (meetingRole)
        o.insert(QStringLiteral("meetingRole"), *meetingRole);
    // Tests whether the list is present, not whether it has entries, so an empty list is written
    // back as [].
    if (blocks) {
        QJsonArray list;
        for (const InsightBlockDescriptor& b : *blocks)
            list.append(QJsonObject{{QStringLiteral("id"), b.id},
                                    {QStringLiteral("type"), b.type},
                                    {QStringLiteral("label"), b.label},
                                    {QStringLiteral("order"), b.order}});
        o.insert(QStringLiteral("blocks"), list);
    }
    return o;
}

QList<InsightBlockDescriptor> MeetingInsightsResponse::resolvedBlocks() const {
    if (blocks && !blocks->isEmpty()) {
        // Sorts a copy, leaving the stored order as toJson() writes it. Equal orders keep their
        // stored sequence: a(2), b(1), c(2) becomes b, a, c. The descriptors are not matched
        // against the content, so a card may name a section the document does not have.
        QList<InsightBlockDescriptor> sorted = *blocks;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const InsightBlockDescriptor& a, const InsightBlockDescriptor& b) {
                             return a.order < b.order;
                         });
        return sorted;
    }
    QList<InsightBlockDescriptor> derived;
    qint64 n = 0;
    // Numbers the cards from 0 without gaps, since a skipped section uses no number. Two dynamic
    // blocks, filler words and a meeting close, with no recommendations, get 0, 1, 2 and 3.
    const auto add = [&](const QString& id, const QString& type, const QString& label) {
        derived.append({id, type, label, n++});
    };
    // The sequence of these checks is the default card order; moving one moves its card on the
    // page.
    if (!recommendations.isEmpty())
        add(InsightBlockType::recommendations, InsightBlockType::recommendations,
            QStringLiteral("Recommendations"));
    // These cards share one type, so the block's own id is what links a card to its dynamic block.
    for (const MeetingDynamicInsightBlock& b : dynamicBlocks)
        add(b.id, InsightBlockType::dynamicAnalysis, b.title);
    if (fillerWords)
        add(InsightBlockType::fillerWords, InsightBlockType::fillerWords,
            QStringLiteral("Filler Words"));
    if (agendaSetting)
        add(InsightBlockType::agendaSetting, InsightBlockType::agendaSetting,
            QStringLiteral("Agenda Setting"));
    if (meetingClose)
        add(InsightBlockType::meetingClose, InsightBlockType::meetingClose,
            QStringLiteral("Meeting Close"));
    return derived;
}

// Decodes anew on every call and keeps no result, so a caller that needs several parts should hold
// on to the returned value.
std::optional<MeetingInsightsResponse> MeetingInsights::of(const Meeting& meeting) {
    if (!meeting.insights)
        return std::nullopt;
    // Only DecodingError is turned into nothing; any other exception passes on to the caller.
    try {
        return MeetingInsightsResponse::fromJson(*meeting.insights);
    } catch (const DecodingError&) {
        // Read like a meeting without insights, and said nowhere: the next analysis replaces
        // the document whole.
        return std::nullopt;
    }
}

}  // namespace tessarine
