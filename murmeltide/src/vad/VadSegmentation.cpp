// Speech starts and ends in a live stream (one chunk at a time) and the offline cut of a whole
// recording into speech segments, both with hysteresis between a speech and a silence threshold.
#include <algorithm>
#include <cmath>
#include <limits>

#include "murmeltide/vad/VadManager.hpp"

namespace murmeltide {

namespace {

// Turns speech probabilities per chunk into speech ranges, in two separate ways. The streaming
// step runs the model on one chunk, moves a copy of the caller's state forward and may report a
// start or an end; the caller hands the returned state back with the next chunk. The offline route
// collects the probabilities of a whole recording, scans them into raw sample ranges, then pads
// them, and the seconds and the cut audio are both derived from that one result. Both routes take
// their speech threshold from speechThreshold, so the same settings mean the same level in each.
constexpr int kRate = VadConstants::sampleRate;
// Spacing of the offline probabilities: number i is taken to describe the samples from i *
// kSegmentChunk on. The streaming step uses the actual size of its chunk instead.
constexpr int kSegmentChunk = VadConstants::chunkSize;

std::int64_t samplesOf(double seconds) {
    // Drops the fraction, so a duration that is no whole number of samples comes out shorter,
    // never longer.
    return static_cast<std::int64_t>(seconds * kRate);
}

bool inUnitRange(double v) {
    return v >= 0 && v <= 1;  // false for NaN
}

}  // namespace

// ---- settings
// -------------------------------------------------------------------------------------

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech,
                                             double padding, float splitThreshold,
                                             std::optional<float> negative, float offset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech),
      minSilenceDuration(minSilence),
      maxSpeechDuration(maxSpeech),
      speechPadding(padding),
      silenceThresholdForSplit(splitThreshold),
      negativeThreshold(negative),
      negativeThresholdOffset(offset),
      minSilenceAtMaxSpeech(minSilenceAtMax),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    // A breach is the caller's programming error; the library reports it instead of ending the
    // process.
    const bool valid = minSpeech >= 0 && minSilence >= 0 && padding >= 0 && minSilenceAtMax >= 0 &&
                       maxSpeech > 0 && inUnitRange(splitThreshold) && offset >= 0 &&
                       (!negative || inUnitRange(*negative));
    // The comparisons are written so that NaN fails them and is rejected too. An infinite
    // maxSpeech passes on purpose: buildSegments reads it as no limit.
    if (!valid) {
        throw std::invalid_argument("VadSegmentationConfig: a setting is outside its range");
    }
}

const VadSegmentationConfig& VadSegmentationConfig::defaultConfig() {
    // Built once, on the first call, and shared by reference with all callers.
    static const VadSegmentationConfig config;
    return config;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    // An explicit threshold wins. Otherwise the offset is taken off the base, with a floor of 0.01
    // so that a low probability can still count as silence: base 0.5 and offset 0.15 give 0.35,
    // base 0.1 gives 0.01 instead of -0.05.
    return negativeThreshold ? *negativeThreshold
                             : std::max(0.01f, baseThreshold - negativeThresholdOffset);
}

float VadManager::speechThreshold(const VadSegmentationConfig& config) const {
    // An explicit silence threshold moves the speech threshold with it, keeping the offset between
    // them: 0.4 with offset 0.15 gives 0.55. The cap at 1 keeps the level reachable for a
    // probability.
    return config.negativeThreshold
               ? std::min(1.0f, *config.negativeThreshold + config.negativeThresholdOffset)
               : config_.defaultThreshold;
}

std::int64_t VadSegment::startSample(int sampleRate) const {
    return static_cast<std::int64_t>(startTime * sampleRate);
}
std::int64_t VadSegment::endSample(int sampleRate) const {
    return static_cast<std::int64_t>(endTime * sampleRate);
}
std::int64_t VadSegment::sampleCount(int sampleRate) const {
    // Difference of the two truncated positions, not the truncated duration, so it matches a cut
    // made at those positions. At rate 10, 0.19 s to 0.31 s is samples 1 to 3, a count of 2, while
    // 0.12 s alone would give 1.
    return endSample(sampleRate) - startSample(sampleRate);
}

// ---- the streaming step -------------------------------------------------------------------------

std::optional<std::int64_t> VadManager::pendingSpeechEnd(const VadStreamState& state,
                                                         const VadSegmentationConfig& config,
                                                         std::int64_t chunkSamples) {
    // No silence is pending, so there is no end to foretell. Otherwise chunkSamples stands for the
    // length of the first silent chunk: with an end mark of 1024, chunks of 512 and padding of
    // 100, the speech ends at 612.
    if (!state.tempEndSample) {
        return std::nullopt;
    }
    // The first silent chunk's end, back to its start, plus the padding.
    return std::max<std::int64_t>(
        0, *state.tempEndSample + samplesOf(config.speechPadding) - chunkSamples);
}

