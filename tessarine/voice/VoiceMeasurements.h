#pragma once

// What this computer measured about the user's voice in one meeting: loudness, pitch and speech
// rate in half-second frames over the whole meeting, a personal baseline and one entry per turn
// of the user. The voice-moments request carries it as "measurements"; the backend reads it and
// the application never does, so there is an encoder and no decoder.
//
// Times are seconds on the microphone recording's timeline; levels dB of full scale (−100 at the
// quietest); pitch semitones from the user's own median; rates words per minute. Measured values
// arrive rounded to one decimal; turn times keep every digit of the document.
//
// Encoding writes every key of every record, an absent optional as null (each series keeps one
// position per frame), the integers as JSON integers and the lists as arrays ([] when empty).

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tessarine {

struct VoiceMeasurements {
    // Curves over the meeting, all of one length: ceil(duration / frame) + 1.
    struct Series {
        std::vector<std::optional<double>> youDb;
        std::vector<std::optional<double>> themDb;
        std::vector<std::optional<double>> pitch;
        std::vector<std::optional<qint64>> rate;
        QJsonObject toJson() const;
    };

    // The user's typical values over the turns of at least 8 words that are not ghosts.
    struct Baseline {
        qint64 rate = 150;
        double fillersPerMin = 0;
        double db = 0;
        double pitchLow = -2;
        double pitchHigh = 2;
        QJsonObject toJson() const;
    };

    struct Pause {
        double at = 0;
        double seconds = 0;
        QJsonObject toJson() const;
    };

    // One turn of the user that lasted at least a second.
    struct Turn {
        QString id;
        double start = 0;
        double end = 0;
        qint64 words = 0;
        double seconds = 0;
        qint64 rate = 0;
        qint64 fillers = 0;
        double db = 0;
        std::optional<double> pitch;
        double pitchEndSlope = 0;
        std::vector<Pause> pauses;
        std::optional<double> latency;
        double overlap = 0;
        bool ghost = false;
        QJsonObject toJson() const;
    };

    static constexpr double defaultFrame = 0.5;

    double frame = defaultFrame;
    double floor = 0;
    bool hasThemTrack = false;
    Series series;
    Baseline baseline;
    std::vector<Turn> turns;

    QJsonObject toJson() const;
};

}  // namespace tessarine
