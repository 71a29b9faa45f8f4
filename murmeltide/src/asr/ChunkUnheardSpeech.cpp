// Speech that no merged token covers. The recogniser can stay silent through whole sentences of
// clear speech: a window that begins inside an utterance may give no token at all, and after a
// sentence's end the decoder can keep choosing blank until the window ends. The same audio,
// decoded from just before the point where the speech resumes after a pause, is heard. So the
// level of the audio says where speech is, and every stretch of it without a token is handed
// back with the point its speech resumes.
#include <algorithm>
#include <cmath>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"

namespace murmeltide {

namespace {

constexpr int kFrameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr int kHopSamples = ChunkProcessor::SpeechLevels::hopSamples;
constexpr int kBlockHops = 1000;
constexpr float kSilentDb = -100.0f;
// The loudest stretches of a recording are its speech, the quietest its pauses or its noise; a
// hop counts as speech when it lies well above the floor and not far below the speech.
constexpr double kFloorPercentile = 0.10;
constexpr double kSpeechPercentile = 0.97;
constexpr float kShareAboveFloor = 0.4f;
constexpr float kBelowSpeechDb = 35.0f;
constexpr float kSpeechSpreadDb = 15.0f;
constexpr float kQuietestSpeechDb = -60.0f;
// A stretch is worth a second look when speech resumes in it after a pause and goes on.
constexpr int kPauseHops = 10;         // 0.1 s without speech before the onset
constexpr int kOnsetHops = 40;         // of the 0.4 s after it,
constexpr int kOnsetVoicedHops = 25;   // 0.25 s hold speech
constexpr int kShortestGapFrames = 8;  // 0.64 s between two tokens

float percentile(std::vector<float> values, double p) {
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

}  // namespace

ChunkProcessor::SpeechLevels ChunkProcessor::measureSpeechLevels() const {
    SpeechLevels levels;
    const std::int64_t hops = totalSamples / kHopSamples;
    if (hops < 1) {
        return levels;
    }
    levels.voiced.assign(static_cast<std::size_t>(hops), false);
    std::vector<float> db(static_cast<std::size_t>(hops), kSilentDb);
    std::vector<float> block(static_cast<std::size_t>(kBlockHops) * kHopSamples);
    for (std::int64_t first = 0; first < hops; first += kBlockHops) {
        const std::int64_t count = std::min<std::int64_t>(kBlockHops, hops - first);
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource->copySamples(block.data(), first * kHopSamples, count * kHopSamples);
        for (std::int64_t h = 0; h < count; ++h) {
            double sum = 0;
            for (int i = 0; i < kHopSamples; ++i) {
                const double s = block[static_cast<std::size_t>(h * kHopSamples + i)];
                sum += s * s;
            }
            const double mean = sum / kHopSamples;
            db[static_cast<std::size_t>(first + h)] =
                mean > 1e-10 ? static_cast<float>(10.0 * std::log10(mean)) : kSilentDb;
        }
    }
    // Digital silence (padding, a muted stretch) is no part of the recording's own levels: a word
    // in a minute of zeros would otherwise fall below its 97th percentile and count as none.
    std::vector<float> sounding;
    for (const float d : db) {
        if (d > kSilentDb) {
            sounding.push_back(d);
        }
    }
    if (sounding.empty()) {
        return levels;
    }
    const float floor = percentile(sounding, kFloorPercentile);
    const float speech = percentile(sounding, kSpeechPercentile);
    if (speech < kQuietestSpeechDb) {
        return levels;  // nothing in the recording is loud enough to be speech
    }
    // Where pauses are rare the floor is speech too; the quieter half of speech still counts.
    const float threshold =
        std::min(std::max(floor + kShareAboveFloor * (speech - floor), speech - kBelowSpeechDb),
                 speech - kSpeechSpreadDb);
    for (std::size_t h = 0; h < db.size(); ++h) {
        levels.voiced[h] = db[h] >= threshold;
    }
    const auto voiced = [&](std::int64_t h) {
        return h >= 0 && h < hops && levels.voiced[static_cast<std::size_t>(h)];
    };
    for (std::int64_t h = 0; h < hops; ++h) {
        bool onset = voiced(h);
        for (std::int64_t p = h - kPauseHops; p < h && onset; ++p) {
            onset = !voiced(p);
        }
        int held = 0;
        for (std::int64_t k = h; onset && k < std::min(h + kOnsetHops, hops); ++k) {
            held += voiced(k) ? 1 : 0;
        }
        if (onset && held >= kOnsetVoicedHops) {
            levels.onsets.push_back(h * kHopSamples);
        }
    }
    return levels;
}

std::vector<ChunkProcessor::UnheardSpeech> ChunkProcessor::findUnheardSpeech(
    const std::vector<DecodedToken>& tokens, const SpeechLevels& levels) const {
    std::vector<UnheardSpeech> found;
    const auto hops = static_cast<std::int64_t>(levels.voiced.size());
    if (hops == 0) {
        return found;
    }
    const std::int64_t lastFrame = (totalSamples + kFrameSamples - 1) / kFrameSamples;
    const auto consider = [&](std::int64_t fromFrame, std::int64_t toFrame) {
        if (toFrame - fromFrame < kShortestGapFrames) {
            return;
        }
        // The onset's speech must lie in the stretch, not be the next token's own word.
        const std::int64_t to = std::min(toFrame * kFrameSamples, totalSamples);
        const std::int64_t last = to - kOnsetHops * kHopSamples;
        for (auto at = std::lower_bound(levels.onsets.begin(), levels.onsets.end(),
                                        fromFrame * kFrameSamples);
             at != levels.onsets.end() && *at < last; ++at) {
            found.push_back({*at, to});
        }
    };
    std::int64_t heardUntil = 0;  // frames
    for (const DecodedToken& t : tokens) {
        consider(heardUntil, t.timestamp);
        heardUntil = std::max<std::int64_t>(heardUntil, t.timestamp + std::max(t.duration, 1));
    }
    consider(heardUntil, lastFrame);
    return found;
}

}  // namespace murmeltide
