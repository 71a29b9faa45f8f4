#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/OfflineEmbeddingExtractor.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using testing::OfflineDiarizerFixtureOptions;
using Kind = OfflineDiarizationError::Kind;
using Shape = std::vector<std::int64_t>;

class OfflineEmbedding : public testing::OfflineModelsTest {
protected:
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerFixtureOptions& options = {},
                                        OfflineDiarizerConfig config = {}) {
        const auto folder = testing::writeOfflineDiarizerSet(root, options);
        return OfflineEmbeddingExtractor(MLModel::load(folder / "FBank.mlmodelc"),
                                         MLModel::load(folder / "Embedding.mlmodelc"),
                                         PLDATransform(MLModel::load(folder / "PldaRho.mlmodelc"), {}),
                                         std::move(config));
    }
};

TEST_F(OfflineEmbedding, ResolvesFixedEnumeratedAndRangedShapes) {
    struct Row {
        std::string audio, weights;
        std::int64_t batchSize;
        std::int64_t samples;
        Shape audioShape;
        std::int64_t frames;
        Shape weightShape;
        std::int64_t batchLimit;
    };
    const std::vector<Row> rows = {
        {R"("shape": [1, 1, 160000])", R"("shape": [1, 589])", 32, 160000, {1, 1, 160000}, 589, {1, 589}, 32},
        // Longer than the window: the count is lowered, the declared shape kept.
        {R"("shape": [1, 240000])", R"("shape": [1, 589])", 8, 160000, {1, 240000}, 589, {1, 589}, 8},
        // Enumerated: the first enumerated shape is the template.
        {R"("shape": [1, 1, 80000], "enumeratedShapes": [[1, 1, 80000], [1, 1, 160000]])",
         R"("shape": [589, -1])", 100, 80000, {1, 1, 80000}, 589, {589, 589}, 32},
        // Ranged, no shape: the window as the count, the lower bounds (or the desired entry).
        {R"("shape": [], "shapeRange": [[1, 4], [0, 1], [16000, 160000]])",
         R"("shape": [], "shapeRange": [[1, 1], [0, -1]])", 0, 160000, {1, 1, 16000}, 589, {1, 589}, 1},
        // Flexible everywhere: the defaults.
        {R"("shape": [-1, -1, -1])", R"("shape": [-1, -1])", 5, 160000, {1, 1, 160000}, 589, {1, 589}, 5},
    };
    for (const auto& row : rows) {
        OfflineDiarizerFixtureOptions options;
        options.fbankAudioConstraint = row.audio;
        options.weightsConstraint = row.weights;
        OfflineDiarizerConfig config;
        config.embedding.batchSize = row.batchSize;
        const auto e = extractor(options, config);
        SCOPED_TRACE(row.audio + " / " + row.weights);
        EXPECT_EQ(e.audioSampleCount(), row.samples);
        EXPECT_EQ(e.fbankInputShape(), row.audioShape);
        EXPECT_EQ(e.weightFrameCount(), row.frames);
        EXPECT_EQ(e.weightInputShape(), row.weightShape);
        EXPECT_EQ(e.modelBatchLimit(), row.batchLimit);
    }
}

