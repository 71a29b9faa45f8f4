/*
 * Checks how a coaching-insight row and its blocks are read from JSON and written back. The cases
 * are JSON text: parse turns a fragment into a value, and row puts it as the block list into one
 * otherwise valid row. Two levels of strictness are pinned. A bad block, or a bad entry in a
 * SafeDecodable list, is dropped by itself, while a bad scalar or an absent block list throws
 * DecodingError for the row and for the whole reply that holds it.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "shared/CoachingInsight.h"

using namespace tessarine;

namespace {

// The text is wrapped in brackets because a JSON document needs an array or object at its top, and
// the cases also pass bare values such as null or 3. Malformed text fails the expectation but does
// not stop the test; the caller then gets an undefined value.
QJsonValue parse(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    return doc.array().at(0);
}

// A row with the given "blocks" member text (or none when empty).
QJsonObject row(const QByteArray& blocks) {
    // The base row mixes forms that must all be readable: an upper-case id, a date with six
    // fractional digits and Z, and a date with a +02:00 offset.
    QJsonObject o = parse(R"({"id": "6F1C2C0E-8A0B-4C38-9A56-0D6B2F1F0A11",
        "user_id": "00000000-0000-0000-0000-000000000000", "title": "Skip agendas",
        "subtitle": "Pattern across 2 meetings", "icon": "list.clipboard",
        "created_at": "2025-03-04T15:30:00.123456Z", "updated_at": "2025-03-04T16:00:00+02:00"})")
                        .toObject();
    // Empty bytes leave the member out altogether, whereas the text "null" inserts a JSON null.
    // The failure test below needs both cases.
    if (!blocks.isEmpty())
        o.insert(u"blocks", parse(blocks));
    return o;
}

// Lists the surviving ids in block order, so one comparison checks both which blocks were kept and
// their order.
QStringList blockIds(const CoachingInsight& insight) {
    QStringList ids;
    for (const InsightBlock& b : insight.blocks)
        ids.append(b.id);
    return ids;
}

}  // namespace

// In the fourth case a numeric id, a missing id and a numeric heading each cost their block, as do
// the bare "5" and null. Block 4 stays because an explicit null heading or text reads as absent.
// In the fifth, a bad resource inside the list and an object in place of the list both lose the
// block, so nothing is left, yet the row itself is still read.
TEST(CoachingInsight, BadBlocksAreDroppedAloneAndTheOthersKeepTheirOrder) {
    const struct {
        const char* blocks;
        QStringList kept;
    } cases[] = {
        {R"([{"id":"1","type":"text"},{"id":"2","type":"video"},{"id":"3","type":"resources"}])",
         {"1", "3"}},
        {R"([{"id":"1","type":"Text"},{"id":"2","type":"text"}])", {"2"}},  // raw values are exact
        {R"([{"id":"1","type":"meetings","meetings":[
              {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11","label":"a"},
              {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11"}]},
             {"id":"2","type":"text"}])",
         {"2"}},  // one excerpt without a label loses its whole block
        {R"([{"id":1,"type":"text"},{"type":"text"},{"id":"3","type":"text","heading":5},
             {"id":"4","type":"text","heading":null,"text":null},"5",null])",
         {"4"}},
        {R"([{"id":"1","type":"resources","resources":[{"id":"v1","type":"video","title":"t","url":"u"}]},
             {"id":"2","type":"resources","resources":{"id":"v1"}}])",
         {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        const CoachingInsight insight = CoachingInsight::fromJson(row(c.blocks));
        EXPECT_EQ(blockIds(insight), c.kept) << c.blocks;
    }
}

TEST(CoachingInsight, RowFailsOnAnyBadScalarOrMissingBlockList) {
    // No member, a null and an object are three ways to have no list, and each one throws. An
    // empty list is valid, as the test above shows.
    EXPECT_THROW(CoachingInsight::fromJson(row({})), DecodingError);
    EXPECT_THROW(CoachingInsight::fromJson(row("null")), DecodingError);
    EXPECT_THROW(CoachingInsight::fromJson(row("{}")), DecodingError);
    const std::pair<const char*, const char*> bad[] = {
        {"subtitle", "null"},
        {"title", "3"},
        {"id", R"("not-a-uuid")"},
        {"icon", "true"},
        {"created_at", R"("yesterday")"},
    };
    for (const auto& [key, value] : bad) {
        // Starting from a row that reads without error and replacing one member makes that member
        // the sole reason for the throw.
        QJsonObject o = row("[]");
        o.insert(QLatin1String(key), parse(value));
        EXPECT_THROW(CoachingInsight::fromJson(o), DecodingError) << key;
    }
    try {
        QJsonObject o = row("[]");
        o.insert(u"created_at", QStringLiteral("yesterday"));
        CoachingInsight::fromJson(o);
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Invalid date format: yesterday"));
    }
    // One bad row fails a whole reply.
    EXPECT_THROW(CoachingInsight::listFromJson(QJsonArray{row("[]"), row({})}), DecodingError);
    // Both rows have the same id and both are kept, so reading a list does not merge duplicates.
    EXPECT_EQ(CoachingInsight::listFromJson(QJsonArray{row("[]"), row("[]")}).size(), 2);
}

TEST(CoachingInsight, ReferencesReadTheirOptionalFieldsAndRoundTrip) {
    const CoachingInsight insight = CoachingInsight::fromJson(row(R"([
        {"id":"1","type":"text","heading":"Tip","text":"Say the agenda","meetings":[
            {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11","label":"1:1","excerpt":"So",
             "audio_start_seconds":12},
            {"meeting_id":"6F1C2C0E-8A0B-4C38-9A56-0D6B2F1F0A11","label":"again","audio_start_seconds":null}]},
        {"id":"2","type":"resources","resources":[
            {"id":"v1","type":"youtube","title":"Talk","url":"dQw4w9WgXcQ","start_seconds":90},
            {"id":"a1","type":"article","title":"Read","url":"not a url at all","description":"d"}]}])"));
    // Stops the test here if a block was dropped, since the lines below index both blocks.
    ASSERT_EQ(insight.blocks.size(), 2);
    const InsightBlock& text = insight.blocks[0];
    EXPECT_EQ(text.type, InsightBlock::BlockType::Text);
    ASSERT_TRUE(text.meetings);  // a text block may carry meetings too
    EXPECT_EQ(text.meetings->at(0).audioStartSeconds, 12.0);
    // An explicit null reads the same as a missing member.
    EXPECT_FALSE(text.meetings->at(1).audioStartSeconds);
    // The two ids differ in letter case in the JSON and must still compare equal.
    EXPECT_EQ(text.meetings->at(0).meetingId, text.meetings->at(1).meetingId);
    const QList<ResourceRef>& resources = *insight.blocks[1].resources;
    EXPECT_EQ(resources[0].startSeconds, 90);
    EXPECT_FALSE(resources[1].startSeconds);
    // The url is kept as written, without a check that it is one; the youtube entry above carries
    // a bare video id in the same member.
    EXPECT_EQ(resources[1].url, QStringLiteral("not a url at all"));

    EXPECT_EQ(CoachingInsight::fromJson(insight.toJson()), insight);
    // This reference had no excerpt and a null start time. Both are left out when written, not
    // written as null.
    const QJsonObject ref = text.meetings->at(1).toJson();
    EXPECT_FALSE(ref.contains(u"excerpt") || ref.contains(u"audio_start_seconds"));
}

TEST(CoachingInsight, ReferenceFailuresInTheChatsLenientLists) {
    const QJsonArray meetings = parse(R"([
        {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11","label":"ok"},
        {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a1","label":"short id"},
        {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11","label":"x","excerpt":4},
        {"meeting_id":"6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11","label":"x","audio_start_seconds":"12"}])")
                                    .toArray();
    // One entry of four survives. The others have an id one digit short, a numeric excerpt and a
    // start time given as text: an optional member of the wrong type fails its entry, where a null
    // would not.
    const QList<MeetingRef> kept = SafeDecodable<MeetingRef>::values(meetings);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].label, QStringLiteral("ok"));

    const QJsonArray resources = parse(R"([
        {"id":"v1","type":"podcast","title":"t","url":"u","start_seconds":90.5},
        {"id":"v2","type":"audio","title":"t"},
        {"id":"v3","type":"audio","title":"t","url":"u","start_seconds":null}])")
                                     .toArray();
    // v2 is lost for want of a url, while v3 shows that a null start_seconds is accepted.
    const QList<ResourceRef> resourcesKept = SafeDecodable<ResourceRef>::values(resources);
    ASSERT_EQ(resourcesKept.size(), 1);
    EXPECT_EQ(resourcesKept[0].id, QStringLiteral("v3"));
}
