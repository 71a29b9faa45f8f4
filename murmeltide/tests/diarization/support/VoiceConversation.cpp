/*
 * Builds a repeatable conversation out of tones and brings it into the forms a diarization score
 * needs. The turns are laid out first and then rendered over noise, so they serve as the ground
 * truth for the samples. Those same turns become scorer segments or RTTM text, with matching
 * "spk<k>" names, while a live timeline is turned into the same segment type for comparison.
 */
#include "VoiceConversation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <tuple>

#include "TinyModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"

namespace murmeltide::testing {

// Needs at least two speakers, since the step to the next one is drawn from 1 to speakers - 1, and
// no more than voiceToneFrequencies has voices.
VoiceConversation VoiceConversation::synthesise(const Options& o) {
    VoiceConversation c;
    // One generator feeds layout, noise and phases in turn, so adding or moving a draw changes
    // everything after it.
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> turnLength(o.minTurn, o.maxTurn);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> other(1, o.speakers - 1);
    // An overlap of about 0.8 s on a share p of the turns gives p * 0.8 / 3.5 of the speech.
    const double overlapChance =
        std::min(1.0, o.overlapShare * 0.5 * (o.minTurn + o.maxTurn) / 0.8);
    double cursor = 0.5;
    int speaker = 0;
    while (true) {
        const double length = turnLength(random);
        // The first turn that does not fit ends the layout, which leaves at least the last half
        // second without speech.
        if (cursor + length > o.seconds - 0.5)
            break;
        c.turns.push_back({speaker, cursor, cursor + length});
        // A step of 1 to speakers - 1 never returns to the same speaker: of four, speaker 3 with
        // step 2 is followed by (3 + 2) % 4 = 1.
        speaker = (speaker + other(random)) % o.speakers;
        // The default options give a chance of 0.1 * 3.5 / 0.8, about 0.44. The overlap of 0.5 to
        // 1.1 s is held to 40% of the turn, so the cursor always moves forward and the turns stay
        // ordered by start.
        if (unit(random) < overlapChance)
            cursor += length - std::min(0.5 + 0.6 * unit(random), 0.4 * length);
        else
            cursor += length + 0.3 + 1.2 * unit(random);
    }
    c.samples.assign(std::size_t(o.seconds * c.sampleRate), 0.0f);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (auto& s : c.samples)
        s = noise(random);
    const double fade = 0.02 * c.sampleRate;
    for (const auto& turn : c.turns) {
        const auto first = std::size_t(std::llround(turn.start * c.sampleRate));
        const auto last = std::size_t(std::llround(turn.end * c.sampleRate));
        const double phase = 6.283185307179586 * unit(random);
        for (std::size_t i = first; i < last && i < c.samples.size(); ++i) {
            const double t = double(i) / c.sampleRate;
            // Fades each turn in and out over 20 ms, 320 samples at 16 kHz, because an abrupt edge
            // would click across all frequencies. The first sample has weight 0, the 160th after
            // it 0.5.
            const double edge = std::min({1.0, double(i - first) / fade, double(last - i) / fade});
            double value = 0;
            for (double f : voiceToneFrequencies[turn.speaker])
                value += std::sin(6.283185307179586 * f * t + phase);
            // Added and not assigned, so that overlapping voices sum and the noise stays
            // underneath.
            c.samples[i] += float(voiceToneAmplitude * edge * value);
        }
    }
    return c;
}

std::vector<DERSpeakerSegment> referenceSegments(const VoiceConversation& c) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& turn : c.turns)
        out.push_back({"spk" + std::to_string(turn.speaker), turn.start, turn.end});
    return out;
}

std::vector<DERSpeakerSegment> timelineSegments(DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> out;
    // The result is grouped by speaker, not ordered by time, and holds nothing that the timeline
    // has yet to finalize.
    for (const auto& [index, speaker] : timeline.speakers())
        for (const auto& segment : speaker->finalizedSegments())
            out.push_back({speaker->displayName(), segment.startTime(), segment.endTime()});
    return out;
}

std::string rttmLines(const std::string& fileId,
                      const std::vector<std::tuple<std::string, double, double>>& turns) {
    std::string text;
    char line[256];
    for (const auto& [speaker, start, end] : turns) {
        // RTTM stores start and duration, so a turn from 1.5 to 4 s is written as 1.500 2.500.
        std::snprintf(line, sizeof line, "SPEAKER %s 1 %.3f %.3f <NA> <NA> %s <NA> <NA>\n",
                      fileId.c_str(), start, end - start, speaker.c_str());
        text += line;
    }
    return text;
}

std::string VoiceConversation::rttm(const std::string& fileId) const {
    std::vector<std::tuple<std::string, double, double>> lines;
    for (const auto& turn : turns)
        lines.emplace_back("spk" + std::to_string(turn.speaker), turn.start, turn.end);
    return rttmLines(fileId, lines);
}

void VoiceConversation::write(const std::filesystem::path& wav,
                              const std::filesystem::path& rttmFile,
                              const std::string& fileId) const {
    const auto bytes = AudioWAV::data(samples, sampleRate, false);
    // Each temporary stream closes at the end of its statement, so both files are flushed before
    // the check below.
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(rttmFile) << rttm(fileId);
    // An ofstream does not throw by default, so a missing directory only shows up as a missing
    // file.
    if (!std::filesystem::exists(wav) || !std::filesystem::exists(rttmFile))
        throw std::runtime_error("cannot write the conversation to " + wav.string());
}

}  // namespace murmeltide::testing
