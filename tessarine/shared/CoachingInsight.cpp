/*
 * Converts coaching insights between JSON and their value types, and turns meeting and resource
 * references into QVariantMap items. Decoding goes from the list to the insight, its blocks and
 * the references inside them, each type reading its own object with the shared helpers at the top.
 * toJson goes the same way down and writes the snake_case keys that fromJson reads, so a key must
 * change in both; toItem has camelCase keys of its own.
 */
#include "shared/CoachingInsight.h"

#include "foundation/Json.h"
#include "foundation/JsonView.h"

namespace tessarine {

namespace {

using decoding::fail;
using decoding::failType;
using View = decoding::QtJsonView;
using decoding::requiredText;

// Each object's fromJson starts here; `what` names the kind of object for requireObject.
View objectOf(const QJsonValue& value, const char* what) {
    const View v(value);
    decoding::requireObject(v, what);
    return v;
}

// Absent and null differ only in the failure's text; neither gets through. The type is left to the
// caller, as requiredUuid and the "blocks" of an insight show.
View required(const View& o, const char* key) {
    const View v = o.member(key);
    if (v.isAbsent())
        fail(key, "not found");
    if (v.isNull())
        fail(key, "value is null");
    return v;
}

QUuid requiredUuid(const View& o, const char* key) {
    const View v = required(o, key);
    if (!v.isString())
        failType(key, "a UUID text", v);
    const auto uuid = v.uuid();
    // The dereference below relies on `fail` not returning.
    if (!uuid)
        fail(key, "not a UUID");
    return *uuid;
}

QDateTime requiredDate(const View& o, const char* key) {
    const QString text = decoding::requiredText(o, key);
    const auto date = json::parseIso8601(text);
    // The failure quotes the text that did not parse, not the key.
    if (!date)
        throw DecodingError(QStringLiteral("Invalid date format: ") + text);
    return *date;
}

// The list helper hands over views while the fromJson functions take a QJsonValue, hence the
// conversion back. The lambda catches nothing, so a failure in T::fromJson leaves it as an
// exception.
template <typename T>
std::optional<QList<T>> optionalStrictList(const View& o, const char* key) {
    return decoding::strictList(o, key,
                                [](const View& item) { return T::fromJson(item.toJsonValue()); });
}

template <typename T>
QJsonArray toArray(const QList<T>& list) {
    QJsonArray out;
    for (const T& item : list)
        out.append(item.toJson());
    return out;
}

// An unset value leaves its key out of the object altogether; no null is written.
void put(QJsonObject& o, const char* key, const std::optional<QString>& value) {
    if (value)
        o.insert(QLatin1String(key), *value);
}

}  // namespace

// --- references ------------------------------------------------------------------------------

MeetingRef MeetingRef::fromJson(const QJsonValue& value) {
    const View o = objectOf(value, "meeting reference");
    MeetingRef r;
    r.meetingId = requiredUuid(o, "meeting_id");
    r.label = requiredText(o, "label");
    r.excerpt = decoding::strictText(o, "excerpt");
    const View start = o.member("audio_start_seconds");
    // A missing start leaves the field unset, which differs from a start of 0. Any number is taken
    // here, fractions included, unlike the "start_seconds" of a resource.
    if (!decoding::isMissing(start)) {
        if (!start.isNumber())
            failType("audio_start_seconds", "a number", start);
        r.audioStartSeconds = start.number();
    }
    return r;
}

QJsonObject MeetingRef::toJson() const {
    QJsonObject o{{QStringLiteral("meeting_id"), json::uuidString(meetingId)},
                  {QStringLiteral("label"), label}};
    put(o, "excerpt", excerpt);
    // Tests whether a value is present, not what it is, so a start at 0 seconds is written too.
    if (audioStartSeconds)
        o.insert(QStringLiteral("audio_start_seconds"), *audioStartSeconds);
    return o;
}

QString toString(ResourceRef::ResourceType type) {
    switch (type) {
        case ResourceRef::ResourceType::Youtube:
            return QStringLiteral("youtube");
        case ResourceRef::ResourceType::Article:
            return QStringLiteral("article");
        case ResourceRef::ResourceType::Audio:
            return QStringLiteral("audio");
        case ResourceRef::ResourceType::Podcast:
            return QStringLiteral("podcast");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers that check enum switches point out a newly added type.
    return QStringLiteral("article");
}

// The inverse of toString for the four types, so a new one needs a line in both. The comparison is
// exact: "YouTube" gives none, and ResourceRef::fromJson then fails.
std::optional<ResourceRef::ResourceType> resourceTypeFromString(QStringView raw) {
    if (raw == u"youtube")
        return ResourceRef::ResourceType::Youtube;
    if (raw == u"article")
        return ResourceRef::ResourceType::Article;
    if (raw == u"audio")
        return ResourceRef::ResourceType::Audio;
    if (raw == u"podcast")
        return ResourceRef::ResourceType::Podcast;
    return std::nullopt;
}

ResourceRef ResourceRef::fromJson(const QJsonValue& value) {
    const View o = objectOf(value, "resource");
    ResourceRef r;
    r.id = requiredText(o, "id");
    const QString type = requiredText(o, "type");
    const auto parsed = resourceTypeFromString(type);
    if (!parsed)
        fail("type", "not a resource type");
    r.type = *parsed;
    r.title = requiredText(o, "title");
    r.description = decoding::strictText(o, "description");
    r.url = requiredText(o, "url");
    const View start = o.member("start_seconds");
    if (!decoding::isMissing(start)) {
        // An empty result means the value is there but cannot be had as a whole number, and that
        // fails instead of counting as no start.
        const auto whole = decoding::optionalInteger(start);
        if (!whole)
            failType("start_seconds", "a whole number", start);
        r.startSeconds = *whole;
    }
    return r;
}

QJsonObject ResourceRef::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("type"), toString(type)},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("url"), url}};
    put(o, "description", description);
    if (startSeconds)
        o.insert(QStringLiteral("start_seconds"), *startSeconds);
    return o;
}

