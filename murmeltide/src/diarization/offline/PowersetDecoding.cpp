/*
 * Turns per-class scores for audio frames into log probabilities and 0/1 activity for up to three
 * speakers, where one class stands for a set of speakers. decodeFrames is the bulk path: it sends
 * whole blocks to decodeBlock and the remaining frames to decodeFrame, and both hand each frame's
 * probabilities and winner to countFrame. That step writes the activity row and adds to counters
 * held in the object, so concurrent calls on one object would race. Separate objects can each
 * decode a part and be joined with merge before logRun reports the totals.
 */
#include "murmeltide/diarization/offline/PowersetDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "OfflineArrays.hpp"
#include "common/FastExp.hpp"

namespace murmeltide {

const std::vector<std::vector<int>>& offlinePowersetTable() {
    // The position is the class number and the entry its speakers: class 0 is silence, class 5 is
    // speakers 0 and 2 together. Reordering entries changes the meaning of every decoded frame.
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const std::vector<std::vector<int>> table = {{},     {0},    {1},    {2},
                                                        {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

// Computes log(sum(exp(v))) by taking the largest value out first, so the exponents are at most
// zero and large scores cannot overflow. For {100, 100} the sum is 1 + 1 and the result 100 + log
// 2, about 100.693. No values gives minus infinity, the log of an empty sum.
float logSumExp(const float* values, std::size_t count) {
    if (count == 0)
        return -std::numeric_limits<float>::infinity();
    float m = values[0];
    for (std::size_t i = 1; i < count; ++i)
        if (values[i] > m)
            m = values[i];
    // The exponentials a block at a time in vector lanes, then summed in order.
    float sum = 0;
    if (count <= 16) {
        float e[16];
        for (std::size_t i = 0; i < count; ++i)
            e[i] = fastExp(values[i] - m);
        for (std::size_t i = 0; i < count; ++i)
            sum += e[i];
        return m + std::log(sum);
    }
    float e[16];
    // The last block may be short: 20 values go as 16 and then 4. The terms are added in index
    // order, as in the short branch above.
    for (std::size_t first = 0; first < count; first += 16) {
        const std::size_t n = std::min<std::size_t>(16, count - first);
        for (std::size_t i = 0; i < n; ++i)
            e[i] = fastExp(values[first + i] - m);
        for (std::size_t i = 0; i < n; ++i)
            sum += e[i];
    }
    return m + std::log(sum);
}

// Expands the table into one fixed row of three activities per class, so decoding a frame is a
// lookup: {0, 2} becomes 1, 0, 1. Speaker numbers outside 0 to 2 are dropped, and a class left
// with none counts as silence in speaks_.
PowersetDiagnostics::PowersetDiagnostics(const std::vector<std::vector<int>>& table,
                                         float onsetThreshold)
    : classWins(table.size(), 0),
      classProbabilitySums(table.size(), 0.0f),
      table_(table),
      activity_(table.size(), {0.0f, 0.0f, 0.0f}),
      speaks_(table.size(), 0),
      onset_(onsetThreshold) {
    for (std::size_t c = 0; c < table.size(); ++c)
        for (int s : table[c])
            if (s >= 0 && s < 3) {
                activity_[c][std::size_t(s)] = 1.0f;
                speaks_[c] = 1;
            }
}

// Writes one frame's log softmax to logRow (classes values) and its speaker activity to weightRow
// (three values), and updates the counters.
void PowersetDiagnostics::decodeFrame(const float* x, std::size_t classes, float* logRow,
                                      float* weightRow) {
    std::size_t winner = 0;
    float best = -3.4028235e38f;
    for (std::size_t c = 0; c < classes; ++c) {
        // The strict comparison lets the lowest class win a tie, so a tie with class 0 decodes as
        // silence. decodeBlock has to break ties the same way.
        if (x[c] > best) {
            best = x[c];
            winner = c;
        }
    }
    // One exponential per class serves both the normaliser and the probabilities. Up to eight
    // classes (the usual seven) take one fixed block of lanes, padded with classes of no
    // probability, so no class is left to a scalar tail.
    constexpr std::size_t kLanes = 8;
    alignas(32) float block[kLanes];
    float* p = block;
    float sum = 0;
    if (classes <= kLanes) {
        float v[kLanes];
        for (std::size_t c = 0; c < kLanes; ++c)
            v[c] = c < classes ? x[c] : -std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < kLanes; ++c)
            p[c] = fastExp(v[c] - best);
    } else {
        // The scratch buffer only grows and is kept between calls, so wide inputs do not allocate
        // on every frame.
        if (probabilities_.size() < classes)
            probabilities_.resize(classes);
        p = probabilities_.data();
        for (std::size_t c = 0; c < classes; ++c)
            p[c] = fastExp(x[c] - best);
    }
    // Only real classes are summed; the padded lanes never reach a result.
    for (std::size_t c = 0; c < classes; ++c)
        sum += p[c];
    // l is the log of the sum of exponentials, with best added back. Scores {1, 1} give sum 2 and
    // l about 1.693, so each log probability is about -0.693 and each probability 0.5.
    const float l = best + std::log(sum);
    const float inverse = 1.0f / sum;
    for (std::size_t c = 0; c < classes; ++c) {
        logRow[c] = x[c] - l;
        p[c] *= inverse;
    }
    countFrame(p, classes, winner, weightRow);
}

// Takes normalised probabilities, not scores. It reads p[0] as silence, so it needs at least one
// class, and the table must not be empty.
void PowersetDiagnostics::countFrame(const float* p, std::size_t classes, std::size_t winner,
                                     float* weightRow) {
    const std::size_t tableSize = table_.size();
    const std::size_t counted = std::min(classes, tableSize);
    float* sums = classProbabilitySums.data();
    for (std::size_t c = 0; c < counted; ++c)
        sums[c] += p[c];
    if (winner < tableSize)
        classWins[winner] += 1;
    // A winner beyond the table is decoded as the table's last class, though classWins leaves it
    // out. With 8 entries, winner 8 takes the activity and probability of class 7.
    const std::size_t decoded = std::min(winner, tableSize - 1);
    const std::array<float, 3>& row = activity_[decoded];
    weightRow[0] = row[0];
    weightRow[1] = row[1];
    weightRow[2] = row[2];
    if (speaks_[decoded]) {
        const float w = p[decoded];
        speechFrames += 1;
        winningMinimum = std::min(winningMinimum, w);
        winningMaximum = std::max(winningMaximum, w);
        // The counts are cumulative: a winning probability of 0.8 is added at every threshold up
        // to 0.8.
        for (std::size_t t = 0; t < thresholds.size(); ++t)
            thresholdCounts[t] += w >= thresholds[t];
        winningProbabilitySum += w;
        emptyClassProbabilitySum += p[0];
    }
    // This measure does not depend on the winner. With probabilities 0.4, 0.3, 0.3 silence wins
    // and the frame adds nothing to speechFrames, yet q is 0.6 and passes an onset of 0.5.
    const float q = std::clamp(1.0f - p[0], 0.0f, 1.0f);
    maskSpeechFrames += q >= onset_;
}

// Input and logRows are packed frame by frame with classes values each, weightRows with three.
// Frames are handled in order, and those that do not fill a block, or have too many classes for
// one, go through decodeFrame.
void PowersetDiagnostics::decodeFrames(const float* x, std::size_t frames, std::size_t classes,
                                       float* logRows, float* weightRows) {
    std::size_t f = 0;
    if (classes >= 1 && classes <= kBlockClasses) {
        for (; f + kBlockFrames <= frames; f += kBlockFrames)
            decodeBlock(x + f * classes, classes, logRows + f * classes, weightRows + f * 3);
    }
    for (; f < frames; ++f)
        decodeFrame(x + f * classes, classes, logRows + f * classes, weightRows + f * 3);
}

// decodeFrame's arithmetic, step for step, with a block of frames in the vector lanes instead
// of a frame's classes: the winner is chosen without branches, and every frame's results and
// counters come out bit for bit as decodeFrame's.
void PowersetDiagnostics::decodeBlock(const float* x, std::size_t classes, float* logRows,
                                      float* weightRows) {
    constexpr std::size_t L = kBlockFrames;
    alignas(64) float t[kBlockClasses][L];  // class by class, a frame a lane
    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t c = 0; c < classes; ++c)
            t[c][l] = x[l * classes + c];
    alignas(64) float best[L];
    alignas(64) std::int32_t winner[L];
    for (std::size_t l = 0; l < L; ++l) {
        best[l] = -3.4028235e38f;
        winner[l] = 0;
    }
    for (std::size_t c = 0; c < classes; ++c) {
        for (std::size_t l = 0; l < L; ++l) {
            const bool greater = t[c][l] > best[l];
            best[l] = greater ? t[c][l] : best[l];
            winner[l] = greater ? std::int32_t(c) : winner[l];
        }
    }
    alignas(64) float p[kBlockClasses][L];
    alignas(64) float sum[L] = {};
    for (std::size_t c = 0; c < classes; ++c)
        for (std::size_t l = 0; l < L; ++l)
            p[c][l] = fastExp(t[c][l] - best[l]);
    // Classes are added in ascending order, as in decodeFrame; another order could round
    // differently and break the bit-for-bit match.
    for (std::size_t c = 0; c < classes; ++c)
        for (std::size_t l = 0; l < L; ++l)
            sum[l] += p[c][l];
    alignas(64) float normaliser[L], inverse[L];
    for (std::size_t l = 0; l < L; ++l) {
        normaliser[l] = best[l] + std::log(sum[l]);
        inverse[l] = 1.0f / sum[l];
    }
    for (std::size_t c = 0; c < classes; ++c)
        for (std::size_t l = 0; l < L; ++l)
            p[c][l] *= inverse[l];
    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t c = 0; c < classes; ++c)
            logRows[l * classes + c] = t[c][l] - normaliser[l];
    // The counters frame by frame, in order, as decodeFrame keeps them.
    float frame[kBlockClasses];
    // Frame order matters because the running sums are floating point. Each frame's probabilities
    // are gathered back from the lanes into one row for countFrame.
    for (std::size_t l = 0; l < L; ++l) {
        for (std::size_t c = 0; c < classes; ++c)
            frame[c] = p[c][l];
        countFrame(frame, classes, std::size_t(winner[l]), weightRows + l * 3);
    }
}

// Adds another object's counters to this one. Table, thresholds and onset are not compared, so
// both objects need the same ones for the totals to mean anything. Merging in a fixed order keeps
// the floating-point sums repeatable.
void PowersetDiagnostics::merge(const PowersetDiagnostics& later) {
    for (std::size_t c = 0; c < classWins.size() && c < later.classWins.size(); ++c) {
        classWins[c] += later.classWins[c];
        classProbabilitySums[c] += later.classProbabilitySums[c];
    }
    speechFrames += later.speechFrames;
    winningProbabilitySum += later.winningProbabilitySum;
    winningMinimum = std::min(winningMinimum, later.winningMinimum);
    winningMaximum = std::max(winningMaximum, later.winningMaximum);
    emptyClassProbabilitySum += later.emptyClassProbabilitySum;
    for (std::size_t t = 0; t < thresholdCounts.size(); ++t)
        thresholdCounts[t] += later.thresholdCounts[t];
    maskSpeechFrames += later.maskSpeechFrames;
}

void PowersetDiagnostics::logFirstWindow(const FrameMatrix& weights,
                                         const AppLogger& logger) const {
    std::int64_t counts[3] = {0, 0, 0};
    // Counts per speaker, so a frame with two active speakers adds to two counts.
    for (const auto& row : weights)
        for (std::size_t s = 0; s < 3 && s < row.size(); ++s)
            if (row[s] >= onset_)
                counts[s] += 1;
    logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                 std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
}

void PowersetDiagnostics::logRun(std::int64_t numChunks, std::int64_t numFrames,
                                 double frameDuration, const AppLogger& logger) const {
    using offline::formatFixed;
    std::int64_t total = 0;
    for (auto w : classWins)
        total += w;
    if (total > 0) {
        // Speech is whatever class 0 did not win: wins of 60, 30 and 10 give 40 speech frames of
        // 100, a ratio of 0.400.
        const std::int64_t speech = total - classWins[0];
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                     " totalFrames=" + std::to_string(total) + " speechRatio=" +
                     formatFixed(double(speech) / double(total), 3) + " avgNonSpeechProb=" +
                     formatFixed(classProbabilitySums[0] / double(total), 3));
    }
    // The caller supplies this total, separately from the wins counted above. A frame decoded in
    // two overlapping windows counts twice, in the seconds as well.
    const std::int64_t frames = numChunks * numFrames;
    if (frames > 0) {
        logger.debug("Segmentation mask speech frames = " + std::to_string(maskSpeechFrames) +
                     " / " + std::to_string(frames) +
                     " (ratio=" + formatFixed(double(maskSpeechFrames) / double(frames), 3) +
                     ", speechSeconds\u2248" +
                     formatFixed(double(maskSpeechFrames) * frameDuration, 1) + "s)");
    }
    // The averages divide by this count, and the minimum and maximum describe real frames only
    // once there has been one.
    if (speechFrames > 0) {
        const double d = double(speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) +
                     ", avg=" + formatFixed(winningProbabilitySum / d, 3) + ", min=" +
                     formatFixed(winningMinimum, 3) + ", max=" + formatFixed(winningMaximum, 3));
        std::string line = "Winning probability distribution ";
        for (std::size_t t = 0; t < thresholds.size(); ++t) {
            if (t > 0)
                line += ", ";
            line +=
                "\u2265" + formatFixed(thresholds[t], 3) + ":" + std::to_string(thresholdCounts[t]);
        }
        logger.debug(line);
        logger.debug("Empty-class probability on speech frames: avg=" +
                     formatFixed(emptyClassProbabilitySum / d, 3));
    }
}

}  // namespace murmeltide
