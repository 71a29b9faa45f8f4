#include "murmeltide/diarization/offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numeric>

#include "OfflineArrays.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

namespace {

struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    std::int64_t frameCount = 0;
};

// Frame grids past this many frames are not built: a duration that large comes only from a
// broken offset or frame duration, and the grid would not fit in memory.
constexpr double kMaxFrames = 1e9;

float clampUnit(double v) {
    if (!(v >= 0))
        return 0;
    return static_cast<float>(std::min(v, 1.0));
}

// Stable and allocation-free: a frame's votes number a handful.
template <class T, class Less>
void insertionSort(T* first, T* last, Less less) {
    for (T* i = first; i != last; ++i) {
        T value = *i;
        T* j = i;
        for (; j != first && less(value, *(j - 1)); --j)
            *j = *(j - 1);
        *j = value;
    }
}

double roundHalfAway(double v) {
    return std::round(v);
}

// (best index, cosines) or nothing when the embedding cannot be compared.
std::optional<std::pair<std::size_t, std::vector<double>>> nearestCentroid(
    const std::vector<double>& e, const std::vector<std::vector<double>>& centroids) {
    if (e.empty() || centroids.empty())
        return std::nullopt;
    for (double v : e)
        if (!std::isfinite(v))
            return std::nullopt;
    std::vector<double> cosines;
    std::size_t best = 0;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& c = centroids[k];
        if (c.size() != e.size())
            return std::nullopt;
        double dot = 0, ee = 0, cc = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            dot += e[i] * c[i];
            ee += e[i] * e[i];
            cc += c[i] * c[i];
        }
        const double cosine = dot / std::sqrt(ee * cc);
        if (!std::isfinite(cosine))
            return std::nullopt;
        cosines.push_back(cosine);
        if (cosine > cosines[best])
            best = k;
    }
    return std::make_pair(best, cosines);
}

// The frame grid over the whole recording that every chunk's frames are placed on by their
// chunk's offset.
struct FrameGrid {
    const SegmentationOutput& seg;
    double windowSeconds;  // a chunk's offset step where the segmentation lists none
    double frameDuration;
    std::size_t frames;     // T
    std::size_t centroids;  // C
    std::size_t clusters;   // K: at least one, so that unassigned frames can still be counted
    std::size_t chunks;     // the chunks that have weights

    double offsetOf(std::int64_t i) const {
        return i < static_cast<std::int64_t>(seg.chunkOffsets.size())
                   ? seg.chunkOffsets[std::size_t(i)]
                   : static_cast<double>(i) * windowSeconds;
    }
};

// Nothing when the segmentation has no frames or its grid could not be built.
std::optional<FrameGrid> frameGridOf(const SegmentationOutput& seg, std::size_t centroids,
                                     const OfflineDiarizerConfig& config, const AppLogger& logger) {
    const double fd = seg.frameDuration;
    if (seg.numChunks < 1 || seg.numFrames < 1 || !(fd > 0) || !std::isfinite(fd))
        return std::nullopt;
    FrameGrid grid{seg, config.segmentation.windowDurationSeconds, fd, 0, centroids, 0, 0};
    double covered = 0;
    for (std::int64_t i = 0; i < seg.numChunks; ++i)
        covered = std::max(covered, grid.offsetOf(i) + static_cast<double>(seg.numFrames) * fd);
    // A NaN or endless offset makes no grid: nothing can be placed on it.
    const double frames = std::ceil(covered / fd);
    if (!std::isfinite(frames) || frames > kMaxFrames) {
        logger.warning("Offline reconstruction: a frame grid of " + formatDouble(frames) +
                       " frames is not representable; no segments");
        return std::nullopt;
    }
    grid.frames = static_cast<std::size_t>(std::max(frames, 1.0));
    grid.clusters = std::max<std::size_t>(centroids, 1);
    grid.chunks = std::min<std::size_t>(std::size_t(seg.numChunks), seg.speakerWeights.size());
    return grid;
}

// Votes are sparse: a chunk frame votes for at most its local speakers' clusters, so every
// global frame keeps only the clusters it heard (frame-major runs of entries) instead of a
// T x K grid, which for hours of audio and tens of clusters is mostly zeros.
struct Vote {
    std::uint32_t cluster;  // K is far below 2^32: one centroid each
    std::uint32_t count;    // vote count
    double sum;             // score sum
};

