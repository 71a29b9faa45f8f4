// The token-and-duration decoder on hand-made encoder outputs: the scripted joint reads its
// decision from each frame, the fixture decoder adds 1 to its hidden state per run (so the
// hidden state counts decoder runs) and projects the label.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <limits>

#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;

namespace {

// One encoder frame for the scripted joint.
struct Frame {
    // A default Frame is a blank: blank() changes nothing but the blank's bin. The bins are
    // indexes into the decoder's duration table, not durations; with the default table {0, 1, 2,
    // 3, 4} the two happen to be equal, so bin 3 also means three frames.
    float a = 0;
    int aBin = 1;
    float b = 0;
    int bBin = 1;
    int blankBin = 1;
    float probability = 0.75f;
};

// Fills the first two fields by position, so reordering Frame would silently change what this
// builds. The rest keeps its defaults, among them the probability of 0.75.
Frame token(float id, int bin = 1) {
    return {id, bin};
}
Frame blank(int bin = 1) {
    Frame f;
    f.blankBin = bin;
    return f;
}

// Lays the frames out hidden-first, as {1, hidden, T}. The frame view resolves a tie between the
// two axes in favour of axis 1, so this layout is still read correctly when the number of frames
// equals the hidden size.
MLMultiArrayPtr encoderOutput(const std::vector<Frame>& frames) {
    const auto T = static_cast<std::int64_t>(frames.size());
    auto out =
        MLMultiArray::make({1, fixture::kScriptedJointHidden, T}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < T; ++t) {
        const Frame& f = frames[static_cast<std::size_t>(t)];
        const float values[] = {f.a,
                                static_cast<float>(f.aBin),
                                f.b,
                                static_cast<float>(f.bBin),
                                static_cast<float>(f.blankBin),
                                f.probability};
        // The channel number is the contract with the scripted joint: the order of values above
        // must match the order in which that model reads them. kScriptedJointHidden must be at
        // least 6 for these writes to stay in range.
        for (std::int64_t h = 0; h < 6; ++h) {
            out->setNumber({0, h, t}, values[h]);
        }
    }
    return out;
}

// Turns a call into a comparable string. A call that does not throw yields "no error", so a
// missing failure shows up as a plain text mismatch. Exceptions not derived from std::exception
// pass through and fail the test by themselves.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Messages are compared whole, prefix included, so a change of wording in the library has to be
// made in these tests as well.
std::string processing(const std::string& message) {
    return "ASR processing failed: " + message;
}

// The two models are written and loaded once for the whole suite and shared by its tests. What a
// test may change lives in the TdtDecoderState it makes for itself, which keeps the tests
// independent of their order.
class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's folder.
        // The removal that follows clears what an earlier run with the same id may have left.
        root() = fs::temp_directory_path() / ("murmeltide-tdt-" + std::to_string(::getpid()));
        fs::remove_all(root());
        const fs::path set = fixture::writeTdtModelSet(root());
        // The scripted joint goes beside the model set, not into it; the decoder alone is taken
        // from the set.
        fixture::writeScriptedJoint(root() / "ScriptedJoint.mlmodelc");
        decoderModel() = MLModel::load(set / "Decoder.mlmodelc");
        scriptedJoint() = MLModel::load(root() / "ScriptedJoint.mlmodelc");
    }
    static void TearDownTestSuite() {
        // The suite gives up its models before the files under them are deleted, and does not
        // leave that to static destruction at exit.
        decoderModel().reset();
        scriptedJoint().reset();
        fs::remove_all(root());
    }
    // This accessor and the two below hold their value in a function-local static and return a
    // reference to it, so set-up can assign through them and no definition outside the class is
    // needed.
    static fs::path& root() {
        static fs::path p;
        return p;
    }
    static MLModelPtr& decoderModel() {
        static MLModelPtr m;
        return m;
    }
    static MLModelPtr& scriptedJoint() {
        static MLModelPtr m;
        return m;
    }

    // The hidden size has to agree with encoderOutput(), or the frame view would refuse the array
    // before any decoding began.
    static ASRConfig config(TdtConfig tdt = {}) {
        return ASRConfig{.tdtConfig = std::move(tdt),
                         .encoderHiddenSize = static_cast<int>(fixture::kScriptedJointHidden)};
    }

    // The arguments of one decode call with defaults, so that a test names just what it varies.
    // Designated initializers must follow the declaration order, so moving a field here breaks the
    // calls that name it.
    struct Run {
        std::vector<Frame> frames;
        int encodedLength = -1;  // the frame count when negative
        // Replaced by the frame count when negative, like encodedLength. A smaller value marks the
        // tail of the window as holding no audio.
        int audioFrames = -1;
        int startAdjustment = 0;
        bool isFinal = false;
        int frameOffset = 0;
        std::optional<int> minimumEmitFrame;
        std::optional<int> startFrameOverride;
        TdtConfig tdt = {};
    };
    // Builds a new decoder for each call, so whatever reaches the next window must travel through
    // the state. That is what lets the hand-over tests call this twice on one state.
    static TdtHypothesis decode(const Run& r, TdtDecoderState& state, std::stop_token stop = {}) {
        const int n = static_cast<int>(r.frames.size());
        TdtDecoderV3 decoder(config(r.tdt));
        return decoder.decodeWithTimings(
            encoderOutput(r.frames), r.encodedLength < 0 ? n : r.encodedLength,
            r.audioFrames < 0 ? n : r.audioFrames, *decoderModel(), *scriptedJoint(), state,
            r.startAdjustment, r.isFinal, r.frameOffset, std::nullopt, nullptr, r.minimumEmitFrame,
            r.startFrameOverride, stop);
    }
    // Decoder runs since the state was last zeroed.
    static double decoderRuns(const TdtDecoderState& state) {
        // Reads one element, since the fixture adds the same 1 throughout. The number is a run
        // count only if the state started from zero: a test that fills the array with 7 reads back
        // 7 when no model has run.
        return state.hiddenState->numberAt(0);
    }
};

