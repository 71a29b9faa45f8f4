#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts {

class StyleTTS2ModelStore;

// Token ids and a reference mel to 24 kHz samples through the eight stage models, with the
// noise, style blend, durations and alignment computed in between. Keeps no state between
// calls: the same inputs and seed give the same samples, and calls may run side by side.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // tokenIds: T ids, the pad first; referenceMel: 80 x frameCount values, band-major.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::vector<float>& referenceMel, std::int64_t frameCount,
                                  std::uint64_t seed, float alpha, float beta) const;

    // The token length BERT and the sampler run at: 57 up to 57 tokens, else the bucket.
    static std::int64_t tokenLength(std::int64_t tokens);

    const std::shared_ptr<StyleTTS2ModelStore>& store() const noexcept { return store_; }

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace murmeltide::tts
