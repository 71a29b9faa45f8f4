// The library's own failures, from any family, caught by its one error base with the family's
// error and description intact.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/vad/VadManager.hpp"

using namespace murmeltide;

TEST(ErrorBase, EveryFamilysFailureIsAMurmeltideError) {
    struct Row {
        const char* family;
        std::function<void()> fail;
        const std::type_info& type;
    };
    const Row rows[] = {
        {"audio", [] { AudioConverter().resampleAudioFile("/nonexistent/talk.wav"); },
         typeid(AudioFileError)},
        {"asr",
         [] {
             AsrManager manager;
             TdtDecoderState state(2);
             manager.transcribe(std::vector<float>(16000), state);
         },
         typeid(ASRError)},
        {"vad", [] { VadManager(VadConfig::defaultConfig()).processChunk({0.0f}); },
         typeid(VadError)},
        {"vocabulary", [] { ARPALanguageModel::load("/nonexistent/words.arpa"); },
         typeid(ARPAError)},
        {"diarization",
         [] {
             ANEMemoryOptimizer optimizer;
             const auto source = optimizer.createAlignedArray({4}, MLMultiArrayDataType::float32);
             optimizer.createView(source, {4}, 1);
         },
         typeid(DiarizerError)},
    };
    for (const Row& row : rows) {
        try {
            row.fail();
            ADD_FAILURE() << row.family << ": no error";
        } catch (const MurmeltideError& e) {
            EXPECT_EQ(typeid(e), row.type) << row.family;
            EXPECT_STRNE(e.what(), "") << row.family;
        }
    }
}