// Each of these blanks has bin 1, so the loop moves through them one frame at a time.
std::vector<Frame> blanks(int n) {
    return std::vector<Frame>(static_cast<std::size_t>(n), blank());
}

}  // namespace

// ---- frame view, projection and joint checks ---------------------------------------------------

TEST(EncoderFrameViewTest, ShapeChecksInOrder) {
    auto f32 = [](std::vector<std::int64_t> s) {
        return MLMultiArray::make(std::move(s), MLMultiArrayDataType::float32);
    };
    // The last two rows use the same Float16 array. With a length of 0 it has two faults and the
    // frame count is reported; with 188 frames the type is the fault that remains.
    struct Case {
        MLMultiArrayPtr array;
        int validLength;
        std::string message;
    } cases[] = {
        {f32({1024, 188}), 188, "Invalid encoder output shape: [1024, 188]"},
        {f32({2, 1024, 188}), 188, "Unsupported batch dimension: 2"},
        {f32({1, 512, 188}), 188, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        // The frame check comes before the type check.
        {MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::float16), 0,
         "Encoder output has no frames"},
        {MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::float16), 188,
         "Unsupported encoder output type: Float16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { EncoderFrameView(c.array, c.validLength, 1024); }),
                  processing(c.message));
    }

    // The hidden axis is found by its size, 1024, and the frame count is the smaller of the valid
    // length and the time axis: 100 of 188 gives 100, while 500 of 188 gives 188.
    EncoderFrameView hiddenFirst(f32({1, 1024, 188}), 100, 1024);
    EXPECT_EQ(hiddenFirst.hiddenAxis, 1);
    EXPECT_EQ(hiddenFirst.count, 100);
    EncoderFrameView timeFirst(f32({1, 188, 1024}), 500, 1024);
    EXPECT_EQ(timeFirst.timeAxis, 1);
    EXPECT_EQ(timeFirst.count, 188);
    EXPECT_EQ(EncoderFrameView(f32({1, 8, 8}), 8, 8).hiddenAxis, 1);  // axis 1 wins a tie
}

TEST(EncoderFrameViewTest, CopiesFramesThroughStrides) {
    auto out = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float32);
    // Filled by linear index, element (0, h, t) holds 3h + t. Frame 2 is therefore 2, 5, 8, 11,
    // spread over memory in steps of 3.
    for (int i = 0; i < 12; ++i) {
        out->setNumber(i, i);
    }
    EncoderFrameView view(out, 3, 4);
    std::vector<float> destination(8, -1);
    // A destination stride of 2 writes slots 0, 2, 4 and 6. The -1 values left in the odd slots
    // show that nothing is written between them.
    view.copyFrame(2, destination.data(), 2);
    EXPECT_EQ(destination, (std::vector<float>{2, -1, 5, -1, 8, -1, 11, -1}));
    // The view has 3 frames, so 3 is the first index past the end and -1 the last one before the
    // start.
    EXPECT_EQ(messageOf([&] { view.copyFrame(3, destination.data(), 1); }),
              processing("Encoder frame index out of range: 3"));
    EXPECT_EQ(messageOf([&] { view.copyFrame(-1, destination.data(), 1); }),
              processing("Encoder frame index out of range: -1"));
    // The shift is done on a 64-bit one, because shifting a plain int by 40 is undefined. The
    // result does not fit in 32 bits, which is what the check is about.
    EXPECT_EQ(messageOf([&] { view.copyFrame(0, destination.data(), std::int64_t{1} << 40); }),
              processing("Destination stride exceeds supported range"));

    // Frames along axis 1 of a time-first output are contiguous: one plain move.
    auto timeFirst = MLMultiArray::make({1, 3, 4}, MLMultiArrayDataType::float32);
    // Here element (0, t, h) holds 4t + h, so frame 1 is the run 4 to 7.
    for (int i = 0; i < 12; ++i) {
        timeFirst->setNumber(i, i);
    }
    EncoderFrameView contiguous(timeFirst, 3, 4);
    std::vector<float> row(4);
    contiguous.copyFrame(1, row.data(), 1);
    EXPECT_EQ(row, (std::vector<float>{4, 5, 6, 7}));

    // Wraps the memory of out with made-up strides, so out has to outlive the view. With a hidden
    // stride of 0, all four values of a frame would come from the same element.
    auto zeroStride = MLMultiArray::wrap(out->dataPointer(), {1, 4, 3},
                                         MLMultiArrayDataType::float32, {12, 0, 1});
    // Construction and copy sit in one call, so the test does not fix which of the two refuses the
    // stride.
    EXPECT_EQ(messageOf([&] { EncoderFrameView(zeroStride, 3, 4).copyFrame(0, row.data(), 1); }),
              processing("Invalid hidden stride: 0"));
    // Checked before anything is read, so the stride never addresses memory.
    auto wideStride =
        MLMultiArray::wrap(out->dataPointer(), {1, 4, 3}, MLMultiArrayDataType::float32,
                           {12, std::int64_t{1} << 40, 1});
    EXPECT_EQ(messageOf([&] { EncoderFrameView(wideStride, 3, 4).copyFrame(0, row.data(), 1); }),
              processing("Hidden stride exceeds supported range"));
}

