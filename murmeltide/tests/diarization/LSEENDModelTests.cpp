/*
 * Runs small generated models on the CPU and checks single steps of LSEENDModel. An LSEENDInput
 * carries features, mask and recurrent state; predict reads it, returns the rows after the warm-up
 * and leaves the next state in the input, so results depend on the calls before. The fixture adds
 * one to its state values per step, which lets the tests tell how many steps a tensor has seen.
 * The other tests cover refused inputs, loading from a cache folder and a model without config.
 */
#include <gtest/gtest.h>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"

namespace murmeltide {
namespace {

using Kind = LSEENDError::Kind;

class LSEENDModelTest : public testing::OfflineModelsTest {
protected:
    LSEENDModel load() {
        return LSEENDModel(testing::writeLSEENDModel(root), MLComputeUnits::cpuOnly);
    }
};

// The fixture's probability of speaker s at frame i after `steps` earlier steps, all valid.
float expected(std::int64_t i, std::int64_t s, int steps) {
    // Speaker, frame and step count each fill their own decimal place, so swapped axes or a lost
    // step show up. Frame 9 of speaker 3 after two steps gives 0.3 + 0.09 + 0.002 = 0.392.
    return 0.1f * float(s) + 0.01f * float(i) + 0.001f * float(steps);
}

TEST_F(LSEENDModelTest, StepsKeepTheRowsAfterTheWarmUpAndAdvanceTheStateInPlace) {
    const auto model = load();
    const auto& m = model.metadata();
    EXPECT_EQ(m.chunkSize, 10);
    EXPECT_EQ(m.featureFrames(), 105);
    LSEENDInput input(m);
    input.update(std::vector<float>(105 * 23, 0.5f), std::vector<float>(10, 1.0f), 3);
    // Keeps the tensor pointer, not its values, so that the comparison after the step tells
    // whether the tensor was replaced.
    const auto kvBefore = input.state().encRetKv;
    auto probs = model.predict(input);
    // Three of the ten frames are warm-up; the other seven with four speakers each make 28 values,
    // and row 0 is frame 3.
    ASSERT_EQ(probs.size(), 28u);
    for (std::int64_t f = 0; f < 7; ++f)
        for (std::int64_t s = 0; s < 4; ++s)
            EXPECT_NEAR(probs[std::size_t(f * 4 + s)], expected(f + 3, s, 0), 1e-6)
                << f << "," << s;
    // The next state was written into the same tensors.
    EXPECT_EQ(input.state().encRetKv, kvBefore);
    EXPECT_EQ(input.state().encRetScale->toFloatVector(), (std::vector<float>{1, 1}));
    EXPECT_EQ(input.state().cnnWindow->toFloatVector(), std::vector<float>(16 * 4, 1.0f));

    // Everything warm-up: nothing kept, the state advances all the same.
    input.warmupFrames = 10;
    EXPECT_TRUE(model.predict(input).empty());
    EXPECT_EQ(input.state().decRetScale->toFloatVector(), (std::vector<float>{2}));
    input.warmupFrames = 0;
    probs = model.predict(input);
    ASSERT_EQ(probs.size(), 40u);
    // The last value is frame 9, speaker 3, at 9 * 4 + 3. Two steps came before it, as the one
    // that returned nothing counts too.
    EXPECT_NEAR(probs[39], expected(9, 3, 2), 1e-6);

    // A deep copy shares nothing; a state set later is where the next step writes.
    const auto saved = input.state().deepCopy();
    EXPECT_EQ(saved.encRetScale->toFloatVector(), input.state().encRetScale->toFloatVector());
    EXPECT_NE(saved.encRetScale, input.state().encRetScale);
    // Three steps have run by now. The reset clears the input's state, while the copy must still
    // read 3.
    input.resetState();
    EXPECT_EQ(input.state().encRetScale->toFloatVector(), (std::vector<float>{0, 0}));
    EXPECT_EQ(saved.encRetScale->toFloatVector(), (std::vector<float>{3, 3}));
    auto restored = LSEENDState(m);
    // The values are copied into tensors of their own, and setState then hands those tensors to
    // the input. The next step therefore raises restored from 3 to 4 and leaves saved at 3.
    saved.copy(restored);
    input.setState(restored);
    model.predict(input);
    EXPECT_EQ(restored.encRetScale->toFloatVector(), (std::vector<float>{4, 4}));
    EXPECT_EQ(saved.encRetScale->toFloatVector(), (std::vector<float>{3, 3}));
}

TEST_F(LSEENDModelTest, InputsAndTheirErrors) {
    const auto model = load();
    LSEENDInput input(model.metadata());
    // Features are looked up by the model's input names and give the very arrays the input holds,
    // not copies. The output name is not among them.
    EXPECT_EQ(input.featureValue("valid_mask")->multiArrayValue(), input.decoderMask);
    EXPECT_EQ(input.featureValue("dec_kv")->multiArrayValue(), input.state().decRetKv);
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_EQ(input.featureNames().size(), 8u);

    try {
        // The feature count is right here, so the sizes in the message are those of the mask.
        input.update(std::vector<float>(105 * 23), std::vector<float>(7));
        FAIL();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), Kind::invalidInputSize);
        EXPECT_STREQ(e.what(), "Input size mismatch: new=7 expected=10");
    }
    EXPECT_THROW(input.update(std::vector<float>(3), std::vector<float>(10)), LSEENDError);
    std::vector<float> mask(10, 1.0f);
    mask[0] = mask[1] = 0;
    // With no warm-up count passed, it is taken from the mask, whose first two frames are invalid.
    input.update(std::vector<float>(105 * 23), mask);
    EXPECT_EQ(input.warmupFrames, 2);