// Per-frame arrays in the narrowest type that holds them (a frame count is below 2^32, a
// cluster index or speaker count below K): hours of audio make millions of frames.
struct FrameVotes {
    std::vector<double> activity;         // the frame's summed local weights
    std::vector<std::uint32_t> coverage;  // the chunk frames placed on it
    // One entry per heard cluster, ordered by cluster, the frames' entries side by side, so
    // the frames, read in order, need no index.
    std::unique_ptr<Vote[]> entries;
    std::vector<std::uint32_t> heard;  // each frame's number of entries
};

// Calls visit(t, w, localCount) for every chunk frame with its global frame t and its weights
// w, after putting the frame's votes (its distinct assigned clusters with their largest
// positive local weight) into local[0, localCount). A frame votes at most once per local
// speaker.
template <class Visit>
void forEachChunkFrame(const FrameGrid& grid,
                       const std::vector<std::vector<std::int64_t>>& assignments, Vote* local,
                       Visit&& visit) {
    static const std::vector<std::int64_t> noRow;
    const double fd = grid.frameDuration;
    const std::size_t T = grid.frames;
    const std::size_t K = grid.clusters;
    for (std::size_t c = 0; c < grid.chunks; ++c) {
        const auto& row = c < assignments.size() ? assignments[c] : noRow;
        const double offset = grid.offsetOf(std::int64_t(c));
        const FrameMatrix& weights = grid.seg.speakerWeights[c];
        const std::size_t speakers = std::min(row.size(), weights.width());
        for (std::size_t n = 0; n < weights.size(); ++n) {
            const std::span<const float> w = weights[n];
            const double position = roundHalfAway((double(n) * fd + offset) / fd);
            if (!std::isfinite(position))
                continue;
            const auto t = static_cast<std::size_t>(std::clamp(position, 0.0, double(T - 1)));
            std::size_t localCount = 0;
            for (std::size_t s = 0; s < speakers; ++s) {
                if (row[s] < 0 || std::size_t(row[s]) >= K || !(double(w[s]) > 0))
                    continue;
                const auto k = std::uint32_t(row[s]);
                std::size_t at = 0;
                while (at < localCount && local[at].cluster != k)
                    ++at;
                if (at == localCount)
                    local[localCount++] = {k, 1, double(w[s])};
                else
                    local[at].sum = std::max(local[at].sum, double(w[s]));
            }
            visit(t, w, localCount);
        }
    }
}

// Two passes rather than one growing list: first the sums and room for each frame's votes,
// then the votes, each cluster's scores added in chunk order as they come. With at most 64
// clusters a frame's room is the number of clusters it hears (a bit each); otherwise every
// vote it receives. Keeping raw votes instead made hours of audio tens of megabytes more,
// mapped and paged in afresh on every call.
FrameVotes gatherVotes(const FrameGrid& grid,
                       const std::vector<std::vector<std::int64_t>>& assignments) {
    const std::size_t T = grid.frames;
    FrameVotes votes;
    votes.activity.assign(T, 0.0);
    votes.coverage.assign(T, 0);
    std::size_t widest = 0;
    for (std::size_t c = 0; c < grid.chunks; ++c)
        widest = std::max(widest, grid.seg.speakerWeights[c].width());
    std::vector<Vote> scratch(std::max<std::size_t>(widest, 1));
    // With cluster bits, a frame's slot holds the bits of the clusters it hears until they are
    // counted, then its room.
    const bool clusterBits = grid.clusters <= 64;
    static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));
    std::vector<std::size_t> voteStart(T + 1, 0);
    double* const activity = votes.activity.data();
    std::uint32_t* const coverage = votes.coverage.data();
    forEachChunkFrame(grid, assignments, scratch.data(),
                      [&](std::size_t t, std::span<const float> w, std::size_t localCount) {
                          double sum = 0;
                          for (float v : w)
                              sum += v;
                          activity[t] += sum;
                          coverage[t] += 1;
                          if (clusterBits) {
                              for (std::size_t i = 0; i < localCount; ++i)
                                  voteStart[t + 1] |= std::size_t(1) << scratch[i].cluster;
                          } else {
                              voteStart[t + 1] += localCount;
                          }
                      });
    if (clusterBits)
        for (std::size_t t = 0; t < T; ++t)
            voteStart[t + 1] = std::size_t(std::popcount(std::uint64_t(voteStart[t + 1])));
    for (std::size_t t = 0; t < T; ++t)
        voteStart[t + 1] += voteStart[t];
    // Left uninitialised: the second pass writes every entry it reads.
    votes.entries.reset(new Vote[voteStart[T]]);
    Vote* const entries = votes.entries.get();
    votes.heard.assign(T, 0);
    std::uint32_t* const heard = votes.heard.data();
    forEachChunkFrame(grid, assignments, scratch.data(),
                      [&](std::size_t t, std::span<const float>, std::size_t localCount) {
                          Vote* const first = entries + voteStart[t];
                          std::uint32_t& n = heard[t];
                          for (std::size_t i = 0; i < localCount; ++i) {
                              const Vote& v = scratch[i];
                              std::size_t at = 0;
                              while (at < n && first[at].cluster != v.cluster)
                                  ++at;
                              if (at == n) {
                                  first[n++] = v;
                              } else {
                                  first[at].sum += v.sum;
                                  first[at].count += 1;
                              }
                          }
                      });
    // Room left over is closed up, and each frame's entries are ordered by cluster.
    std::size_t used = 0;
    for (std::size_t t = 0; t < T; ++t) {
        Vote* const from = entries + voteStart[t];
        if (from != entries + used)
            std::copy(from, from + heard[t], entries + used);
        insertionSort(entries + used, entries + used + heard[t],
                      [](const Vote& a, const Vote& b) { return a.cluster < b.cluster; });
        used += heard[t];
    }
    return votes;
}