TEST(DecoderProjectionTest, LayoutsAndDestinations) {
    TdtModelInference inference;
    auto projection = [](std::vector<std::int64_t> shape) {
        // The linear index is stored as the value. The other two axes have size 1 in the valid
        // shapes, so hidden element i holds i in both layouts, and one set of expectations serves
        // both.
        auto p = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < p->count(); ++i) {
            p->setNumber(i, static_cast<double>(i));
        }
        return p;
    };
    auto step =
        ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    // An assertion, because with a stride of 1 the copies below would no longer exercise a padded
    // destination.
    ASSERT_GT(step->strides()[1], 1);  // the aligned layout pads the inner axis
    for (auto shape :
         {std::vector<std::int64_t>{1, 1, 640}, std::vector<std::int64_t>{1, 640, 1}}) {
        // Compares pointers: a prepared destination must come back as the same array, not as a new
        // one with equal content. The values are read by logical index, so they also show that the
        // padding was honoured.
        EXPECT_EQ(inference.prepareDecoderProjection(*projection(shape), step).get(), step.get());
        EXPECT_EQ(step->numberAt(639), 639.0);
        EXPECT_EQ(step->numberAt(1), 1.0);
    }
    // Without a destination the method makes an array of its own, in the layout the joint step
    // uses.
    auto made = inference.prepareDecoderProjection(*projection({1, 640, 1}), nullptr);
    EXPECT_EQ(made->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    EXPECT_EQ(made->numberAt(5), 5.0);

    // The faults are told apart by axis: {1, 1, 320} has no axis of 640 and fails on the hidden
    // size, while {1, 2, 640} has one and fails on the time axis. A null destination is allowed,
    // so those rows fail on the projection itself.
    struct Case {
        MLMultiArrayPtr projection;
        MLMultiArrayPtr destination;
        std::string message;
    } cases[] = {
        {projection({640}), nullptr, "Invalid decoder projection rank: [640]"},
        {projection({2, 1, 640}), nullptr, "Unsupported decoder batch dimension: 2"},
        {MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::int32), nullptr,
         "Unsupported decoder projection type: Int32"},
        {projection({1, 1, 320}), nullptr, "Decoder projection hidden size mismatch: [1, 1, 320]"},
        {projection({1, 2, 640}), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {projection({1, 640, 1}), MLMultiArray::make({1, 640, 2}, MLMultiArrayDataType::float32),
         "Prepared decoder step shape mismatch: 1x640x2"},
        // Strides beyond 32 bits are refused before the copy reads or writes through them.
        {projection({1, 640, 1}),
         MLMultiArray::wrap(step->dataPointer(), {1, 640, 1}, MLMultiArrayDataType::float32,
                            {640, std::int64_t{1} << 40, 1}),
         "Decoder destination stride exceeds supported range"},
        {MLMultiArray::wrap(step->dataPointer(), {1, 1, 640}, MLMultiArrayDataType::float32,
                            {640, 640, std::int64_t{1} << 40}),
         step, "Decoder projection stride exceeds supported range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            messageOf([&] { inference.prepareDecoderProjection(*c.projection, c.destination); }),
            processing(c.message));
    }
}