TEST_F(OfflineEmbedding, RefusesModelsLackingAFeature) {
    const auto folder = testing::writeOfflineDiarizerSet(root);
    const auto fbank = MLModel::load(folder / "FBank.mlmodelc");
    const auto embedding = MLModel::load(folder / "Embedding.mlmodelc");
    const PLDATransform plda(MLModel::load(folder / "PldaRho.mlmodelc"), {});
    const std::string one = "def forward(self, a: Tensor) -> Tensor:\n    return a\n";
    const std::string two = "def forward(self, a: Tensor, b: Tensor) -> Tensor:\n    return a\n";
    const auto probe = [&](const std::string& name, const std::string& in1, const std::string& in2,
                           const std::string& out) {
        const std::string inputs = R"({"name": ")" + in1 + R"(", "dataType": "Float32", "shape": [1, 589]})" +
                                   (in2.empty() ? "" : R"(, {"name": ")" + in2 + R"(", "dataType": "Float32", "shape": [1, 589]})");
        testing::writeCompiledModel(root / name, in2.empty() ? one : two,
                                    R"({"inputs": [)" + inputs + R"(], "outputs": [{"name": ")" + out +
                                        R"(", "dataType": "Float32"}]})");
        return MLModel::load(root / name);
    };
    struct Row {
        MLModelPtr fbank, embedding;
        std::string message;
    };
    const std::vector<Row> rows = {
        {probe("a.mlmodelc", "waveform", "", "fbank_features"), embedding,
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {probe("b.mlmodelc", "audio", "", "features"), embedding,
         "FBANK model missing `fbank_features` multiarray output"},
        {fbank, probe("c.mlmodelc", "features", "weights", "embedding"),
         "Embedding model missing `fbank_features` multiarray input"},
        {fbank, probe("d.mlmodelc", "fbank_features", "mask", "embedding"),
         "Embedding model missing `weights` multiarray input"},
        {fbank, probe("e.mlmodelc", "fbank_features", "weights", "speaker"),
         "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& row : rows) {
        try {
            OfflineEmbeddingExtractor(row.fbank, row.embedding, plda, {});
            ADD_FAILURE() << "created despite: " << row.message;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_EQ(e.kind(), Kind::modelNotLoaded);
            EXPECT_EQ(e.message(), row.message);
        }
    }
}

// The probe models: FBank hands the audio on, Embedding answers [non-zero features, sum of the
// weights, sum of the features, 0 ...].
TEST_F(OfflineEmbedding, EmbedsASpanClippedToTheAudioAndOneWindow) {
    const auto e = extractor();
    const ArrayAudioSampleSource source(std::vector<float>(16000 * 20, 0.5f));
    const ArrayAudioSampleSource shortSource(std::vector<float>(16000 * 7, 0.5f));
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const AudioSampleSource* source;
        double start, end;
        float samples, weights;
    };
    const std::vector<Row> rows = {
        {&source, 2.0, 7.0, 80000, 295},        // 294.5 frames round away from zero
        {&source, 1.0, 13.0, 160000, 589},      // only the first window from the start
        {&shortSource, 5.0, 10.0, 32000, 118},  // clipped to the end of the audio
        {&shortSource, -inf, inf, 112000, 412},
        {&source, -3.0, 0.5, 8000, 29},
    };
    for (const auto& row : rows) {
        const auto embedding = e.embedSpan(*row.source, row.start, row.end);
        ASSERT_EQ(embedding.size(), 256u);
        EXPECT_EQ(embedding[0], row.samples) << row.start << " " << row.end;
        EXPECT_EQ(embedding[1], row.weights) << row.start << " " << row.end;
        EXPECT_FLOAT_EQ(embedding[2], row.samples * 0.5f);
    }
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, double>> empty = {
        {3.0, 3.0}, {8.0, 2.0}, {20.0, 25.0}, {nan, 5.0}, {1.0, nan}, {inf, inf}, {-inf, -inf}, {1e300, 2e300}};
    for (const auto& [start, end] : empty) {
        try {
            e.embedSpan(source, start, end);
            ADD_FAILURE() << start << " " << end;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), Kind::processingFailed);
            if (start == 3.0)
                EXPECT_EQ(error.message(), "embedSpan: empty span [3.0s, 3.0s)");
        }
    }
}

TEST_F(OfflineEmbedding, RunsFbankAsOneBatchInOrderAndWarmsUp) {
    const auto e = extractor();
    EXPECT_TRUE(e.runFbankBatch({}).empty());
    std::vector<MLMultiArrayPtr> inputs;
    for (int i = 1; i <= 3; ++i)
        inputs.push_back(e.makeAudioInput(std::vector<float>(10, float(i)), 10 - i));
    const auto features = e.runFbankBatch(inputs);
    ASSERT_EQ(features.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const auto values = features[std::size_t(i - 1)]->toFloatVector();
        ASSERT_EQ(values.size(), 160000u);
        EXPECT_EQ(values[std::size_t(9 - i)], float(i));
        EXPECT_EQ(values[std::size_t(10 - i)], 0.0f);  // beyond the valid count stays 0
    }
    const auto weights = e.makeWeightsInput(std::vector<float>(600, 1.0f));
    EXPECT_EQ(weights->shape(), (Shape{1, 589}));
    const auto embedding = e.runEmbedding(features[0], weights);
    EXPECT_EQ(embedding[1], 589.0f);
    EXPECT_NO_THROW(e.warmUp());
}

TEST_F(OfflineEmbedding, TheBatchedExtractionIsNotBuiltYet) {
    const auto e = extractor();
    SegmentationOutput segmentation;
    segmentation.numChunks = 1;
    segmentation.speakerWeights = {std::vector<std::vector<float>>(589, std::vector<float>(3, 1.0f))};
    try {
        e.extractEmbeddings(std::vector<float>(160000), segmentation);
        ADD_FAILURE() << "the seam answered";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), Kind::processingFailed);
        EXPECT_EQ(error.message(), "batched extraction is not built yet");
    }
}

TEST(ChunkChannel, EndsWithTheFirstErrorOnceTheValuesAreDrained) {
    auto channel = std::make_shared<Channel<int>>();
    channel->send(1);
    channel->send(2);
    channel->close(std::make_exception_ptr(std::runtime_error("segmentation failed")));
    channel->close(std::make_exception_ptr(std::runtime_error("second")));
    channel->close();
    EXPECT_FALSE(channel->send(3));
    ChannelReader<int> reader(channel);
    EXPECT_EQ(reader.next(), 1);
    EXPECT_EQ(reader.next(), 2);
    try {
        reader.next();
        ADD_FAILURE() << "no ending error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "segmentation failed");
    }
    EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace murmeltide