// Each frame's number of speakers: its covering chunks' summed weights, averaged and rounded,
// at most the segmentation's speakers and the clusters.
struct SpeakerCounts {
    std::vector<std::int32_t> perFrame;
    std::size_t total = 0;  // the clusters selected over all frames
};

SpeakerCounts countSpeakers(const FrameGrid& grid, const FrameVotes& votes,
                            std::int64_t numSpeakers, const AppLogger& logger) {
    const std::size_t T = grid.frames;
    const auto maxCount = static_cast<std::int64_t>(
        std::min<std::size_t>(std::size_t(std::max<std::int64_t>(numSpeakers, 0)), grid.clusters));
    SpeakerCounts counts;
    counts.perFrame.assign(T, 0);
    // Counts run from 0 to maxCount: one tally each, printed in order as a map of them would be.
    std::vector<std::int64_t> histogram(std::size_t(maxCount) + 1, 0);
    bool anyCovered = false;
    for (std::size_t t = 0; t < T; ++t) {
        if (!(votes.coverage[t] > 0))
            continue;
        anyCovered = true;
        const double quotient =
            std::nearbyint(votes.activity[t] / double(votes.coverage[t]));  // halves to even
        std::int64_t count = 0;
        if (quotient > 0)
            count = quotient >= double(maxCount) ? maxCount : static_cast<std::int64_t>(quotient);
        counts.perFrame[t] = static_cast<std::int32_t>(count);
        counts.total += std::size_t(count);
        histogram[std::size_t(count)] += 1;
    }
    if (anyCovered) {
        std::string line = "Speaker-count histogram ";
        bool first = true;
        for (std::size_t count = 0; count < histogram.size(); ++count) {
            if (histogram[count] == 0)
                continue;
            line += (first ? "" : ", ") + std::to_string(count) + ":" +
                    std::to_string(histogram[count]);
            first = false;
        }
        logger.debug(line);
    }
    return counts;
}

