/*
 * Scores a hypothesis diarization against a reference by cutting time into fixed frames and
 * comparing who is active in each. Both sides' speaker names are numbered and their segments
 * painted into frame-by-speaker flag tables. Frames shared by each pair of speakers are counted,
 * and an optimal one-to-one assignment pairs hypothesis speakers with reference speakers. Only
 * then are missed, false and confused frames summed, leaving out those near reference boundaries,
 * and converted to seconds and a rate.
 */
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"

namespace murmeltide::DiarizationDER {
namespace {

// Activity cells (frames x speakers, both sides) the scorer will hold: 1 GiB of flags, far
// past any recording, well short of what a stray 1e12 s segment would ask for.
constexpr double maxCells = 1 << 30;

// names holds each distinct speaker once, in order of first appearance; ofSegment holds, for each
// segment, an index into names. Speakers A, B, A give names {A, B} and ofSegment {0, 1, 0}.
struct Labels {
    std::vector<std::string> names;
    std::vector<std::size_t> ofSegment;
};

// Also raises maxEnd to the latest end seen. compute passes the same variable for both sides, so
// one frame count covers them both.
Labels number(const std::vector<DERSpeakerSegment>& segments, double& maxEnd) {
    Labels labels;
    std::unordered_map<std::string, std::size_t> index;
    labels.ofSegment.reserve(segments.size());
    for (const DERSpeakerSegment& s : segments) {
        // Infinite or NaN times must be refused here, before compute derives the table size from
        // them and mark casts them to frame numbers.
        if (!std::isfinite(s.start) || !std::isfinite(s.end))
            throw DiarizerError::processingFailed("error rate: segment times must be finite");
        const auto [it, added] = index.emplace(s.speaker, labels.names.size());
        if (added)
            labels.names.push_back(s.speaker);
        labels.ofSegment.push_back(it->second);
        maxEnd = std::max(maxEnd, s.end);
    }
    return labels;
}

// ceil(x - 0.5): the nearest frame, halves downward.
double nearestFrame(double seconds, double frameStep) {
    // With a step of 0.5 s, 1.25 s is 2.5 frames and gives ceil(2.0) = 2, while 1.5 s gives
    // ceil(2.5) = 3.
    return std::ceil(seconds / frameStep - 0.5);
}

// Sets the flag of each frame a segment covers, first frame included and last excluded.
// Overlapping segments of one speaker set the same flag again, so they do not count twice.
void mark(const std::vector<DERSpeakerSegment>& segments, const Labels& labels, std::int64_t frames,
          double frameStep, std::vector<std::uint8_t>& activity) {
    const std::size_t speakers = labels.names.size();
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const DERSpeakerSegment& s = segments[k];
        if (!(s.start < s.end))
            continue;
        // Both limits are clamped before the cast, so a negative start or a late end cannot index
        // outside the table.
        const double first = std::max(0.0, nearestFrame(s.start, frameStep));
        const double last = std::min(static_cast<double>(frames), nearestFrame(s.end, frameStep));
        for (auto f = static_cast<std::int64_t>(first); f < static_cast<std::int64_t>(last); ++f)
            activity[static_cast<std::size_t>(f) * speakers + labels.ofSegment[k]] = 1;
    }
}

}  // namespace

// Returns 1 for frames to score and 0 for frames around a reference start or end. The collar is
// the full width, half on each side, widened outward to whole frames: collar 1.0, step 0.5 and a
// boundary at 2.0 s clear frames 3 and 4.
std::vector<std::uint8_t> scoringMask(const std::vector<DERSpeakerSegment>& reference,
                                      std::int64_t frames, double frameStep, double collar) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(std::max<std::int64_t>(0, frames)), 1);
    if (!(collar > 0))
        return mask;
    const double half = collar * 0.5;
    const double total = static_cast<double>(frames);
    for (const DERSpeakerSegment& s : reference) {
        if (!(s.start < s.end))
            continue;
        for (const double t : {s.start, s.end}) {
            const double from = std::max(0.0, std::floor((t - half) / frameStep));
            const double to = std::min(total, std::ceil((t + half) / frameStep));
            for (auto f = static_cast<std::int64_t>(from); f < static_cast<std::int64_t>(to); ++f)
                mask[static_cast<std::size_t>(f)] = 0;
        }
    }
    return mask;
}