TEST(JointOutputTest, TopKOutputsAndOutputChecks) {
    const fs::path root =
        fs::temp_directory_path() / ("murmeltide-joint-" + std::to_string(::getpid()));
    fs::remove_all(root);
    using TopK = fixture::TdtFixtureOptions::TopK;
    // The version folder carries the option's number, so the model sets written under one root do
    // not overwrite each other.
    auto jointWith = [&](TopK topK) {
        fixture::TdtFixtureOptions o;
        o.versionFolder = "topk-" + std::to_string(static_cast<int>(topK));
        o.jointTopK = topK;
        return MLModel::load(fixture::writeTdtModelSet(root, o) / o.jointFileName);
    };
    auto frames = MLMultiArray::make({1, 1024, 2}, MLMultiArrayDataType::float32);
    frames->fill(0.03);  // token 3 at every frame
    const EncoderFrameView view(frames, 2, 1024);
    auto encoderStep =
        ANEMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
    auto decoderStep =
        ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    // Built over the two step arrays once and reused for all runs. Each run copies its frame into
    // encoderStep, which the provider already refers to, so no new input has to be made.
    ReusableJointInputProvider input(encoderStep, decoderStep);
    // The backings hold one element each, and their types must match the joint's outputs: Int32
    // for the token and the duration bin, Float32 for the probability.
    auto backing = [](MLMultiArrayDataType t) { return MLMultiArray::make({1, 1, 1}, t); };
    const auto tokenId = backing(MLMultiArrayDataType::int32);
    const auto probability = backing(MLMultiArrayDataType::float32);
    const auto duration = backing(MLMultiArrayDataType::int32);
    auto run = [&](const MLModel& joint, bool topK) {
        TdtModelInference inference;
        // Decides on frame 1 of the two. The data pointer and the stride of axis 1 tell the frame
        // copy where to write in the padded step array.
        return inference.runJointDecision(view, 1, *decoderStep, joint, *encoderStep,
                                          encoderStep->data<float>(), encoderStep->strides()[1],
                                          input, tokenId, probability, duration, topK);
    };

    auto both = run(*jointWith(TopK::both), true);
    EXPECT_EQ(both.token, 3);
    EXPECT_EQ(both.probability, 0.75f);
    EXPECT_EQ(both.durationBin, 1);
    EXPECT_EQ(both.topKIds, (std::vector<int>{3, 8192, 1}));
    EXPECT_EQ(both.topKLogits, (std::vector<float>{2, 1, 0.5f}));
    EXPECT_EQ(tokenId->numberAt(0), 3.0);  // written straight into the backing
    // The same model gives no candidates when they are not asked for: the optional stays empty.
    EXPECT_FALSE(run(*jointWith(TopK::both), false).topKIds);
    // The step's input array sees the copied frame at once: the provider wraps it.
    EXPECT_FLOAT_EQ(input.featureValue("encoder_step")->multiArrayValue()->numberAt(1023), 0.03f);
    // The name is an input of the decoder model, not of the joint, so the provider answers with
    // nothing.
    EXPECT_FALSE(input.featureValue("targets"));

    // An incomplete pair does no harm while the candidates are not requested. The check runs when
    // the caller asks for them.
    const auto idsOnly = jointWith(TopK::idsOnly);
    EXPECT_FALSE(run(*idsOnly, false).topKIds);
    EXPECT_EQ(messageOf([&] { run(*idsOnly, true); }),
              processing("Joint decision top-K outputs must be present as a pair (top_k_ids + "
                         "top_k_logits)"));
    EXPECT_EQ(messageOf([&] { run(*jointWith(TopK::mismatched), true); }),
              processing("Joint decision top-K length mismatch: 3 vs 2"));
    // The message gives the type as its raw number, unlike the frame view and projection messages,
    // which print names such as Float16.
    EXPECT_EQ(messageOf([&] { run(*jointWith(TopK::floatIds), true); }),
              processing("Expected Int32 for top_k_ids, got 65568"));

    // The token_prob output has two elements where the other two have one. In TorchScript dtype=3
    // is Int32, which the metadata has to declare to match.
    fixture::writeCompiledModel(root / "Wide.mlmodelc", R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    return torch.ones([1, 1, 1], dtype=3), torch.ones([1, 1, 2]), torch.ones([1, 1, 1], dtype=3)
)",
                                R"({"inputs": [{"name": "encoder_step"}, {"name": "decoder_step"}],
          "outputs": [{"name": "token_id", "dataType": "Int32"}, {"name": "token_prob"},
                      {"name": "duration", "dataType": "Int32"}]})");
    EXPECT_EQ(messageOf([&] { run(*MLModel::load(root / "Wide.mlmodelc"), false); }),
              processing("Joint decision returned unexpected tensor shapes"));
    // The three outputs are looked for in order; the first one missing is named.
    const std::string one = "torch.ones([1, 1, 1])", oneInt = "torch.ones([1, 1, 1], dtype=3)";
    // Each row becomes a small model whose forward returns the listed values under the listed
    // names.
    struct Missing {
        std::string model;
        std::vector<std::pair<std::string, std::string>> outputs;  // name, value
        std::string message;
    } missing[] = {
        {"NoId", {{"token_prob", one}, {"duration", oneInt}}, "missing token_id"},
        {"NoProb", {{"token_id", oneInt}, {"duration", oneInt}}, "missing token_prob"},
        {"NoDuration", {{"token_id", oneInt}, {"token_prob", one}}, "missing duration"},
        // A logits output of another type than Float32 is refused with its raw type.
        {"IntLogits",
         {{"token_id", oneInt},
          {"token_prob", one},
          {"duration", oneInt},
          {"top_k_ids", "torch.ones([1, 1, 3], dtype=3)"},
          {"top_k_logits", "torch.ones([1, 1, 3], dtype=3)"}},
         "Expected Float32 for top_k_logits, got 131104"},
    };
    // The returned values, the tuple's types and the feature list are built in one pass, so the
    // names in the metadata keep the order of the values in the code.
    for (const auto& m : missing) {
        std::string values, types, features;
        for (const auto& [name, value] : m.outputs) {
            // The type declared in the metadata is read off the expression, so an integer output
            // must spell out dtype=3 to be declared as Int32.
            const bool integer = value.find("dtype=3") != std::string::npos;
            values += (values.empty() ? "" : ", ") + value;
            types += (types.empty() ? "" : ", ") + std::string("Tensor");
            features += (features.empty() ? "" : ", ") + std::string(R"({"name": ")") + name +
                        (integer ? R"(", "dataType": "Int32"})" : R"("})");
        }
        fixture::writeCompiledModel(
            root / (m.model + ".mlmodelc"),
            "def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[" + types +
                "]:\n    return " + values + "\n",
            R"({"inputs": [{"name": "encoder_step"}, {"name": "decoder_step"}], "outputs": [)" +
                features + "]}");
        // The rows for a missing output leave out the common prefix, which is added here. The type
        // error carries its full text.
        const std::string expected =
            m.message.starts_with("missing") ? "Joint decision output " + m.message : m.message;
        // Candidates are requested because the logits row depends on it: with the flag off its
        // outputs would not be looked at.
        EXPECT_EQ(messageOf([&] { run(*MLModel::load(root / (m.model + ".mlmodelc")), true); }),
                  processing(expected));
    }
    fs::remove_all(root);
}