// The selected clusters of frame t, counts[t] of them (a count is at most K already), follow
// those of the frames before it: the heard clusters by score sum, highest first and lower index
// first on ties, then (the tie-break assignment) unheard clusters from index 0, whose sums are
// all 0.
std::vector<std::uint32_t> selectClusters(const FrameGrid& grid, const FrameVotes& votes,
                                          const SpeakerCounts& counts) {
    const std::size_t T = grid.frames;
    const std::size_t K = grid.clusters;
    std::vector<std::uint32_t> selected(counts.total);
    std::vector<Vote> ranked;
    for (std::size_t t = 0, voteAt = 0, selectedAt = 0; t < T; ++t) {
        const Vote* const first = votes.entries.get() + voteAt;
        const Vote* const last = first + votes.heard[t];
        voteAt += votes.heard[t];
        const auto want = std::size_t(counts.perFrame[t]);
        std::uint32_t* out = selected.data() + selectedAt;
        selectedAt += want;
        if (want == 0)
            continue;
        const auto heardCount = std::size_t(last - first);
        std::size_t n = 0;
        if (heardCount <= 64) {
            // A frame hears a handful of clusters and wants fewer: the highest sum still
            // unchosen, the first (lowest cluster) on ties, is the stable descending order's
            // next entry, without copying and sorting the frame's votes.
            std::uint64_t chosen = 0;
            while (n < want && n < heardCount) {
                std::size_t best = heardCount;
                for (std::size_t i = 0; i < heardCount; ++i)
                    if (!(chosen >> i & 1) &&
                        (best == heardCount || first[i].sum > first[best].sum))
                        best = i;
                chosen |= std::uint64_t(1) << best;
                out[n++] = first[best].cluster;
            }
        } else {
            ranked.assign(first, last);
            insertionSort(ranked.data(), ranked.data() + ranked.size(),
                          [](const Vote& a, const Vote& b) { return a.sum > b.sum; });
            for (std::size_t i = 0; i < ranked.size() && n < want; ++i)
                out[n++] = ranked[i].cluster;
        }
        for (std::size_t k = 0; n < want && k < K; ++k) {
            if (std::none_of(first, last,
                             [k](const Vote& v) { return std::size_t(v.cluster) == k; }))
                out[n++] = std::uint32_t(k);
        }
    }
    return selected;
}