// Hungarian algorithm on an n by n row-major cost matrix: returns for each row the column that
// minimises the total cost, in O(n^3). Rows and columns count from 1 inside, so index 0 can stand
// for "none"; p[j] is the row matched to column j.
std::vector<std::int64_t> optimalAssignment(const std::vector<std::int64_t>& cost, std::size_t n) {
    if (n == 0)
        return {};
    // Kept well below the int64 limit so that subtracting potentials and deltas from it does not
    // overflow.
    constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
    std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0), minv(n + 1);
    std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
    std::vector<char> used(n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        // Column 0 is a dummy holding the new row; the search grows from it until it reaches a
        // column without a row.
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j])
                    continue;
                // The potentials u and v keep reduced costs from going negative, which lets the
                // search always extend by the smallest one.
                const std::int64_t reduced = cost[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
                if (reduced < minv[j]) {
                    minv[j] = reduced;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta gives column j1 a reduced cost of zero, while the
            // pairs already matched stay at zero.
            for (std::size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way[], moving each row one column over. This frees a place for the new
        // row without unmatching any earlier one.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<std::int64_t> result(n, -1);
    for (std::size_t j = 1; j <= n; ++j)
        if (p[j] != 0)
            result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
    return result;
}

DERResult compute(const std::vector<DERSpeakerSegment>& reference,
                  const std::vector<DERSpeakerSegment>& hypothesis, double frameStep,
                  double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep))
        throw DiarizerError::processingFailed("error rate: frame step must be positive, got " +
                                              formatDouble(frameStep));
    if (!(collar >= 0) || !std::isfinite(collar))
        throw DiarizerError::processingFailed("error rate: collar must be 0 or more, got " +
                                              formatDouble(collar));
    // Starting at 0 keeps the frame count positive even when all segments end before time 0.
    double maxEnd = 0;
    const Labels ref = number(reference, maxEnd);
    const Labels hyp = number(hypothesis, maxEnd);
    const double frameCount = std::ceil(maxEnd / frameStep) + 1;
    if (ref.names.empty() && hyp.names.empty())
        return {};
    const double speakers = static_cast<double>(ref.names.size() + hyp.names.size());
    // Written as a negated <= so that NaN fails too. It must come before the cast to int64 and the
    // allocations below.
    if (!(frameCount * speakers <= maxCells))
        throw DiarizerError::processingFailed("error rate: " + formatDouble(frameCount) +
                                              " frames of " + formatDouble(frameStep) +
                                              " s are too many to score");
    const auto frames = static_cast<std::int64_t>(frameCount);
    const std::size_t nRef = ref.names.size();
    const std::size_t nHyp = hyp.names.size();
    std::vector<std::uint8_t> refActive(static_cast<std::size_t>(frames) * nRef, 0);
    std::vector<std::uint8_t> hypActive(static_cast<std::size_t>(frames) * nHyp, 0);
    mark(reference, ref, frames, frameStep, refActive);
    mark(hypothesis, hyp, frames, frameStep, hypActive);

    // Counted over all frames, including those the collar later leaves out of the score.
    std::vector<std::int64_t> overlap(nHyp * nRef, 0);
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::uint8_t* h = &hypActive[static_cast<std::size_t>(f) * nHyp];
        const std::uint8_t* r = &refActive[static_cast<std::size_t>(f) * nRef];
        for (std::size_t a = 0; a < nHyp; ++a) {
            if (!h[a])
                continue;
            for (std::size_t b = 0; b < nRef; ++b)
                overlap[a * nRef + b] += r[b];
        }
    }

    const std::size_t n = std::max(nHyp, nRef);
    const std::int64_t top =
        overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    // The assignment minimises, so overlaps are turned round: overlaps 5 and 2 become costs 0 and
    // 3. Padding cells cost top, the same as no overlap, which makes the matrix square when the
    // sides differ in speaker count.
    std::vector<std::int64_t> cost(n * n, top);
    for (std::size_t a = 0; a < nHyp; ++a)
        for (std::size_t b = 0; b < nRef; ++b)
            cost[a * n + b] = top - overlap[a * nRef + b];
    const std::vector<std::int64_t> assigned = optimalAssignment(cost, n);
    std::vector<std::int64_t> mapped(nHyp, -1);
    for (std::size_t a = 0; a < nHyp; ++a) {
        const std::int64_t b = assigned[a];
        // Drops matches with padding columns and pairs that never overlap; those speakers stay at
        // -1.
        if (b >= 0 && static_cast<std::size_t>(b) < nRef && overlap[a * nRef + b] > 0)
            mapped[a] = b;
    }

    const std::vector<std::uint8_t> mask = scoringMask(reference, frames, frameStep, collar);
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!mask[static_cast<std::size_t>(f)])
            continue;
        const std::uint8_t* h = &hypActive[static_cast<std::size_t>(f) * nHyp];
        const std::uint8_t* r = &refActive[static_cast<std::size_t>(f) * nRef];
        std::int64_t refCount = 0, hypCount = 0, correct = 0;
        for (std::size_t b = 0; b < nRef; ++b)
            refCount += r[b];
        for (std::size_t a = 0; a < nHyp; ++a) {
            if (!h[a])
                continue;
            ++hypCount;
            if (mapped[a] >= 0 && r[mapped[a]])
                ++correct;
        }
        // Two reference speakers against one correctly mapped speaker give one miss; one against
        // one wrongly mapped gives one confusion. In a frame, miss and false alarm cannot both be
        // above 0.
        miss += std::max<std::int64_t>(0, refCount - hypCount);
        falseAlarm += std::max<std::int64_t>(0, hypCount - refCount);
        confusion += std::min(refCount, hypCount) - correct;
        total += refCount;
    }

    DERResult result;
    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(total) * frameStep;
    // With no scored reference speech the rate is 0, even if falseAlarm is not; otherwise false
    // alarms can push it above 1.
    result.der = result.totalRefSpeech > 0
                     ? (result.falseAlarm + result.miss + result.confusion) / result.totalRefSpeech
                     : 0;
    for (std::size_t a = 0; a < nHyp; ++a)
        if (mapped[a] >= 0)
            result.mapping[hyp.names[a]] = ref.names[static_cast<std::size_t>(mapped[a])];
    return result;
}

}  // namespace murmeltide::DiarizationDER