// --- blocks ----------------------------------------------------------------------------------

QString toString(InsightBlock::BlockType type) {
    switch (type) {
        case InsightBlock::BlockType::Text:
            return QStringLiteral("text");
        case InsightBlock::BlockType::Meetings:
            return QStringLiteral("meetings");
        case InsightBlock::BlockType::Resources:
            return QStringLiteral("resources");
    }
    return QStringLiteral("text");
}

// Has to accept the very names that toString writes, or a block written by toJson could not be
// read back.
std::optional<InsightBlock::BlockType> blockTypeFromString(QStringView raw) {
    if (raw == u"text")
        return InsightBlock::BlockType::Text;
    if (raw == u"meetings")
        return InsightBlock::BlockType::Meetings;
    if (raw == u"resources")
        return InsightBlock::BlockType::Resources;
    return std::nullopt;
}

InsightBlock InsightBlock::fromJson(const QJsonValue& value) {
    const View o = objectOf(value, "block");
    InsightBlock b;
    b.id = requiredText(o, "id");
    // The view refers to a temporary string that lives until the end of this statement; that is
    // enough, since the result holds an enumerator and no text.
    const auto type = blockTypeFromString(requiredText(o, "type"));
    if (!type)
        fail("type", "not a block type");
    b.type = *type;
    b.heading = decoding::strictText(o, "heading");
    b.text = decoding::strictText(o, "text");
    // The type is not checked against the content: a block of type "meetings" without a "meetings"
    // list still decodes, so code using it must test the optional.
    b.meetings = optionalStrictList<MeetingRef>(o, "meetings");
    b.resources = optionalStrictList<ResourceRef>(o, "resources");
    return b;
}

QJsonObject InsightBlock::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("type"), toString(type)}};
    put(o, "heading", heading);
    put(o, "text", text);
    // A list that is set but empty is written as [], an unset one not at all, which keeps the two
    // apart in the JSON.
    if (meetings)
        o.insert(QStringLiteral("meetings"), toArray(*meetings));
    if (resources)
        o.insert(QStringLiteral("resources"), toArray(*resources));
    return o;
}

// --- insights --------------------------------------------------------------------------------

CoachingInsight CoachingInsight::fromJson(const QJsonValue& value) {
    const View o = objectOf(value, "coaching insight");
    CoachingInsight insight;
    insight.id = requiredUuid(o, "id");
    insight.userId = requiredUuid(o, "user_id");
    insight.title = requiredText(o, "title");
    insight.subtitle = requiredText(o, "subtitle");
    insight.icon = requiredText(o, "icon");
    insight.createdAt = requiredDate(o, "created_at");
    insight.updatedAt = requiredDate(o, "updated_at");
    // The list itself is strict: absent, null or another type fails the insight. Its entries go to
    // SafeDecodable as a whole array, not through optionalStrictList as the lists inside a block
    // do.
    const View blocks = required(o, "blocks");
    if (!blocks.isArray())
        failType("blocks", "a list", blocks);
    insight.blocks = SafeDecodable<InsightBlock>::values(blocks.toJsonValue().toArray());
    return insight;
}

QList<CoachingInsight> CoachingInsight::listFromJson(const QJsonValue& value) {
    if (!value.isArray()) {
        throw DecodingError(QStringLiteral("the reply is %1, not a list of insights")
                                .arg(QLatin1String(View(value).kindName())));
    }
    QList<CoachingInsight> out;
    const QJsonArray rows = value.toArray();
    out.reserve(rows.size());
    // Nothing is caught here, so an insight whose fromJson throws ends the whole call and the rows
    // decoded before it are dropped.
    for (const QJsonValue& row : rows)
        out.append(fromJson(row));
    return out;
}

// All eight keys are written, because fromJson requires each of them; an insight without blocks
// gets an empty array for that reason.
QJsonObject CoachingInsight::toJson() const {
    return {{QStringLiteral("id"), json::uuidString(id)},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("blocks"), toArray(blocks)},
            {QStringLiteral("user_id"), json::uuidString(userId)},
            {QStringLiteral("created_at"), json::formatIso8601(createdAt, true)},
            {QStringLiteral("updated_at"), json::formatIso8601(updatedAt, true)}};
}

namespace {

// An unset text becomes an invalid QVariant, which can be told from an empty text.
QVariant optionalText(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

}  // namespace

// Unlike toJson, the map has its full set of keys every time; unset values are there as invalid
// variants, so a reader need not test for the key.
QVariantMap MeetingRef::toItem() const {
    return {{QStringLiteral("meetingId"), json::uuidString(meetingId)},
            {QStringLiteral("label"), label},
            {QStringLiteral("excerpt"), optionalText(excerpt)},
            {QStringLiteral("audioStartSeconds"),
             audioStartSeconds ? QVariant(*audioStartSeconds) : QVariant()}};
}

// The type goes out as its JSON name, such as "podcast", so readers of the map compare text and do
// not depend on the enumerators' numbers.
QVariantMap ResourceRef::toItem() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), toString(type)},
            {QStringLiteral("title"), title},
            {QStringLiteral("description"), optionalText(description)},
            {QStringLiteral("url"), url},
            {QStringLiteral("startSeconds"), startSeconds ? QVariant(*startSeconds) : QVariant()}};
}

}  // namespace tessarine
