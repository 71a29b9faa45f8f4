// Where the chunks of a long recording start: on the stride grid, or moved into nearby quiet
// frames so that chunk edges fall into pauses rather than into words.
#include <algorithm>
#include <cmath>
#include <limits>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"

namespace murmeltide {

namespace {

constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;
constexpr int kWindow = ASRConstants::maxModelSamples;
constexpr int kReserve = 160;        // kept free inside the model window
constexpr int kMinimumCarry = 7680;  // the previous chunk reaches this far past a new start
constexpr int kWideRadius = 50;      // frames
constexpr int kNarrowRadius = 6;     // frames
constexpr float kWideQuietness = 0.05f;
constexpr float kNarrowQuietness = 0.35f;
constexpr float kLoudness = 0.8f;
constexpr int kSoundBlock = 320;
constexpr int kSoundHorizon = 3200;
constexpr float kSoundThreshold = 0.003f;

// A pause between phrases or sentences, not a catch inside a word or phrase.
constexpr int kPhrasePauseHops = 25;  // 0.25 s

// The `hops` hops of 10 ms before the sample `onset` are all without speech.
bool quietBefore(const ChunkProcessor::SpeechLevels& levels, std::int64_t onset, int hops) {
    const std::int64_t h = onset / ChunkProcessor::SpeechLevels::hopSamples;
    for (std::int64_t p = h - hops; p < h; ++p) {
        if (p >= 0 && p < static_cast<std::int64_t>(levels.voiced.size()) &&
            levels.voiced[static_cast<std::size_t>(p)]) {
            return false;
        }
    }
    return true;
}

int frameAligned(int samples) {
    if (samples < kFrame + 1) {
        samples = kFrame;
    }
    return samples / kFrame * kFrame;
}

// Where a pause-cut window may end: in a pause of a breath or more, else in the longest dip the
// levels show, of two encoder frames at least (a stop inside a word is shorter).
constexpr int kCutPauseHops = 30;     // 0.3 s
constexpr int kShortestCutHops = 16;  // 0.16 s

}  // namespace

bool ChunkProcessor::holdsSpeech(const SpeechLevels& levels) {
    return std::find(levels.voiced.begin(), levels.voiced.end(), true) != levels.voiced.end();
}

std::vector<ChunkProcessor::WindowSpan> ChunkProcessor::planPauseWindows(
    std::int64_t longest, const SpeechLevels& levels) const {
    constexpr int hop = SpeechLevels::hopSamples;
    const std::int64_t T = totalSamples;
    const auto hops = static_cast<std::int64_t>(levels.voiced.size());
    const auto voiced = [&](std::int64_t h) {
        return h >= 0 && h < hops && levels.voiced[static_cast<std::size_t>(h)];
    };
    const auto speechIn = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t h = from / hop; h < (to + hop - 1) / hop && h < hops; ++h) {
            if (voiced(h)) {
                return true;
            }
        }
        return false;
    };
    longest = std::max<std::int64_t>(longest / kFrame * kFrame, 8 * kFrame);
    const std::int64_t overlap = alignedOverlapSamples(static_cast<int>(longest));
    std::vector<WindowSpan> plan;
    for (std::int64_t start = 0; start < T;) {
        std::int64_t end = T;
        std::int64_t next = T;
        if (T - start > longest) {
            struct Run {
                std::int64_t first = 0, length = 0;
            };
            Run latest, widest;
            const std::int64_t firstHop = (start + longest / 2) / hop;
            const std::int64_t endHop = (start + longest) / hop;
            for (std::int64_t h = firstHop; h < endHop;) {
                if (voiced(h)) {
                    ++h;
                    continue;
                }
                const std::int64_t first = h;
                while (h < endHop && !voiced(h)) {
                    ++h;
                }
                const Run run{first, h - first};
                if (run.length >= kCutPauseHops) {
                    latest = run;
                }
                if (run.length > widest.length) {
                    widest = run;
                }
            }
            const Run cut = latest.length > 0 ? latest : widest;
            const std::int64_t middle = (cut.first + cut.length / 2) * hop / kFrame * kFrame;
            if (cut.length >= kShortestCutHops && middle > start) {
                end = next = middle;
            } else {
                end = start + longest;
                next = end - overlap;
            }
        }
        if (speechIn(start, end)) {
            plan.push_back({start, end});
        }
        start = next;
    }
    return plan;
}

