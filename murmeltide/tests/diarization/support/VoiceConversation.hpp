#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "murmeltide/diarization/chunk/DiarizationDER.hpp"

namespace murmeltide {
class DiarizerTimeline;
}

namespace murmeltide::testing {

// One speaker's stretch of speech in a synthesised conversation, in seconds.
struct VoiceTurn {
    int speaker = 0;
    double start = 0;
    double end = 0;
};

// A synthesised conversation at 16 kHz: turns of the voices of voiceToneFrequencies (TinyModels)
// with pauses between some and overlaps between others, and a little noise throughout.
struct VoiceConversation {
    std::vector<float> samples;
    std::vector<VoiceTurn> turns;  // by start
    int sampleRate = 16000;

    struct Options {
        int speakers = 4;
        double seconds = 600;
        double minTurn = 1.0, maxTurn = 6.0;
        double overlapShare = 0.10;  // of the speech, roughly
        std::uint32_t seed = 7;
    };
    static VoiceConversation synthesise(const Options& options);

    // The turns as RTTM "SPEAKER" lines, speakers named "spk<k>".
    std::string rttm(const std::string& fileId) const;
    // The samples as a 16-bit WAV file and the turns as an RTTM file.
    void write(const std::filesystem::path& wav, const std::filesystem::path& rttmFile,
               const std::string& fileId) const;
};

// The conversation's turns as scorer segments of speakers "spk<k>".
std::vector<DERSpeakerSegment> referenceSegments(const VoiceConversation& conversation);
// A live diarizer's finalized segments under their speakers' display names.
std::vector<DERSpeakerSegment> timelineSegments(DiarizerTimeline& timeline);

// RTTM "SPEAKER" lines for (speaker, start, end) in seconds.
std::string rttmLines(const std::string& fileId,
                      const std::vector<std::tuple<std::string, double, double>>& turns);

}  // namespace murmeltide::testing