VadStreamResult VadManager::processStreamingChunk(const std::vector<float>& samples,
                                                  const VadStreamState& state,
                                                  const VadSegmentationConfig& config,
                                                  bool returnSeconds, int timeResolution) {
    VadResult chunk;
    {
        // Held for the model call alone; the steps after it work on locals and on a copy of the
        // state.
        std::lock_guard lock(mutex_);
        chunk = processChunkLocked(samples, state.modelState);
    }
    const float p = chunk.probability;
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t end = state.processedSamples + count;
    const float speech = speechThreshold(config);
    // Between the two thresholds lies a band where a chunk changes nothing: it neither starts
    // speech nor cancels a pending silence. This keeps a wavering probability from flipping the
    // state.
    const float silence = config.negativeThreshold
                              ? *config.negativeThreshold
                              : std::max(0.01f, speech - config.negativeThresholdOffset);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);

    VadStreamResult result;
    result.state = state;
    result.state.modelState = std::move(chunk.outputState);
    result.state.processedSamples = end;
    result.probability = p;
    VadStreamState& s = result.state;
    // One chunk at speech level cancels a pending silence, so short pauses do not end the speech.
    if (p >= speech) {
        s.tempEndSample.reset();
        if (!s.triggered) {
            s.triggered = true;
            // The start is this chunk's first sample less the padding, not below 0. For the third
            // chunk of 512 with padding 480: 1536 - 480 - 512 = 544.
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                                          std::max<std::int64_t>(0, end - padding - count),
                                          {}};
        }
    } else if (p < silence && s.triggered) {
        if (!s.tempEndSample) {
            s.tempEndSample = end;
        }
        // Measured from the end of the first silent chunk, so that chunk itself counts as 0. With
        // chunks of 512 and a minimum of 1000, unbroken silence ends the speech at its third chunk
        // (1024); a minimum of 0 ends it at the first.
        if (end - *s.tempEndSample >= minSilence) {
            result.event = VadStreamEvent{
                VadStreamEvent::Kind::speechEnd, *pendingSpeechEnd(s, config, count), {}};
            // Reset after the event is built, because pendingSpeechEnd needs the mark.
            s.triggered = false;
            s.tempEndSample.reset();
        }
    }
    if (result.event && returnSeconds) {
        // Rounds to timeResolution decimals: 0.034 s becomes 0.03 with a resolution of 2.
        const double scale = std::pow(10.0, static_cast<double>(timeResolution));
        result.event->time =
            std::round(static_cast<double>(result.event->sampleIndex) / kRate * scale) / scale;
    }
    return result;
}

// ---- offline segmentation
// ---------------------------------------------------------------------------