// ---- token filters and duration bins -----------------------------------------------------------

TEST(TokenFilterTest, ScriptFilter) {
    const Vocabulary vocabulary = {{10, "\u2581hello"},  {11, "\u2581\u043f\u0440\u0438"},
                                   {12, "\u2581"},       {13, "12,"},
                                   {14, "\u2581\u03b1"}, {15, "\u00e9t\u00e9"}};
    // The two lists run in parallel: piece 10 has logit 3, piece 11 has 1 and piece 13 has 2. For
    // Russian, 10 is ruled out by its letters and 13 beats 11 by 2 to 1.
    const std::vector<int> ids = {10, 11, 13};
    const std::vector<float> logits = {3, 1, 2};
    struct Case {
        int token;
        std::optional<Language> language;
        int expected;
    } cases[] = {
        {10, Language::russian, 13},  // ASCII letters fail cyrillic; the best cyrillic-written
                                      // candidate (digits and punctuation pass) wins
        {12, Language::russian, 12},  // a piece of word-start marks only stays
        {11, Language::russian, 11},
        {10, Language::english, 10},  // latin admits ASCII letters
        {14, Language::greek, 14},
        {11, Language::french, 10},       // cyrillic fails latin; best latin candidate
        {8192, Language::russian, 8192},  // the blank is never changed
        {10, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        int token = c.token;
        float probability = 0.4f;
        // Token and probability are changed in place, so each case starts from fresh copies. The
        // probability is checked just where the token stays, since it must then stay too.
        TdtDecoderV3::applyScriptFilter(token, probability, ids, logits, c.language, &vocabulary,
                                        8192);
        EXPECT_EQ(token, c.expected) << c.token;
        if (token == c.token) {
            EXPECT_EQ(probability, 0.4f);
        }
    }
    // A latin token that fails, with no latin candidate at all: unchanged.
    int token = 11;
    float probability = 0.4f;
    // The candidates are Cyrillic and Greek, so neither can stand in for a Latin language, even
    // though 14 has the higher logit.
    TdtDecoderV3::applyScriptFilter(token, probability, std::vector<int>{11, 14},
                                    std::vector<float>{1, 2}, Language::spanish, &vocabulary, 8192);
    EXPECT_EQ(token, 11);
    EXPECT_EQ(probability, 0.4f);
}

TEST(TokenFilterTest, SuppressionOfListedTokens) {
    const Vocabulary vocabulary = {
        {506, "\u2581de"}, {7, "\u2581la"}, {8, "\u2581el"}, {9, "\u2581\u043f"}, {575, "\u2581y"}};
    int token = 506;
    float probability = 0.9f;
    // Token 506 is on the list, so 7 takes over with its softmax share among the candidates given.
    // The suppressed token stays in the sum: with logits 2 and 1 the share is e^-1 / (1 + e^-1),
    // about 0.27.
    TdtDecoderV3::applyTokenSuppression(token, probability, {506, 7}, {2, 1}, vocabulary, 8192);
    EXPECT_EQ(token, 7);
    EXPECT_FLOAT_EQ(probability, std::exp(-1.0f) / (1 + std::exp(-1.0f)));

    // Equal logits: the earlier remaining candidate. Blank, listed, unknown and non-latin
    // candidates are skipped but still count in the share.
    token = 506;
    TdtDecoderV3::applyTokenSuppression(token, probability, {8192, 575, 99, 9, 8, 7},
                                        {9, 9, 9, 9, 1, 1}, vocabulary, 8192);
    EXPECT_EQ(token, 8);
    token = 506;
    probability = 0.9f;
    // The candidates are the blank and another listed token, so there is nothing to change to, and
    // the token keeps its probability.
    TdtDecoderV3::applyTokenSuppression(token, probability, {8192, 575}, {1, 2}, vocabulary, 8192);
    EXPECT_EQ(token, 506);
    EXPECT_EQ(probability, 0.9f);
    EXPECT_EQ(TdtDecoderV3::suppressedTokenIds().size(), 44u);
}

// The bin is an index into the table, checked at both ends. The valid bins of a table of five are
// 0 to 4.
TEST(TokenFilterTest, DurationBins) {
    const std::vector<int> bins = {0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDecoderV3::durationForBin(4, bins), 4);
    EXPECT_EQ(messageOf([&] { TdtDecoderV3::durationForBin(5, bins); }),
              processing("Duration bin index out of range: 5"));
    EXPECT_EQ(messageOf([&] { TdtDecoderV3::durationForBin(-1, bins); }),
              processing("Duration bin index out of range: -1"));
}

TEST(DecoderSettingsTest, DefaultsAndVersionTwoBlank) {
    const TdtConfig& d = TdtConfig::defaultConfig();
    EXPECT_EQ(d, (TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}));
    // Values that differ from the defaults show what the constructor keeps. The blank id becomes
    // 1024 and a concurrency of 0 is raised to 1, while the other decoder settings come through
    // unchanged.
    const ASRConfig c{.tdtConfig = TdtConfig{false, 3, {0, 2}, 8192, 7, 9, 2},
                      .encoderHiddenSize = 512,
                      .parallelChunkConcurrency = 0};
    TdtDecoderV2 v2(c);
    EXPECT_EQ(v2.config.tdtConfig, (TdtConfig{false, 3, {0, 2}, 1024, 7, 9, 2}));
    EXPECT_EQ(v2.config.parallelChunkConcurrency, 1);
    // Passing an adjusted configuration in again changes nothing more.
    EXPECT_EQ(TdtDecoderV2(v2.config).config.tdtConfig, v2.config.tdtConfig);
}