ChunkProcessor::WindowSizes ChunkProcessor::computeWindowSizes(
    bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
    WindowSizes sizes;
    sizes.contextSamples = melChunkContext ? melContextSamples : 0;
    sizes.chunkSamples = frameAligned(kWindow - kReserve - sizes.contextSamples);
    sizes.strideSamples =
        frameAligned(sizes.chunkSamples - alignedOverlapSamples(sizes.chunkSamples));
    const bool warmup = !melChunkContext && modelVersion == AsrModelVersion::v3;
    sizes.prefixSamples = warmup ? noMelWarmupPrefixFrames * kFrame : 0;
    return sizes;
}

int ChunkProcessor::alignedOverlapSamples(int chunkSamples) const {
    const auto wanted = static_cast<int>(overlapSeconds * ASRConstants::sampleRate);
    return std::min(chunkSamples / 2, wanted) / kFrame * kFrame;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::planUniformStarts(
    int strideSamples) const {
    std::vector<ChunkStartDecision> plan = {{0, false}};
    for (std::int64_t k = 1; k * strideSamples < totalSamples; ++k) {
        plan.push_back({k * strideSamples, false});
    }
    return plan;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::planOnsetStarts(
    int chunkSamples, int strideSamples, const SpeechLevels& levels) const {
    std::vector<ChunkStartDecision> plan = {{0, false}};
    std::int64_t previous = 0;
    for (std::int64_t target = strideSamples; target < totalSamples;) {
        // A start from half a chunk on keeps the windows long; one past `latest` would leave
        // too little of the previous chunk to merge on.
        const std::int64_t earliest = previous + chunkSamples / 2 + onsetLeadSamples;
        const std::int64_t latest = previous + chunkSamples - kMinimumCarry + onsetLeadSamples;
        // A window opened after a pause between phrases hears the next one whole; one opened
        // after a catch inside a phrase (a stop before its burst, a breath) may mishear the
        // rest of the phrase or stay deaf to it. So the nearest onset after such a pause wins,
        // and any onset only where the stretch holds none.
        std::int64_t start = target;
        for (const int pause : {kPhrasePauseHops, 0}) {
            std::int64_t distance = std::numeric_limits<std::int64_t>::max();
            for (auto at = std::lower_bound(levels.onsets.begin(), levels.onsets.end(), earliest);
                 at != levels.onsets.end() && *at <= latest; ++at) {
                const std::int64_t candidate = (*at - onsetLeadSamples) / kFrame * kFrame;
                if (candidate > previous && std::llabs(candidate - target) < distance &&
                    quietBefore(levels, *at, pause)) {
                    distance = std::llabs(candidate - target);
                    start = candidate;
                }
            }
            if (distance != std::numeric_limits<std::int64_t>::max()) {
                break;
            }
        }
        plan.push_back({start, false});
        previous = start;
        target = start + strideSamples;
    }
    return plan;
}

float ChunkProcessor::meanSquareEnergy(std::int64_t center, std::int64_t halfWidth) const {
    const std::int64_t from = std::max<std::int64_t>(0, center - halfWidth);
    const std::int64_t to = std::min(totalSamples, center + halfWidth);
    if (to <= from) {
        return 0;
    }
    std::vector<float> samples(static_cast<std::size_t>(to - from), 0.0f);
    sampleSource->copySamples(samples.data(), from, to - from);
    float sum = 0;
    for (float s : samples) {
        sum += s * s;
    }
    return sum / static_cast<float>(samples.size());
}

bool ChunkProcessor::hasSoundAhead(std::int64_t position) const {
    std::int64_t offset = 0;
    std::vector<float> block(kSoundBlock);
    for (;;) {
        const std::int64_t at = position + offset;
        if (at >= totalSamples) {
            return true;  // the recording ends within the horizon
        }
        const std::int64_t length = std::min<std::int64_t>(kSoundBlock, totalSamples - at);
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource->copySamples(block.data(), at, length);
        float sum = 0;
        for (std::int64_t i = 0; i < length; ++i) {
            sum += block[static_cast<std::size_t>(i)] * block[static_cast<std::size_t>(i)];
        }
        if (!(std::sqrt(sum / static_cast<float>(length)) < kSoundThreshold)) {
            return true;
        }
        offset += length;
        if (offset >= kSoundHorizon) {
            return false;
        }
    }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::planQuietStarts(
    int chunkSamples, int strideSamples, bool allowWarmupPrefix) const {
    const std::int64_t T = totalSamples;
    std::vector<ChunkStartDecision> plan = {{0, false}};
    if (T <= strideSamples) {
        return plan;
    }
    const std::int64_t lastFrame = (T - 1) / kFrame;
    std::int64_t previous = 0;

    struct Search {
        std::int64_t best;
        float bestEnergy = std::numeric_limits<float>::max();
        std::vector<float> energies;
    };
    // Every frame boundary within `radius` frames of the target that keeps the chunks' minimum
    // carry-over; the quietest wins, the earliest among equals.
    const auto search = [&](std::int64_t n, int radius, std::int64_t latest,
                            std::int64_t fallback) {
        Search s{fallback, std::numeric_limits<float>::max(), {}};
        const std::int64_t first = std::max<std::int64_t>(1, n - radius);
        const std::int64_t last = std::min(n + radius, lastFrame);
        for (std::int64_t j = first; j <= last; ++j) {
            const std::int64_t h = j * kFrame;
            if (h <= previous || h > latest) {
                continue;
            }
            const float energy = meanSquareEnergy(h, kFrame);
            s.energies.push_back(energy);
            if (energy < s.bestEnergy) {
                s.bestEnergy = energy;
                s.best = h;
            }
        }
        return s;
    };
    const auto median = [](std::vector<float> energies) {
        std::sort(energies.begin(), energies.end());
        return energies[energies.size() / 2];
    };

    for (std::int64_t target = strideSamples; target < T; target += strideSamples) {
        const std::int64_t n = target / kFrame;
        const std::int64_t latest = previous + chunkSamples - kMinimumCarry;
        const std::int64_t fallback = std::min(latest, std::max(target, previous + kFrame));
        std::int64_t start = fallback;
        bool useWarmup = false;

        const Search wide = search(n, kWideRadius, latest, fallback);
        bool accepted = false;
        float wideMedian = 0;
        if (!wide.energies.empty()) {
            wideMedian = median(wide.energies);
            const float threshold = wideMedian > 0 ? kWideQuietness * wideMedian : 0.0f;
            accepted = wide.bestEnergy <= threshold;
        }
        if (accepted) {
            start = wide.best;
            if (allowWarmupPrefix) {
                useWarmup = hasSoundAhead(start);
                if (wideMedian > 0 && useWarmup && start < fallback &&
                    start + chunkSamples - kMinimumCarry < T) {
                    // Loud at the nominal boundary and at the chunk's tail: the grid start
                    // serves better than a pause that drags speech into the next chunk.
                    const float limit = kLoudness * wideMedian;
                    const float nominal = meanSquareEnergy(fallback, kFrame);
                    const float tail =
                        meanSquareEnergy(start + chunkSamples - kMinimumCarry, kFrame);
                    if (nominal > limit && tail > limit) {
                        start = fallback;
                        useWarmup = false;
                    }
                }
            }
        } else {
            const Search narrow = search(n, kNarrowRadius, latest, fallback);
            if (!narrow.energies.empty()) {
                const float m = median(narrow.energies);
                const float threshold = m > 0 ? kNarrowQuietness * m : 0.0f;
                start = narrow.bestEnergy <= threshold ? narrow.best : fallback;
            }
        }
        if (start <= previous) {
            start = std::min(T, previous + strideSamples);
        }
        plan.push_back({start, useWarmup});
        previous = start;
    }
    return plan;
}

}  // namespace murmeltide
