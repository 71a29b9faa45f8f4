// The measurement of one meeting: the microphone's 10 ms levels and the user's pitch once for
// the whole recording, the other side's levels from its own track or from the mix, then the
// half-second series, the user's turns measured on slices of those tracks, and the baseline.

#include "voice/VoiceFeatureExtractor.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Text.h"
#include "voice/VoiceStats.h"
#include "voice/YinPitchTracker.h"

namespace tessarine::VoiceFeatureExtractor {

namespace {

// Marks a frame without a value in the level and pitch tracks. It compares unequal even to itself,
// so it has to be tested with isnan; seriesValues turns it into an empty optional.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t levelsPerFrame = 50;  // 0.5 s / 10 ms
constexpr std::int64_t shortestTurn = 100;   // level frames: 1 s
constexpr std::int64_t shortestPause = 60;   // level frames: 0.6 s
constexpr std::size_t pitchEndFrames = 120;  // 1.2 s
constexpr std::size_t leastSlopePoints = 8;
// Levels are decibels, so a frame counts as voiced from about twice the amplitude of the floor.
constexpr double voicedMargin = 6;
constexpr double ghostShare = 0.08;
constexpr double shortestRateSeconds = 0.5;
constexpr double latencyWindow = 30;
constexpr double leastOverlap = 0.3;
constexpr double mostOverlap = 4.0;
constexpr qint64 leastBaselineWords = 8;

bool isMine(const MeetingAnalysis::Turn& turn) {
    return turn.speaker.is(u"Me");
}

bool hasFiniteTimes(const MeetingAnalysis::Turn& turn) {
    return std::isfinite(turn.start) && std::isfinite(turn.end);
}

// A whole number of a computed index as a 64-bit integer, held far inside its range so that
// no finite time converts out of range; callers clamp it into their tracks.
std::int64_t index(double value) {
    // Two results can be subtracted without overflow, since 8e18 still fits in 64 bits. The clamp
    // lets NaN through, so callers check hasFiniteTimes first.
    constexpr double limit = 4e18;
    return std::int64_t(std::clamp(std::trunc(value), -limit, limit));
}

// The half-second frames [trunc(start / 0.5), min(trunc(end / 0.5) + 1, count)) that a turn
// touches, clamped into the series.
std::pair<std::int64_t, std::int64_t> touchedFrames(double start, double end, std::int64_t count) {
    // A turn from 1.2 to 2.5 s gives first 2 and last 6, so frames 2 to 5. `last` is never below
    // `first`, which the std::fill calls on these ranges depend on.
    const std::int64_t first = std::clamp<std::int64_t>(index(start / frameSeconds), 0, count);
    const std::int64_t last = std::clamp<std::int64_t>(index(end / frameSeconds) + 1, first, count);
    return {first, last};
}

// The series length for a document's duration: 0 when it is no number or negative, at most a day.
std::int64_t seriesLength(double duration) {
    if (!std::isfinite(duration) || duration < 0)
        duration = 0;
    duration = std::min(duration, maxDurationSeconds);
    // The extra frame holds the end point: 10 s gives 21 frames, so a turn ending exactly at 10 s
    // can still mark frame 20. A duration of 0 gives one frame.
    return std::int64_t(std::ceil(duration / frameSeconds)) + 1;
}

double aggregate(std::span<const double> values, Aggregate how) {
    return how == Aggregate::Mean ? VoiceStats::mean(values) : VoiceStats::median(values);
}

// What measureTurn needs beyond the turn itself. The tracks are references and must outlive the
// context; extract updates the last two fields between turns, so the values depend on the order of
// the turn list.
struct TurnContext {
    const std::vector<double>& levels;
    const std::vector<double>& pitch;
    double floor = 0;
    double userMedian = nan;
    double lastOtherEnd = 0;
    bool seenOther = false;
};

VoiceMeasurements::Turn measureTurn(const MeetingAnalysis::Turn& turn, std::int64_t p,
                                    std::int64_t q, const TurnContext& context) {
    // p and q may lie past the recording's end. The slice is then shorter than the turn or empty,
    // and the code below has to cope with both.
    const std::vector<double> slice = clampedSlice(context.levels, p, q);
    const std::vector<double> pitchSlice = clampedSlice(context.pitch, p, q);
    const QString& text = turn.text.toString();
    VoiceMeasurements::Turn measured;
    measured.id = turn.id.toString();
    measured.start = turn.start;
    measured.end = turn.end;
    measured.words = wordCount(text);
    const double seconds = std::max(turn.end - turn.start, shortestRateSeconds);

    const double voicedAbove = context.floor + voicedMargin;
    std::int64_t voiced = 0, run = 0;
    std::optional<std::int64_t> firstVoiced;
    double voicedSum = 0;
    for (std::size_t k = 0; k < slice.size(); ++k) {
        if (!(slice[k] > voicedAbove)) {
            ++run;
            continue;
        }
        // A run is stored only once a voiced frame ends it, so silence that lasts to the end of
        // the slice is not listed. For a turn starting at 20 s, 80 quiet frames before k = 300
        // give a pause at 22.2 s lasting 0.8 s.
        if (run >= shortestPause)
            measured.pauses.push_back(
                {VoiceStats::oneDecimal(turn.start + double(std::int64_t(k) - run) / 100),
                 VoiceStats::oneDecimal(double(run) / 100)});
        run = 0;
        ++voiced;
        voicedSum += slice[k];
        if (!firstVoiced)
            firstVoiced = std::int64_t(k);
    }
    // Silence before the first voiced frame, or 0 when no frame is voiced.
    const double lead = VoiceStats::oneDecimal(double(firstVoiced.value_or(0)) / 100);

    const std::size_t tailStart =
        pitchSlice.size() > pitchEndFrames ? pitchSlice.size() - pitchEndFrames : 0;
    std::vector<double> xs, ys;
    for (std::size_t j = tailStart; j < pitchSlice.size(); ++j) {
        // Unvoiced frames are skipped, but x keeps the real time of the others, so gaps do not
        // steepen the slope.
        if (std::isnan(pitchSlice[j]))
            continue;
        xs.push_back(double(j - tailStart) / 100);
        ys.push_back(pitchSlice[j]);
    }
    // A slope of 0 can mean a level ending or fewer than eight pitched frames in the last 1.2 s.
    measured.pitchEndSlope =
        xs.size() < leastSlopePoints ? 0 : VoiceStats::oneDecimal(VoiceStats::slope(xs, ys));

    // Quiet frames would pull the level down, so they count only when nothing is voiced. If even
    // that mean is not finite, the floor stands in.
    double level = voiced > 0 ? voicedSum / double(voiced) : VoiceStats::mean(slice);
    if (!std::isfinite(level))
        level = context.floor;
    measured.db = VoiceStats::oneDecimal(level);

    const double median = VoiceStats::median(pitchSlice);
    // The pitch is stored relative to the median of the whole recording and stays unset when
    // either median is missing.
    if (std::isfinite(median) && std::isfinite(context.userMedian))
        measured.pitch = VoiceStats::oneDecimal(median - context.userMedian);

    if (context.seenOther) {
        // The gap since the other side's last turn only decides whether a latency is stored; the
        // value itself is the silence at the start of this turn.
        if (turn.start - context.lastOtherEnd < latencyWindow)
            measured.latency = lead;
        const double early = context.lastOtherEnd - turn.start;
        // If the other side ended at 12.0 s and this turn starts at 11.2 s, the overlap is 0.8 s.
        // Exactly 4 s still counts, anything longer does not.
        if (early > leastOverlap && early <= mostOverlap)
            measured.overlap = VoiceStats::oneDecimal(early);
    }

    measured.fillers = fillerCount(text);
    measured.seconds = VoiceStats::oneDecimal(seconds);
    // 30 words in 12 s give 150 words per minute.
    measured.rate = qint64(std::nearbyint(double(measured.words) / seconds * 60));
    // A turn with text but hardly any sound on the microphone: in a 5 s turn of 500 frames, 39
    // voiced ones are a share of 0.078 and make it a ghost. The empty test comes first to avoid
    // dividing by zero.
    measured.ghost = slice.empty() || double(voiced) / double(slice.size()) < ghostShare;
    return measured;
}

VoiceMeasurements::Baseline baselineOf(const std::vector<VoiceMeasurements::Turn>& turns,
                                       double floor) {
    std::vector<double> rates, fillersPerMinute, levels, pitches;
    for (const VoiceMeasurements::Turn& turn : turns) {
        // Short turns give erratic rates and ghosts carry no real level, so neither shapes the
        // baseline.
        if (turn.words < leastBaselineWords || turn.ghost)
            continue;
        rates.push_back(double(turn.rate));
        // The division is sound because measureTurn keeps `seconds` at 0.5 or more. Three fillers
        // in 30 s give 6 per minute.
        fillersPerMinute.push_back(double(turn.fillers) / (turn.seconds / 60));
        levels.push_back(turn.db);
        if (turn.pitch)
            pitches.push_back(*turn.pitch);
    }
    VoiceMeasurements::Baseline baseline;
    // With no usable turn only the level is estimated, 15 dB above the floor; the other fields
    // keep their defaults.
    if (rates.empty()) {
        baseline.db = VoiceStats::oneDecimal(floor + 15);
        return baseline;
    }
    baseline.rate = qint64(std::trunc(VoiceStats::median(rates)));
    baseline.fillersPerMin = VoiceStats::oneDecimal(VoiceStats::median(fillersPerMinute));
    baseline.db = VoiceStats::oneDecimal(VoiceStats::median(levels));
    if (const auto low = VoiceStats::percentile(pitches, 10))
        baseline.pitchLow = VoiceStats::oneDecimal(*low);
    if (const auto high = VoiceStats::percentile(pitches, 90))
        baseline.pitchHigh = VoiceStats::oneDecimal(*high);
    return baseline;
}

}  // namespace

const QRegularExpression& fillerRegex() {
    static const QRegularExpression regex = [] {
        QRegularExpression made(
            QStringLiteral(
                R"(\b(um+|uh+|erm|hmm|basically|literally|you know|sort of|kind of|i mean|like,)\b)"),
            QRegularExpression::CaseInsensitiveOption |
                QRegularExpression::UseUnicodePropertiesOption);
        made.optimize();  // compiled here, once, before any thread shares it
        return made;
    }();
    return regex;
}

qint64 fillerCount(const QString& text) {
    qint64 count = 0;
    // The increment consumes the match; without it the loop would not end. "Um, you know, ummm"
    // counts 3.
    for (auto it = fillerRegex().globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

std::vector<double> frameLevels(const std::vector<float>& samples) {
    const auto n = std::int64_t(samples.size());
    // One level per 10 ms plus one: 16,000 samples give 101. Empty input still gives one level, so
    // callers that need audio must check the samples themselves.
    const std::int64_t count = n / hopSize + 1;
    // Energy of each 160-sample half window, once: level k adds halves k − 1 and k. Eight
    // partial sums keep the loop vectorised; the order of float additions differs from one
    // running sum only by float rounding.
    std::vector<float> halves(std::size_t(count), 0.0f);
    for (std::int64_t h = 0; h < count; ++h) {
        const std::int64_t begin = h * hopSize, end = std::min(begin + hopSize, n);
        float lanes[8] = {};
        std::int64_t i = begin;
        for (; i + 8 <= end; i += 8)
            for (int l = 0; l < 8; ++l)
                lanes[l] += samples[std::size_t(i + l)] * samples[std::size_t(i + l)];
        float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
                    ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        for (; i < end; ++i)
            sum += samples[std::size_t(i)] * samples[std::size_t(i)];
        halves[std::size_t(h)] = sum;
    }
    std::vector<double> levels(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        // Level 0 has no half before it, and the last half may be partial or empty. The missing
        // samples count as silence, because the energy is divided by 320 regardless.
        const float energy = (k > 0 ? halves[std::size_t(k - 1)] : 0.0f) + halves[std::size_t(k)];
        // The lower bound keeps the logarithm finite: digital silence becomes −100 dB, and a
        // constant amplitude of 0.1 becomes −20 dB.
        levels[std::size_t(k)] = 20 * std::log10(std::max(1e-5, std::sqrt(double(energy) / 320)));
    }
    return levels;
}

std::vector<double> offsetTrack(std::vector<double> track, double seconds) {
    if (!std::isfinite(seconds))
        return track;
    // A day of frames in front is already more than any series reads.
    const double limit = maxDurationSeconds * 100 + 1;
    // An offset of 0.25 s is 25 frames: positive puts 25 empty frames in front, negative removes
    // the first 25.
    const auto k = std::int64_t(
        std::clamp(std::round(seconds * double(sampleRate) / double(hopSize)), -4e18, limit));
    if (k > 0) {
        track.insert(track.begin(), std::size_t(k), nan);
    } else if (k < 0) {
        // Limited to the track's size, since erasing past the end is undefined; a large negative
        // offset leaves an empty track.
        track.erase(track.begin(), track.begin() + std::ptrdiff_t(std::min<std::int64_t>(
                                                       -k, std::int64_t(track.size()))));
    }
    return track;
}

std::vector<double> frameTrack(const std::vector<double>& track, std::int64_t count,
                               Aggregate how) {
    std::vector<double> frames(std::size_t(std::max<std::int64_t>(0, count)), nan);
    const auto length = std::int64_t(track.size());
    // Frames past the end of the track stay NaN. A track of 120 levels fills frames 0 and 1 from
    // 50 levels each and frame 2 from the remaining 20.
    for (std::int64_t i = 0; i < count && levelsPerFrame * i < length; ++i) {
        const std::span<const double> values(
            track.data() + levelsPerFrame * i,
            std::size_t(std::min(levelsPerFrame, length - levelsPerFrame * i)));
        if (std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
            continue;
        frames[std::size_t(i)] = aggregate(values, how);
    }
    return frames;
}

std::vector<double> clampedSlice(const std::vector<double>& track, std::int64_t from,
                                 std::int64_t to) {
    const auto length = std::int64_t(track.size());
    from = std::clamp<std::int64_t>(from, 0, length);
    to = std::clamp<std::int64_t>(to, from, length);
    return {track.begin() + std::ptrdiff_t(from), track.begin() + std::ptrdiff_t(to)};
}

std::vector<std::optional<double>> seriesValues(const std::vector<double>& track) {
    std::vector<std::optional<double>> values;
    values.reserve(track.size());
    for (const double v : track)
        values.push_back(std::isfinite(v) ? std::optional(VoiceStats::oneDecimal(v))
                                          : std::nullopt);
    return values;
}

Result extract(const QString& micURL, const std::optional<QString>& systemURL,
               const std::optional<QString>& mixedURL, const QList<MeetingAnalysis::Turn>& turns,
               double duration, double systemOffset) {
    std::vector<float> mic = readSamples(micURL);
    if (mic.empty())
        throw VoiceFeatureExtractorError::emptyAudio();
    const std::vector<double> levels = frameLevels(mic);
    const std::vector<double> pitchTrack = YinPitchTracker::track(mic, levels, turns);

    std::optional<std::vector<double>> others;
    bool hasThemTrack = false, fromMix = false;
    // The other side's own track wins over the mix whenever its file exists. The offset applies to
    // that track alone, and hasThemTrack stays false for the mix.
    if (systemURL && QFileInfo::exists(*systemURL)) {
        others = offsetTrack(frameLevels(readSamples(*systemURL)), systemOffset);
        hasThemTrack = true;
    } else if (mixedURL && QFileInfo::exists(*mixedURL)) {
        others = frameLevels(readSamples(*mixedURL));
        fromMix = true;
    }

    const std::int64_t count = seriesLength(duration);
    // The level that a fifth of the recording stays below serves as background noise, and the
    // voiced test in measureTurn builds on it.
    const double floor = VoiceStats::percentile(levels, 20).value_or(-80);
    const std::vector<double> you = frameTrack(levels, count, Aggregate::Mean);
    std::vector<double> them = others ? frameTrack(*others, count, Aggregate::Mean)
                                      : std::vector<double>(std::size_t(count), nan);
    const std::vector<double> pitchFrames = frameTrack(pitchTrack, count, Aggregate::Median);
    // The mix holds the user too: every frame a turn of theirs touches is not the other side.
    if (fromMix) {
        for (const MeetingAnalysis::Turn& turn : turns) {
            if (!isMine(turn) || !hasFiniteTimes(turn))
                continue;
            const auto [first, last] = touchedFrames(turn.start, turn.end, count);
            std::fill(them.begin() + first, them.begin() + last, nan);
        }
    }

    TurnContext context{levels, pitchTrack, floor, VoiceStats::median(pitchTrack)};
    std::vector<VoiceMeasurements::Turn> measured;
    for (const MeetingAnalysis::Turn& turn : turns) {
        // A turn without finite times says nothing about when anyone spoke.
        if (!hasFiniteTimes(turn))
            continue;
        if (!isMine(turn)) {
            // The most recent other turn in list order, not the latest end so far, is what the
            // next user turn is compared with.
            context.lastOtherEnd = turn.end;
            context.seenOther = true;
            continue;
        }
        const std::int64_t p = index(turn.start * 100), q = index(turn.end * 100);
        // Turns under 1 s are not measured and so are missing from the turns, the rate series and
        // the baseline.
        if (q - p < shortestTurn)
            continue;
        measured.push_back(measureTurn(turn, p, q, context));
    }

    std::vector<std::optional<qint64>> rate(static_cast<std::size_t>(count));
    for (const VoiceMeasurements::Turn& turn : measured) {
        if (turn.ghost)
            continue;
        const auto [first, last] = touchedFrames(turn.start, turn.end, count);
        // When two turns touch the same frame, the later one in the list wins: turns ending at 5.2
        // s and starting at 5.3 s share frame 10.
        std::fill(rate.begin() + first, rate.begin() + last, turn.rate);
    }
    std::vector<double> relativePitch(pitchFrames.size());
    // NaN survives the subtraction, so unpitched frames stay empty, and without a user median the
    // whole series does.
    for (std::size_t i = 0; i < pitchFrames.size(); ++i)
        relativePitch[i] = pitchFrames[i] - context.userMedian;

    Result result;
    result.measurements.floor = VoiceStats::oneDecimal(floor);
    result.measurements.hasThemTrack = hasThemTrack;
    result.measurements.series = {seriesValues(you), seriesValues(them),
                                  seriesValues(relativePitch), std::move(rate)};
    result.measurements.baseline = baselineOf(measured, floor);
    // Moved only after baselineOf has read the turns. The samples follow last, handed over without
    // a copy so that clips can be cut from them later.
    result.measurements.turns = std::move(measured);
    result.micSamples = std::move(mic);
    return result;
}

}  // namespace tessarine::VoiceFeatureExtractor