// ---- the greedy loop ---------------------------------------------------------------------------

TEST_F(DecoderTest, EarlyReturnsLeaveTheStateAlone) {
    auto state = TdtDecoderState::make(2);
    // A jump, a last token and the 7s make the state look carried over. Any write by an early
    // return would show in one of them.
    state.timeJump = 0;
    state.lastToken = 3;
    state.hiddenState->fill(7);
    // The hypothesis has no last token here although the state holds 3: the result reports nothing
    // from before.
    auto one = decode({.frames = {token(5)}}, state);  // fewer than 2 encoder frames
    EXPECT_TRUE(one.ySequence.empty());
    EXPECT_FALSE(one.lastToken);
    auto late = decode({.frames = blanks(20)}, state);  // the carried start (25) lies past E
    EXPECT_TRUE(late.ySequence.empty());
    EXPECT_EQ(state.timeJump, 0);
    EXPECT_EQ(state.lastToken, 3);
    EXPECT_EQ(decoderRuns(state), 7.0);  // no model ran
    ASSERT_TRUE(late.decState);
    EXPECT_EQ(late.decState->hiddenState.get(), state.hiddenState.get());
}

TEST_F(DecoderTest, StartFrame) {
    // Frame k holds token 100 + k, so the first emitted token tells where decoding started.
    std::vector<Frame> frames;
    for (int k = 0; k < 40; ++k) {
        frames.push_back(token(static_cast<float>(100 + k)));
    }
    // With a carried jump the start is max(0, jump + adjustment): 4 - 1 gives 3, and -3 + 1 gives
    // 0. A jump of 0 with no adjustment is a case of its own and starts at 25. Without a jump the
    // adjustment is the start, and an override replaces all of this.
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        std::optional<int> override;
        int first;
    } cases[] = {{std::nullopt, 0, std::nullopt, 100},
                 {0, 0, std::nullopt, 125},
                 {-3, 1, std::nullopt, 100},
                 {4, -1, std::nullopt, 103},
                 {0, 0, 7, 107},
                 {std::nullopt, 6, std::nullopt, 106}};
    for (const auto& c : cases) {
        auto state = TdtDecoderState::make(2);
        state.timeJump = c.timeJump;
        auto h = decode(
            {.frames = frames, .startAdjustment = c.adjustment, .startFrameOverride = c.override},
            state);
        // Stops here on an empty result, because front() on an empty vector is undefined.
        ASSERT_FALSE(h.ySequence.empty());
        EXPECT_EQ(h.ySequence.front(), c.first);
    }
    auto state = TdtDecoderState::make(2);
    // The clamp at 0 applies to carried jumps alone. A fresh state with a negative adjustment, or
    // a negative override, reaches the frame copy and is refused there.
    EXPECT_EQ(messageOf([&] { decode({.frames = frames, .startAdjustment = -2}, state); }),
              processing("Encoder frame index out of range: -2"));
    EXPECT_EQ(messageOf([&] { decode({.frames = frames, .startFrameOverride = -1}, state); }),
              processing("Encoder frame index out of range: -1"));
}

TEST_F(DecoderTest, FreshStateIsPrimedWithTheBlank) {
    auto state = TdtDecoderState::make(2);
    // The state has no last token, which marks it as fresh. The 9s must then be wiped: had they
    // survived, the count below would be 11 and not 2.
    state.hiddenState->fill(9);
    state.cellState->fill(9);
    auto h = decode({.frames = {token(4), blank(), blank()}}, state);
    EXPECT_EQ(h.ySequence, (std::vector<int>{4}));
    EXPECT_EQ(decoderRuns(state), 2.0);  // zeroed, primed, one emission
    EXPECT_EQ(state.cellState->numberAt(0), 0.0);
}

