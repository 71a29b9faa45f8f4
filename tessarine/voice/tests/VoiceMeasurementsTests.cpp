/*
 * Pins the JSON that VoiceMeasurements::toJson produces, since its key names, nulls and number
 * forms are what a reader of the record depends on. One test fills a record with two turns and
 * compares the whole text byte for byte. The other builds a nearly empty record and checks that
 * its keys and defaults are still written. Both go through a small helper that turns an object
 * into compact text, so nulls and number formatting are compared as written.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "voice/VoiceMeasurements.h"

namespace tessarine {
namespace {

// Compact output has no whitespace and QJsonObject keeps its keys sorted, so equal objects give
// equal bytes and a plain text comparison is enough.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One record with every kind of value: nulls in the series and a turn, integers, the default
// frame, a turn time with many digits and an empty pause list.
TEST(VoiceMeasurements, EncodesTheGoldenRecord) {
    // Fields left out here test the defaults: frame is not set and is expected as 0.5, and the
    // second turn's fillers, overlap, slope and pauses come out as 0, 0, 0 and an empty list.
    // themDb holds a level although hasThemTrack is false, and both are expected to be written as
    // given.
    VoiceMeasurements record{.floor = -62.4,
                             .hasThemTrack = false,
                             .series = {.youDb = {-40.5, std::nullopt, -38.0, -100.0},
                                        .themDb = {std::nullopt, -45.2, std::nullopt, std::nullopt},
                                        .pitch = {std::nullopt, 1.5, -0.3, std::nullopt},
                                        .rate = {std::nullopt, 150, 150, std::nullopt}},
                             .baseline = {.rate = 150,
                                          .fillersPerMin = 2.5,
                                          .db = -47.4,
                                          .pitchLow = -2.0,
                                          .pitchHigh = 2.0},
                             .turns = {{.id = "t1",
                                        .start = 12.345678,
                                        .end = 16.345678,
                                        .words = 10,
                                        .seconds = 4.0,
                                        .rate = 150,
                                        .fillers = 3,
                                        .db = -30.2,
                                        .pitch = std::nullopt,
                                        .pitchEndSlope = -1.2,
                                        .pauses = {{.at = 13.1, .seconds = 0.6}},
                                        .latency = std::nullopt,
                                        .overlap = 0.5,
                                        .ghost = false},
                                       {.id = "t2",
                                        .start = 20,
                                        .end = 21.5,
                                        .words = 2,
                                        .seconds = 1.5,
                                        .rate = 80,
                                        .db = -33.0,
                                        .pitch = 12.3,
                                        .latency = 0.4,
                                        .ghost = true}}};
    // Keys in the order Qt keeps them (sorted); what matters is that each is there.
    EXPECT_EQ(
        compact(record.toJson()),
        QByteArray(
            R"({"baseline":{"db":-47.4,"fillers_per_min":2.5,"pitch_high":2,"pitch_low":-2,"rate":150},)"
            R"("floor":-62.4,"frame":0.5,"has_them_track":false,)"
            R"("series":{"pitch":[null,1.5,-0.3,null],"rate":[null,150,150,null],)"
            R"("them_db":[null,-45.2,null,null],"you_db":[-40.5,null,-38,-100]},)"
            R"("turns":[{"db":-30.2,"end":16.345678,"fillers":3,"ghost":false,"id":"t1",)"
            R"("latency":null,"overlap":0.5,"pauses":[{"at":13.1,"seconds":0.6}],"pitch":null,)"
            R"("pitch_end_slope":-1.2,"rate":150,"seconds":4,"start":12.345678,"words":10},)"
            R"({"db":-33,"end":21.5,"fillers":0,"ghost":true,"id":"t2","latency":0.4,"overlap":0,)"
            R"("pauses":[],"pitch":12.3,"pitch_end_slope":0,"rate":80,"seconds":1.5,"start":20,"words":2}]})"));
}

// A meeting with no turns must still give the full set of keys, so a reader can tell "nothing
// measured" from a record of another shape.
TEST(VoiceMeasurements, EmptyMeetingKeepsEveryKey) {
    const VoiceMeasurements record{
        .floor = -80,
        .series = {{std::nullopt}, {std::nullopt}, {std::nullopt}, {std::nullopt}},
        .baseline = {.db = -65}};
    // Each series holds one empty frame, and the baseline sets db alone, so the other baseline
    // numbers expected below are the struct's defaults: rate 150, fillers 0 and pitch from -2 to
    // 2.
    const QJsonObject json = record.toJson();
    EXPECT_EQ(json.keys(),
              (QStringList{"baseline", "floor", "frame", "has_them_track", "series", "turns"}));
    // Checked before the emptiness below, because toArray() on a missing key also gives an empty
    // array and would hide a lost "turns".
    EXPECT_TRUE(json[u"turns"].isArray());
    EXPECT_TRUE(json[u"turns"].toArray().isEmpty());
    // An empty frame is written as null in its place, so the four series keep the same length.
    EXPECT_EQ(compact(json[u"series"].toObject()),
              QByteArray(R"({"pitch":[null],"rate":[null],"them_db":[null],"you_db":[null]})"));
    EXPECT_EQ(
        compact(json[u"baseline"].toObject()),
        QByteArray(R"({"db":-65,"fillers_per_min":0,"pitch_high":2,"pitch_low":-2,"rate":150})"));
    // Integers stay integers on the wire.
    EXPECT_TRUE(
        QJsonDocument(json).object()[u"baseline"].toObject()[u"rate"].toVariant().typeId() ==
        QMetaType::LongLong);
}

}  // namespace
}  // namespace tessarine