// Maximal runs of frames with one speaker and not a single vote, at least `minDurationSeconds`
// long, take the cluster nearest to their span's own embedding in place of the tie-break one.
void reembedZeroVoteRuns(const FrameGrid& grid, const FrameVotes& votes,
                         const SpeakerCounts& counts,
                         const std::vector<std::vector<double>>& centroids,
                         const OfflineReconstruction::Reembed& reembed, double minDurationSeconds,
                         const AppLogger& logger, std::vector<std::uint32_t>& selected) {
    const std::size_t T = grid.frames;
    const double fd = grid.frameDuration;
    const auto zeroVote = [&](std::size_t f) {
        return counts.perFrame[f] == 1 && votes.heard[f] == 0;
    };
    // Each run with where its first frame's selection lies in `selected`.
    struct Run {
        std::size_t start, end, selectedAt;
    };
    std::vector<Run> runs;
    std::size_t t = 0, selectedAt = 0;
    while (t < T) {
        if (!zeroVote(t)) {
            selectedAt += std::size_t(counts.perFrame[t]);
            ++t;
            continue;
        }
        std::size_t end = t;
        while (end < T && zeroVote(end))
            ++end;
        if (double(end - t) * fd >= minDurationSeconds)
            runs.push_back({t, end, selectedAt});
        selectedAt += end - t;
        t = end;
    }
    for (const auto& [start, end, runSelectedAt] : runs) {
        const double startSeconds = double(start) * fd;
        const double endSeconds = double(end) * fd;
        const std::string span = "Zero-vote re-embed [" + offline::formatFixed(startSeconds, 2) +
                                 "s\u2013" + offline::formatFixed(endSeconds, 2) + "s]: ";
        const auto embedding = reembed(startSeconds, endSeconds);
        std::optional<std::pair<std::size_t, std::vector<double>>> nearest;
        if (embedding)
            nearest = nearestCentroid(std::vector<double>(embedding->begin(), embedding->end()),
                                      centroids);
        if (!nearest) {
            logger.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        // A zero-vote frame selects exactly one cluster, so the chosen one takes its place.
        for (std::size_t f = start; f < end; ++f)
            selected[runSelectedAt + (f - start)] = std::uint32_t(nearest->first);
        std::string cosines;
        for (std::size_t k = 0; k < nearest->second.size(); ++k)
            cosines += (k ? ", " : "") + offline::formatFixed(nearest->second[k], 3);
        logger.info(span + "assigned S" + std::to_string(nearest->first + 1) + " (cosines [" +
                    cosines + "])");
    }
}

// Segments are drafted by cluster and finished (id, label, embedding) only once merged and
// filtered: most drafts of a long recording are merged away, and each finished segment
// carries a copy of its centroid.
struct Draft {
    std::size_t cluster;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;
};

Draft makeDraft(std::size_t cluster, double start, double end, double quality) {
    return Draft{cluster, static_cast<float>(start), static_cast<float>(end), clampUnit(quality)};
}

double qualityOf(const Accumulator& a) {
    return a.frameCount > 0 ? a.scoreSum / double(a.frameCount) : a.scoreSum;
}

// The averaged score of cluster k among a frame's entries: its score sum over its vote count, 0
// unheard.
double averagedScore(const Vote* first, const Vote* last, std::size_t k) {
    for (const Vote* v = first; v != last; ++v)
        if (v->cluster == k)
            return v->sum / double(v->count);
    return 0.0;
}

// One draft per run of consecutive frames that select a cluster, its quality the run's mean
// averaged score.
std::vector<Draft> draftRuns(const FrameGrid& grid, const FrameVotes& votes,
                             const SpeakerCounts& counts,
                             const std::vector<std::uint32_t>& selected) {
    const std::size_t T = grid.frames;
    const double fd = grid.frameDuration;
    std::vector<Draft> segments;
    // The open runs by cluster, ascending: a frame has only a few speakers, so a short sorted
    // list beats a tree.
    std::vector<std::pair<std::size_t, Accumulator>> open;
    for (std::size_t t = 0, voteAt = 0, selectedAt = 0; t < T; ++t) {
        const double frameStart = double(t) * fd;
        const double frameEnd = fd + double(t) * fd;
        const Vote* const heardFirst = votes.entries.get() + voteAt;
        const Vote* const heardLast = heardFirst + votes.heard[t];
        voteAt += votes.heard[t];
        const std::uint32_t* active = selected.data() + selectedAt;
        const std::uint32_t* activeEnd = active + counts.perFrame[t];
        selectedAt += std::size_t(counts.perFrame[t]);
        std::erase_if(open, [&](const std::pair<std::size_t, Accumulator>& run) {
            if (std::find(active, activeEnd, run.first) != activeEnd)
                return false;
            if (run.second.start < frameStart)
                segments.push_back(
                    makeDraft(run.first, run.second.start, frameStart, qualityOf(run.second)));
            return true;
        });
        for (const std::uint32_t* a = active; a != activeEnd; ++a) {
            const std::size_t k = *a;
            const double score = averagedScore(heardFirst, heardLast, k);
            auto it =
                std::lower_bound(open.begin(), open.end(), k,
                                 [](const auto& run, std::size_t key) { return run.first < key; });
            if (it != open.end() && it->first == k) {
                it->second.end = frameEnd;
                it->second.scoreSum += score;
                it->second.frameCount += 1;
            } else {
                open.insert(it, {k, Accumulator{frameStart, frameEnd, score, 1}});
            }
        }
    }
    for (const auto& [k, run] : open)
        if (run.end > run.start)
            segments.push_back(makeDraft(k, run.start, run.end, qualityOf(run)));
    return segments;
}

bool startsEarlier(const Draft& a, const Draft& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
}

// By start; a draft of the same cluster at most `minGap` after the one before joins it, the
// joined quality weighted by duration.
std::vector<Draft> mergeGaps(std::vector<Draft> segments, double minGap) {
    std::stable_sort(segments.begin(), segments.end(), startsEarlier);
    std::vector<Draft> merged;
    if (segments.empty())
        return merged;
    Draft current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const Draft& next = segments[i];
        const double gap = double(next.startTimeSeconds) - double(current.endTimeSeconds);
        if (next.cluster == current.cluster && minGap >= gap) {
            const double dA = double(current.endTimeSeconds) - current.startTimeSeconds;
            const double dB = double(next.endTimeSeconds) - next.startTimeSeconds;
            const double q = dA + dB > 0
                                 ? (dA * current.qualityScore + dB * next.qualityScore) / (dA + dB)
                                 : (double(current.qualityScore) + next.qualityScore) * 0.5;
            current.endTimeSeconds = std::max(current.endTimeSeconds, next.endTimeSeconds);
            current.qualityScore = clampUnit(q);
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

// By start, the drafts at least `minDuration` long.
std::vector<Draft> keepLasting(std::vector<Draft> merged, float minDuration) {
    std::stable_sort(merged.begin(), merged.end(), startsEarlier);
    std::vector<Draft> kept;
    for (const Draft& s : merged)
        if (s.endTimeSeconds - s.startTimeSeconds >= minDuration)
            kept.push_back(s);
    return kept;
}

// No two drafts overlap: each starts where the one kept before it ends, its quality scaled by
// the share it keeps, and one left shorter than `minSegment` is dropped.
std::vector<Draft> makeExclusive(const std::vector<Draft>& kept, float minSegment) {
    std::vector<Draft> exclusive;
    for (const Draft& s : kept) {
        const float newStart = exclusive.empty()
                                   ? s.startTimeSeconds
                                   : std::max(exclusive.back().endTimeSeconds, s.startTimeSeconds);
        if (newStart >= s.endTimeSeconds || minSegment > s.endTimeSeconds - newStart)
            continue;
        const float duration = s.endTimeSeconds - s.startTimeSeconds;
        Draft cut = s;
        cut.startTimeSeconds = newStart;
        cut.qualityScore = clampUnit(
            s.qualityScore * (duration > 0 ? (s.endTimeSeconds - newStart) / duration : 1.0f));
        exclusive.push_back(cut);
    }
    return exclusive;
}

// The drafts as segments with an id, the label "S<cluster + 1>" and the cluster's centroid (a
// zero vector for a cluster past the centroids).
std::vector<TimedSpeakerSegment> finish(const std::vector<Draft>& drafts,
                                        const std::vector<std::vector<double>>& centroids) {
    const std::size_t C = centroids.size();
    std::vector<TimedSpeakerSegment> out;
    out.reserve(drafts.size());
    for (const Draft& d : drafts) {
        TimedSpeakerSegment s;
        s.id = makeUuid();
        s.speakerId = "S" + std::to_string(d.cluster + 1);
        if (d.cluster < C)
            s.embedding.assign(centroids[d.cluster].begin(), centroids[d.cluster].end());
        else if (C > 0)
            s.embedding.assign(centroids[0].size(), 0.0f);
        s.startTimeSeconds = d.startTimeSeconds;
        s.endTimeSeconds = d.endTimeSeconds;
        s.qualityScore = d.qualityScore;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& seg, const std::vector<std::vector<std::int64_t>>& assignments,
    const std::vector<std::vector<double>>& centroids, const Reembed& reembed) const {
    const std::optional<FrameGrid> grid = frameGridOf(seg, centroids.size(), config_, logger_);
    if (!grid)
        return {};
    const FrameVotes votes = gatherVotes(*grid, assignments);
    const SpeakerCounts counts = countSpeakers(*grid, votes, seg.numSpeakers, logger_);
    std::vector<std::uint32_t> selected = selectClusters(*grid, votes, counts);
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && reembed)
        reembedZeroVoteRuns(*grid, votes, counts, centroids, reembed,
                            config_.zeroVoteReembed.minDurationSeconds, logger_, selected);

    const double minGap =
        std::max(config_.segmentation.minDurationOff, config_.postProcessing.minGapDurationSeconds);
    const float minDuration =
        std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                 static_cast<float>(config_.segmentation.minDurationOn));
    const std::vector<Draft> kept =
        keepLasting(mergeGaps(draftRuns(*grid, votes, counts, selected), minGap), minDuration);
    if (!config_.postProcessing.exclusiveSegments)
        return finish(kept, centroids);
    return finish(
        makeExclusive(kept, static_cast<float>(config_.embedding.minSegmentDurationSeconds)),
        centroids);
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::pair<std::vector<float>, std::size_t>> sums;
    for (const auto& s : segments) {
        auto [it, fresh] = sums.try_emplace(s.speakerId, s.embedding, 1);
        if (fresh)
            continue;
        auto& [sum, count] = it->second;
        // One speaker's embeddings all come from its centroid; a stray length is left out
        // rather than read past.
        if (s.embedding.size() != sum.size())
            continue;
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += s.embedding[i];
        count += 1;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [id, entry] : sums) {
        auto& [sum, count] = entry;
        const float scale = 1.0f / static_cast<float>(count);
        for (float& v : sum)
            v *= scale;
        database.emplace(id, std::move(sum));
    }
    return database;
}

}  // namespace murmeltide