std::vector<std::pair<std::int64_t, std::int64_t>> VadManager::buildSegments(
    const std::vector<float>& probabilities, std::int64_t total,
    const VadSegmentationConfig& config, float threshold) const {
    using Segment = std::pair<std::int64_t, std::int64_t>;
    // Ranges are half-open sample positions, in rising order. The scan below leaves them unpadded,
    // since the padding depends on the gap to the neighbour.
    std::vector<Segment> segments;
    if (probabilities.empty()) {
        return segments;
    }
    const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t minSilenceAtMax = samplesOf(config.minSilenceAtMaxSpeech);
    // Infinity is tested first because it has no integer form. The limit leaves room for one chunk
    // of overshoot and for padding on both sides: a maximum of 2000 with chunks of 500 and padding
    // 100 gives 1300.
    const std::optional<std::int64_t> maxSpeech =
        std::isinf(config.maxSpeechDuration)
            ? std::nullopt
            : std::optional(std::max<std::int64_t>(
                  0, samplesOf(config.maxSpeechDuration) - kSegmentChunk - 2 * padding));
    const float negThreshold = config.effectiveNegativeThreshold(threshold);

    // A pause inside the running speech, recorded once speech resumes; start + duration is the
    // chunk where it resumed.
    struct Candidate {
        std::int64_t start;
        std::int64_t duration;
        float minProbability;
    };
    bool triggered = false;
    std::int64_t segmentStart = 0;
    std::optional<std::int64_t> pendingStart;
    // Lowest probability below negThreshold in the pending silence; meaningful only while
    // pendingStart is set.
    float pendingMin = 0;
    std::vector<Candidate> candidates;

    const auto close = [&](std::int64_t from, std::int64_t to) {
        if (from < to && to - from >= minSpeech) {
            segments.emplace_back(from, std::min(to, total));
        }
    };
    // Candidates must go with their speech, or a later split could cut at a pause before its own
    // segmentStart.
    const auto stop = [&] {
        triggered = false;
        pendingStart.reset();
        candidates.clear();
    };
    // Needs pendingStart to be set, and closes before stop() clears it. The segment ends where the
    // silence began, not where it grew long enough.
    const auto endSpeech = [&] {
        close(segmentStart, *pendingStart);
        stop();
    };
    const auto lookAtSilence = [&](std::int64_t cur, float p) {
        if (p < negThreshold) {
            if (!pendingStart) {
                pendingStart = cur;
                pendingMin = p;
            } else {
                pendingMin = std::min(pendingMin, p);
            }
            // With chunks of 500 and a minimum of 1000, silence from 2000 on is confirmed at chunk
            // 3000.
            if (cur - *pendingStart >= minSilence) {
                endSpeech();
            }
        }
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::int64_t cur = static_cast<std::int64_t>(i) * kSegmentChunk;
        if (p >= threshold) {
            if (pendingStart) {
                const std::int64_t length = cur - *pendingStart;
                if (length > minSilenceAtMax) {
                    candidates.push_back({*pendingStart, length, pendingMin});
                }
                pendingStart.reset();
            }
            if (!triggered) {
                triggered = true;
                segmentStart = cur;
                continue;
            }
        } else if (!triggered) {
            continue;  // below the threshold, or not a number
        }

        if (maxSpeech && cur - segmentStart > *maxSpeech) {
            // Split inside the best silence recorded so far: the longest that dipped low
            // enough, else the longest or the latest of all.
            const Candidate* split = nullptr;
            for (const Candidate& c : candidates) {
                // The strict comparison keeps the earliest of equally long pauses.
                if (c.minProbability <= config.silenceThresholdForSplit &&
                    (!split || c.duration > split->duration)) {
                    split = &c;
                }
            }
            if (!split && !candidates.empty()) {
                if (config.useMaxPossibleSilenceAtMaxSpeech) {
                    for (const Candidate& c : candidates) {
                        if (!split || c.duration > split->duration) {
                            split = &c;
                        }
                    }
                } else {
                    split = &candidates.back();
                }
            }
            if (split) {
                // Copied out because split points into candidates, which is cleared below.
                const std::int64_t s = split->start;
                const std::int64_t next = s + split->duration;
                if (segmentStart < s && s - segmentStart >= minSpeech) {
                    segments.emplace_back(segmentStart, std::min(s, total));
                }
                if (next < cur) {
                    segmentStart = next;
                    candidates.clear();
                    if (p >= negThreshold) {
                        pendingStart.reset();
                    } else {
                        pendingStart = cur;
                        pendingMin = p;
                        // The continue below bypasses lookAtSilence, so a minimum of 0 has to end
                        // the speech here.
                        if (minSilence == 0) {
                            endSpeech();
                        }
                    }
                } else {
                    stop();
                }
            } else {
                // No silence to split in: cut at this chunk, which belongs to no segment.
                close(segmentStart, cur);
                stop();
            }
            // After stop() no speech is open; letting this chunk reach lookAtSilence could leave a
            // pending silence that belongs to no speech.
            continue;
        }
        lookAtSilence(cur, p);
    }
    // Speech still open runs to the end of the recording, including a last pause too short to have
    // ended it.
    if (triggered) {
        close(segmentStart, total);
    }

    // Widen by the padding, sharing narrow gaps between neighbours.
    if (segments.empty()) {
        return segments;
    }
    segments.front().first = std::max<std::int64_t>(0, segments.front().first - padding);
    for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
        const std::int64_t gap = segments[k + 1].first - segments[k].second;
        // A gap of 300 with padding 200 gives 150 to each side, so the neighbours meet without
        // overlapping; a gap of 1000 gives the full 200. Each gap is measured between edges not
        // yet widened.
        const std::int64_t widen = gap < 2 * padding ? gap / 2 : padding;
        segments[k].second = std::min(segments[k].second + widen, total);
        segments[k + 1].first = std::max<std::int64_t>(0, segments[k + 1].first - widen);
    }
    segments.back().second = std::min(segments.back().second + padding, total);
    std::vector<Segment> limited;
    for (auto [start, end] : segments) {
        // The start is clamped first, since it is the lower bound for the end. Ranges left empty
        // are dropped.
        start = std::clamp<std::int64_t>(start, 0, total);
        end = std::clamp<std::int64_t>(end, start, total);
        if (start != end) {
            limited.emplace_back(start, end);
        }
    }
    return limited;
}

std::vector<std::pair<std::int64_t, std::int64_t>> VadManager::speechSegments(
    const std::vector<float>& samples, const VadSegmentationConfig& config) {
    std::vector<float> probabilities;
    for (const VadResult& r : processSamples(samples)) {
        probabilities.push_back(r.probability);
    }
    // The true sample count goes along, so that no segment reaches past the audio even if the last
    // chunk is a partial one.
    return buildSegments(probabilities, static_cast<std::int64_t>(samples.size()), config,
                         speechThreshold(config));
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<float>& samples,
                                                  const VadSegmentationConfig& config) {
    std::vector<VadSegment> out;
    for (const auto& [start, end] : speechSegments(samples, config)) {
        out.push_back({static_cast<double>(start) / kRate, static_cast<double>(end) / kRate});
    }
    return out;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(
    const std::vector<float>& samples, const VadSegmentationConfig& config) {
    // Cut where the segments' own sample positions lie (VadSegment::startSample and endSample
    // truncate the seconds), so the audio and the times of a segment always agree, even where
    // the round trip through seconds comes back one sample short.
    const auto total = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> out;
    for (const VadSegment& segment : segmentSpeech(samples, config)) {
        // The clamps guarantee start <= end <= total, which the iterator range below needs. Each
        // piece is a copy that does not depend on samples afterwards.
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(kRate), 0, total);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(kRate), start, total);
        out.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(start),
                         samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

}  // namespace murmeltide
