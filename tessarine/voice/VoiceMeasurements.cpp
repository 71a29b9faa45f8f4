/*
 * Turns the finished measurement records into one QJsonObject tree: the outermost toJson calls
 * those of the series, the baseline and each turn, and a turn calls those of its pauses. The
 * methods are const and share no state. Numbers are not checked here, so a NaN passes into the
 * tree as it is; VoiceMomentsService::requestBody walks the result and throws on it before any
 * text is written.
 */
#include "voice/VoiceMeasurements.h"

#include <QJsonArray>

namespace tessarine {

namespace {

// T is double or qint64 here, and the matching QJsonValue constructor keeps the rates integers.
// {1.5, nullopt, 2} gives [1.5,null,2]: the last value stays at index 2, the half-second frame
// that starts at 1.0 s.
template <typename T>
QJsonArray optionalArray(const std::vector<std::optional<T>>& values) {
    QJsonArray array;
    for (const auto& value : values)
        array.append(value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    return array;
}

QJsonValue optionalValue(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject VoiceMeasurements::Series::toJson() const {
    return {{QStringLiteral("you_db"), optionalArray(youDb)},
            {QStringLiteral("them_db"), optionalArray(themDb)},
            {QStringLiteral("pitch"), optionalArray(pitch)},
            {QStringLiteral("rate"), optionalArray(rate)}};
}

// A Baseline left unfilled goes out with its defaults, rate 150 and pitch −2 to 2, and looks no
// different from a measured one.
QJsonObject VoiceMeasurements::Baseline::toJson() const {
    return {{QStringLiteral("rate"), rate},
            {QStringLiteral("fillers_per_min"), fillersPerMin},
            {QStringLiteral("db"), db},
            {QStringLiteral("pitch_low"), pitchLow},
            {QStringLiteral("pitch_high"), pitchHigh}};
}

QJsonObject VoiceMeasurements::Pause::toJson() const {
    return {{QStringLiteral("at"), at}, {QStringLiteral("seconds"), seconds}};
}

// Only pitch and latency can come out as null; the other fields are written even at their
// defaults, such as an overlap of 0.
QJsonObject VoiceMeasurements::Turn::toJson() const {
    QJsonArray pauseArray;
    for (const Pause& pause : pauses)
        pauseArray.append(pause.toJson());
    return {{QStringLiteral("id"), id},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end},
            {QStringLiteral("words"), words},
            {QStringLiteral("seconds"), seconds},
            {QStringLiteral("rate"), rate},
            {QStringLiteral("fillers"), fillers},
            {QStringLiteral("db"), db},
            {QStringLiteral("pitch"), optionalValue(pitch)},
            {QStringLiteral("pitch_end_slope"), pitchEndSlope},
            {QStringLiteral("pauses"), pauseArray},
            {QStringLiteral("latency"), optionalValue(latency)},
            {QStringLiteral("overlap"), overlap},
            {QStringLiteral("ghost"), ghost}};
}

QJsonObject VoiceMeasurements::toJson() const {
    QJsonArray turnArray;
    for (const Turn& turn : turns)
        turnArray.append(turn.toJson());
    return {{QStringLiteral("frame"), frame},
            {QStringLiteral("floor"), floor},
            {QStringLiteral("has_them_track"), hasThemTrack},
            {QStringLiteral("series"), series.toJson()},
            {QStringLiteral("baseline"), baseline.toJson()},
            {QStringLiteral("turns"), turnArray}};
}

}  // namespace tessarine