    // Probabilities whose innermost stride is not 1 cannot be read as rows.
    std::vector<float> memory(80);
    // The last element lies at 9 * 8 + 3 * 2 = 78, inside the 80 floats, so only the gap between
    // speakers is at issue.
    input.outputProbs =
        MLMultiArray::wrap(memory.data(), {1, 10, 4}, MLMultiArrayDataType::float32, {80, 8, 2});
    // The output array has just been swapped, so the backings are bound again before the
    // prediction.
    input.bindOutputBackings();
    try {
        model.predict(input);
        FAIL();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), Kind::inferenceFailed);
        EXPECT_STREQ(e.what(),
                     "Probs innermost stride must be 1. The model produced strides: [80, 8, 2].");
    }
}

// The hub is switched off here: a cached model loads without it, a missing one fails with the
// hub's refusal after the line saying it is missing.
TEST_F(LSEENDModelTest, LoadsFromTheCacheLayout) {
    using namespace ModelNames::LSEEND;
    // The fixture lands where the callhome 300 ms model is looked up, so the first load finds it;
    // the ami 100 ms model is never written.
    testing::writeLSEENDModel(root);
    const auto model = LSEENDModels::downloadAndLoad(Variant::callhome, StepSize::step300ms, root,
                                                     MLComputeUnits::cpuOnly);
    EXPECT_EQ(model.model->metadata().maxSpeakers, 4);
    try {
        LSEENDModels::downloadAndLoad(Variant::ami, StepSize::step100ms, root,
                                      MLComputeUnits::cpuOnly);
        FAIL() << "loaded a model that is not there";
    } catch (const LSEENDError& e) {
        // This handler stands before the general one, which would otherwise let the wrong error
        // type pass.
        FAIL() << "the hub's refusal was replaced: " << e.what();
    } catch (const std::exception&) {
    }
}

TEST_F(LSEENDModelTest, AModelWithoutConfigFailsToInitialise) {
    testing::writeAdderModel(root / "Adder.mlmodelc");
    try {
        LSEENDModel(root / "Adder.mlmodelc", MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), Kind::initializationFailed);
        EXPECT_STREQ(e.what(), "No `config` found in model metadata");
    }
}

}  // namespace
}  // namespace murmeltide
