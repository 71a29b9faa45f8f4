#pragma once

// What the multilingual recogniser hears of the generated set's tone speech: its text, token
// timings, detected language and token count, shared by the recogniser's and the download's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "StreamingTestSupport.hpp"
#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace murmeltide::testing {

// Four chunks: "again" from frame 5 (0.40 s), "one" from frame 14 (1.12 s, the third chunk's
// first frame), silence around them; the prompt's tag comes before "again" at frame 5.
inline std::vector<float> speech() {
    return toneAudio({{0, 0.4}, {3, 0.48}, {0, 0.24}, {4, 0.4}, {0, 0.72}});
}

struct Heard {
    std::string text;
    std::vector<std::pair<std::string, double>> timings;
    std::optional<std::string> language;
    std::int64_t tokens = 0;
    bool operator==(const Heard&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Heard& h) {
    out << '"' << h.text << "\" " << h.language.value_or("-") << " " << h.tokens << " [";
    for (const auto& [t, s] : h.timings) {
        out << t << "@" << s << " ";
    }
    return out << "]";
}

inline Heard hear(StreamingNemotronMultilingualAsrManager& m, std::span<const float> audio) {
    m.processSamples(audio);
    auto [text, timings] = m.finishWithTokenTimings();
    Heard h{text, {}, m.lastFinishStats().detectedLanguage, m.lastFinishStats().tokenCount};
    for (const TokenTiming& t : timings) {
        h.timings.emplace_back(t.token, std::round(t.startTime * 1000) / 1000);
        EXPECT_NEAR(t.endTime - t.startTime, 0.08, 1e-9);
        EXPECT_EQ(t.confidence, 1.0f);
    }
    return h;
}

inline const Heard kSpeech{"again one", {{"\u2581again", 0.4}, {"\u2581one", 1.12}}, "fr", 3};

}  // namespace murmeltide::testing
