#pragma once

// The user's coaching-insight library: rows of the backend table "coaching_insights", each a titled
// page of content blocks (text, excerpts of the user's meetings, outside resources). Decoding is
// strict except for the blocks of an insight, which go through SafeDecodable so that one bad block
// is dropped alone. The coach chat reads meeting and resource references of its answers with the
// same records.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

#include "foundation/Error.h"

namespace tessarine {

// A moment of one of the user's meetings. Identity for lists: `meetingId` (two excerpts of the same
// meeting share it).
struct MeetingRef {
    QUuid meetingId;
    QString label;
    std::optional<QString> excerpt;
    std::optional<double> audioStartSeconds;  // a JSON integer is accepted

    // Throws DecodingError.
    static MeetingRef fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    // As the reference cards read it: meetingId, label, excerpt, audioStartSeconds (absent
    // values undefined).
    QVariantMap toItem() const;
    bool operator==(const MeetingRef&) const = default;
};

// An outside resource. `url` is kept as the text it came as: it is not checked to be an address.
struct ResourceRef {
    enum class ResourceType { Youtube, Article, Audio, Podcast };

    QString id;
    ResourceType type = ResourceType::Article;
    QString title;
    std::optional<QString> description;
    QString url;
    std::optional<qint64> startSeconds;

    // Throws DecodingError.
    static ResourceRef fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    // id, type, title, description, url, startSeconds (absent values undefined).
    QVariantMap toItem() const;
    bool operator==(const ResourceRef&) const = default;
};

QString toString(ResourceRef::ResourceType type);
// Exactly "youtube", "article", "audio" or "podcast".
std::optional<ResourceRef::ResourceType> resourceTypeFromString(QStringView raw);

// One content block of an insight. Any combination of the optional fields decodes; the pages
// choose by `type` what to show. The inner lists are strict: one bad reference loses the block.
struct InsightBlock {
    enum class BlockType { Text, Meetings, Resources };

    QString id;
    BlockType type = BlockType::Text;
    std::optional<QString> heading;
    std::optional<QString> text;
    std::optional<QList<MeetingRef>> meetings;
    std::optional<QList<ResourceRef>> resources;

    // Throws DecodingError.
    static InsightBlock fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const InsightBlock&) const = default;
};

QString toString(InsightBlock::BlockType type);
// Exactly "text", "meetings" or "resources".
std::optional<InsightBlock::BlockType> blockTypeFromString(QStringView raw);

// One row of "coaching_insights".
struct CoachingInsight {
    QUuid id;
    QUuid userId;
    QString title;
    QString subtitle;
    QString icon;  // a symbol name of the icon table (design/Icons.h)
    QList<InsightBlock> blocks;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Throws DecodingError; a row whose blocks are not a list fails, a bad block is dropped.
    static CoachingInsight fromJson(const QJsonValue& value);
    // A whole reply: one row that does not decode fails the list.
    static QList<CoachingInsight> listFromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const CoachingInsight&) const = default;
};

// An element of a lenient list: the decoded value, or nothing when the element did not decode (the
// error is swallowed, so the list goes on with the next element).
template <typename T>
struct SafeDecodable {
    std::optional<T> value;

    static SafeDecodable fromJson(const QJsonValue& json) {
        try {
            return {T::fromJson(json)};
        } catch (const DecodingError&) {
            return {};
        }
    }
    // The elements of `array` that decode, in order.
    static QList<T> values(const QJsonArray& array) {
        QList<T> out;
        for (const QJsonValue& item : array) {
            if (auto decoded = fromJson(item).value)
                out.append(std::move(*decoded));
        }
        return out;
    }
};

}  // namespace tessarine