TEST_F(DecoderTest, AdvanceRules) {
    auto state = TdtDecoderState::make(2);
    // Frame 0: a blank of duration 3 skips frames 1 and 2 (their tokens are never seen) without
    // running the decoder; frame 3 a blank of duration 0 moves one frame.
    std::vector<Frame> frames = {blank(3), token(50), token(51), blank(0), token(6)};
    // Frame 5: A and B both of duration 0 — A keeps the frame, B moves it on by one.
    Frame ab = token(7, 0);
    ab.b = 8;
    ab.bBin = 0;
    frames.push_back(ab);
    frames.push_back(blank());
    frames.push_back(blank());
    // Traced over 8 frames: 0 to 3 by the first blank, 3 to 4 by the forced step, 4 to 5 by token
    // 6, then 7 and 8 on frame 5, and two blanks from 6 to 8, which is E.
    auto h = decode({.frames = frames}, state);
    EXPECT_EQ(h.ySequence, (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(h.timestamps, (std::vector<int>{4, 5, 5}));
    // The 1 recorded for token 8 is the step really taken, not the 0 that its bin stands for.
    EXPECT_EQ(h.tokenDurations, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(decoderRuns(state), 4.0);  // priming and three emissions
    EXPECT_EQ(state.timeJump, 0);        // the last blank moved exactly to E

    // One symbol per frame: every emission moves on to n + 1.
    auto once = TdtDecoderState::make(2);
    TdtConfig single;
    // Token 3 advances from frame 0 to 1, and the reached limit moves the loop once more, to 2.
    // Tokens 4 and 6 are therefore passed over, and 5 is stamped 2.
    single.maxSymbolsPerStep = 1;
    auto h1 =
        decode({.frames = {token(3), token(4), token(5), token(6), blank()}, .tdt = single}, once);
    EXPECT_EQ(h1.ySequence, (std::vector<int>{3, 5}));
    EXPECT_EQ(h1.timestamps, (std::vector<int>{0, 2}));
}

TEST_F(DecoderTest, ValidFramesAndTheWindowEdge) {
    auto state = TdtDecoderState::make(2);
    std::vector<Frame> frames = blanks(188);
    frames[118] = token(5);
    frames[130] = token(9);  // beyond the frames that hold audio
    // With 120 audio frames, token 5 advances from 118 to 119 and is kept, while the loop ends
    // before it reaches 130.
    auto h = decode({.frames = frames, .audioFrames = 120}, state);
    EXPECT_EQ(h.ySequence, (std::vector<int>{5}));
    // A token whose advance reaches E is dropped.
    auto edge = TdtDecoderState::make(2);
    std::vector<Frame> last = blanks(10);
    last[9] = token(5);
    // Token 5 sits on frame 9 of 10 and would advance to 10, which is E. The jump is still
    // carried, as 10 - 10 = 0.
    EXPECT_TRUE(decode({.frames = last}, edge).ySequence.empty());
    EXPECT_EQ(edge.timeJump, 0);
}

TEST_F(DecoderTest, ConfidenceIsClamped) {
    // Non-finite values become 0 before the range is applied: a clamp alone would turn infinity
    // into 1.
    struct Case {
        float probability;
        float confidence;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                 {1.7f, 1},
                 {-0.2f, 0},
                 {std::numeric_limits<float>::infinity(), 0},
                 {0.3f, 0.3f}};
    for (const auto& c : cases) {
        auto state = TdtDecoderState::make(2);
        Frame f = token(5);
        f.probability = c.probability;
        auto h = decode({.frames = {f, blank(), blank()}}, state);
        ASSERT_EQ(h.tokenConfidences.size(), 1u);
        EXPECT_EQ(h.tokenConfidences[0], c.confidence) << c.probability;
        // With a single token, the score of the hypothesis is that token's confidence.
        EXPECT_EQ(h.score, c.confidence);
    }
}

TEST_F(DecoderTest, TokenLimitAndMinimumEmitFrame) {
    // Alternating tokens emit at every frame.
    std::vector<Frame> frames;
    for (int k = 0; k < 200; ++k) {
        frames.push_back(token(k % 2 ? 3 : 4));
    }
    auto state = TdtDecoderState::make(2);
    auto h = decode({.frames = frames}, state);
    // The default limit of 150 tokens ends the loop well before frame 200. One token per frame
    // from 0 puts the last at 149.
    EXPECT_EQ(h.ySequence.size(), 150u);
    EXPECT_EQ(h.timestamps.back(), 149);
    EXPECT_EQ(state.timeJump, 151 - 200);  // stopped early: a negative jump

    // Frames 0-9 of a window at global frame 90 lie below 100: decoded, not kept, but counted.
    auto later = TdtDecoderState::make(2);
    // The limit counts decoded tokens: 150 less the 10 from global frames 90 to 99 leaves 140.
    // Timestamps include the offset, so the first one kept is 90 + 10 = 100.
    auto kept = decode({.frames = frames, .frameOffset = 90, .minimumEmitFrame = 100}, later);
    EXPECT_EQ(kept.ySequence.size(), 140u);
    EXPECT_EQ(kept.timestamps.front(), 100);
    EXPECT_EQ(decoderRuns(later), 151.0);  // priming and 150 emissions
}

TEST_F(DecoderTest, FinalFlush) {
    // The main loop drops the token at L (its advance reaches E); the flush finds it at the flush
    // position and stops after five blanks in a row.
    auto state = TdtDecoderState::make(2);
    std::vector<Frame> frames = blanks(10);
    frames[9] = token(5);
    auto h = decode({.frames = frames, .isFinal = true, .frameOffset = 40}, state);
    EXPECT_EQ(h.ySequence, (std::vector<int>{5}));
    // Local frame 9 plus the offset of 40.
    EXPECT_EQ(h.timestamps, (std::vector<int>{49}));
    // A final window hands no position on.
    EXPECT_FALSE(state.timeJump);
    // Priming and the emission in the flush. The token dropped by the main loop did not run the
    // decoder.
    EXPECT_EQ(decoderRuns(state), 2.0);

    // With more encoder frames than audio frames the flush position can lie past L: a token
    // found there is stamped at L.
    auto past = TdtDecoderState::make(2);
    std::vector<Frame> wide = blanks(20);
    wide[10] = token(6);
    // L is 9 here, the last of 10 audio frames, while the token lies on frame 10.
    auto hp = decode({.frames = wide, .audioFrames = 10, .isFinal = true}, past);
    EXPECT_EQ(hp.ySequence, (std::vector<int>{6}));
    EXPECT_EQ(hp.timestamps, (std::vector<int>{9}));

    // No flush without maxSymbolsPerStep.
    auto none = TdtDecoderState::make(2);
    TdtConfig noFlush;
    noFlush.maxSymbolsPerStep = 0;
    EXPECT_TRUE(
        decode({.frames = frames, .isFinal = true, .tdt = noFlush}, none).ySequence.empty());
}

TEST_F(DecoderTest, HandOverToTheNextWindow) {
    // A non-final window whose last blank overshoots E by 2 carries a time jump of 2.
    auto state = TdtDecoderState::make(2);
    std::vector<Frame> frames = blanks(10);
    frames[2] = token(5);
    // From frame 8 a blank of duration 4 leads to 12, and 12 - 10 leaves the jump of 2.
    frames[8] = blank(4);
    // A plain copy of the struct, taken before the call to show which parts are shared.
    TdtDecoderState before = state;
    auto h = decode({.frames = frames}, state);
    EXPECT_EQ(state.timeJump, 2);
    EXPECT_EQ(state.lastToken, 5);
    EXPECT_EQ(h.lastToken, 5);
    EXPECT_FALSE(state.predictorOutput);  // the call began without a cached projection
    ASSERT_TRUE(h.decState);
    EXPECT_FALSE(h.decState->lastToken);  // the entry value
    // A copy taken before shares the arrays, not the other fields.
    EXPECT_EQ(decoderRuns(before), 2.0);
    EXPECT_FALSE(before.lastToken);

    // The next window starts at max(0, 2 - 25) with the usual context adjustment.
    auto again = decode({.frames = {token(6), blank(), blank()}, .startAdjustment = -25}, state);
    EXPECT_EQ(again.timestamps, (std::vector<int>{0}));

    // A last token among the punctuation ids leaves no cached projection behind.
    auto punct = TdtDecoderState::make(2);
    // A cached projection and a last token present on entry make the check below tell: the entry
    // value is normally restored, so a null pointer afterwards means it was cleared on purpose.
    punct.predictorOutput = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    punct.lastToken = 1;
    decode({.frames = {token(7952), blank(), blank()}}, punct);
    EXPECT_EQ(punct.lastToken, 7952);
    EXPECT_FALSE(punct.predictorOutput);
}

TEST_F(DecoderTest, CarriedLastTokenIsFedToTheDecoderAgain) {
    // Two windows of one stream on one state. The second window has no cached projection (the
    // first restored its entry value), so its first pass runs the decoder on the carried last
    // token once more: that token reaches the decoder twice.
    auto state = TdtDecoderState::make(2);
    decode({.frames = {token(3), token(4), blank(), blank()}}, state);
    EXPECT_EQ(decoderRuns(state), 3.0);  // priming, 3, 4
    ASSERT_EQ(state.lastToken, 4);
    auto second =
        decode({.frames = {blank(), token(5), blank(), blank()}, .startFrameOverride = 0}, state);
    EXPECT_EQ(second.ySequence, (std::vector<int>{5}));
    EXPECT_EQ(decoderRuns(state), 5.0);  // 4 again, then 5
}

TEST_F(DecoderTest, StepsMakeNoArrays) {
    // Arrays are made once per call: a window with many more blank frames and the same
    // emissions makes exactly as many.
    auto count = [&](int blankFrames) {
        std::vector<Frame> frames = {token(3), token(4)};
        auto more = blanks(blankFrames);
        frames.insert(frames.end(), more.begin(), more.end());
        auto input = encoderOutput(frames);
        auto state = TdtDecoderState::make(2);
        TdtDecoderV3 decoder(config());
        // Read after the input, the state and the decoder exist, so their arrays are not counted.
        const auto before = MLMultiArray::createdCount();
        // The window is final, so the flush is held to the same rule as the main loop.
        decoder.decodeWithTimings(input, static_cast<int>(frames.size()),
                                  static_cast<int>(frames.size()), *decoderModel(),
                                  *scriptedJoint(), state, 0, true, 0, std::nullopt, nullptr,
                                  std::nullopt, std::nullopt);
        return MLMultiArray::createdCount() - before;
    };
    EXPECT_EQ(count(10), count(180));
}

// The model returns both states but no projection. The state is fresh, so the priming run already
// meets the gap, before any frame is decided.
TEST_F(DecoderTest, ADecoderWithoutItsProjectionFails) {
    fixture::writeCompiledModel(root() / "NoProjection.mlmodelc", R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor]:
    return h_in + 1.0, c_in.clone()
)",
                                R"({"inputs": [{"name": "targets", "dataType": "Int32"},
                     {"name": "target_length", "dataType": "Int32"},
                     {"name": "h_in"}, {"name": "c_in"}],
          "outputs": [{"name": "h_out"}, {"name": "c_out"}]})");
    const auto noProjection = MLModel::load(root() / "NoProjection.mlmodelc");
    auto state = TdtDecoderState::make(2);
    TdtDecoderV3 decoder(config());
    EXPECT_EQ(messageOf([&] {
                  decoder.decodeWithTimings(encoderOutput(blanks(4)), 4, 4, *noProjection,
                                            *scriptedJoint(), state, 0, false, 0, std::nullopt,
                                            nullptr, std::nullopt, std::nullopt);
              }),
              processing("Invalid decoder output"));
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.timeJump);  // no hand-over after a failure
}

// The stop is requested before the call, so the outcome does not depend on timing. A cancelled
// call throws and returns no partial hypothesis, and the state keeps no last token.
TEST_F(DecoderTest, CancellationStopsTheCall) {
    auto state = TdtDecoderState::make(2);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(decode({.frames = blanks(10)}, state, stop.get_token()), CancellationError);
    EXPECT_FALSE(state.lastToken);
}
