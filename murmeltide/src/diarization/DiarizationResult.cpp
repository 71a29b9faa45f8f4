/*
 * Builds diarization segments and stage timings, derives shares from the timings, and converts
 * timings and chunk embeddings to and from JSON. One table ties each stage's display name and JSON
 * key to its field, and the percentages, the bottleneck search and both JSON directions walk it.
 * The readers are templates because nlohmann's plain and ordered JSON are different types.
 */
#include "murmeltide/diarization/DiarizationResult.hpp"

#include <nlohmann/json.hpp>

#include "diarization/JsonFields.hpp"
#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

TimedSpeakerSegment TimedSpeakerSegment::make(std::string speakerId, std::vector<float> embedding,
                                              float start, float end, float quality) {
    // Each call draws a new id, so segments made from equal values can still be told apart. The
    // values are given by position, so their order must match TimedSpeakerSegment.
    return {makeUuid(), std::move(speakerId), std::move(embedding), start, end, quality};
}

PipelineTimings PipelineTimings::fromStages(double modelCompilation, double audioLoading,
                                            double segmentation, double embeddingExtraction,
                                            double speakerClustering, double postProcessing) {
    PipelineTimings t;
    t.modelCompilationSeconds = modelCompilation;
    t.audioLoadingSeconds = audioLoading;
    t.segmentationSeconds = segmentation;
    t.embeddingExtractionSeconds = embeddingExtraction;
    t.speakerClusteringSeconds = speakerClustering;
    t.postProcessingSeconds = postProcessing;
    // Compilation, loading and post-processing stay outside inference. Stages of 1, 2, 3, 4, 5 and
    // 6 seconds give 3 + 4 + 5 = 12 here and 21 in total. The brackets spell out the order of the
    // additions, on which floating-point rounding depends.
    t.totalInferenceSeconds = (segmentation + embeddingExtraction) + speakerClustering;
    t.totalProcessingSeconds =
        ((((modelCompilation + audioLoading) + segmentation) + embeddingExtraction) +
         speakerClustering) +
        postProcessing;
    return t;
}

namespace {

// seconds is a pointer to member, so one constant row serves any PipelineTimings object through
// t.*s.seconds.
struct Stage {
    const char* name;
    const char* key;
    double PipelineTimings::*seconds;
};
// The row order is also the order written to JSON and the one that settles ties. A new stage needs
// a row here and its terms in fromStages.
constexpr Stage stages[] = {
    {"Model Compilation", "modelCompilationSeconds", &PipelineTimings::modelCompilationSeconds},
    {"Audio Loading", "audioLoadingSeconds", &PipelineTimings::audioLoadingSeconds},
    {"Segmentation", "segmentationSeconds", &PipelineTimings::segmentationSeconds},
    {"Embedding Extraction", "embeddingExtractionSeconds",
     &PipelineTimings::embeddingExtractionSeconds},
    {"Speaker Clustering", "speakerClusteringSeconds", &PipelineTimings::speakerClusteringSeconds},
    {"Post Processing", "postProcessingSeconds", &PipelineTimings::postProcessingSeconds},
};

template <typename Json>
void readChunkEmbedding(const Json& j, ChunkEmbedding& e) {
    using namespace json_fields;
    object(j);
    e.speakerId = string(j, "speakerId");
    e.chunkIndex = integer(j, "chunkIndex");
    e.speakerIndex = integer(j, "speakerIndex");
    e.startTimeSeconds = number<double>(j, "startTimeSeconds");
    e.endTimeSeconds = number<double>(j, "endTimeSeconds");
    e.embedding256 = numbers<float>(j, "embedding256");
    e.rho128 = numbers<double>(j, "rho128");
}

template <typename Json>
void readTimings(const Json& j, PipelineTimings& t) {
    using json_fields::number;
    json_fields::object(j);
    for (const Stage& s : stages)
        t.*s.seconds = number<double>(j, s.key);
    // Taken as stored, not recomputed from the stages.
    t.totalInferenceSeconds = number<double>(j, "totalInferenceSeconds");
    t.totalProcessingSeconds = number<double>(j, "totalProcessingSeconds");
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> out;
    // Written as a negation so that a NaN total is caught along with zero and negative ones; the
    // map is then empty.
    if (!(totalProcessingSeconds > 0))
        return out;
    // The stored total is the divisor: 2 of 8 seconds gives 25. With a total read from JSON the
    // shares need not add up to 100.
    for (const Stage& s : stages)
        out[s.name] = this->*s.seconds / totalProcessingSeconds * 100;
    return out;
}

std::string PipelineTimings::bottleneckStage() const {
    const Stage* best = &stages[0];
    // The strict comparison keeps the earlier stage on a tie, so timings that are all zero name
    // Model Compilation.
    for (const Stage& s : stages)
        if (this->*s.seconds > this->*best->seconds)
            best = &s;
    return best->name;
}

void to_json(nlohmann::ordered_json& j, const ChunkEmbedding& e) {
    j = nlohmann::ordered_json::object();
    j["speakerId"] = e.speakerId;
    j["chunkIndex"] = e.chunkIndex;
    j["speakerIndex"] = e.speakerIndex;
    j["startTimeSeconds"] = e.startTimeSeconds;
    j["endTimeSeconds"] = e.endTimeSeconds;
    j["embedding256"] = e.embedding256;
    j["rho128"] = e.rho128;
}
void from_json(const nlohmann::json& j, ChunkEmbedding& e) {
    readChunkEmbedding(j, e);
}
void from_json(const nlohmann::ordered_json& j, ChunkEmbedding& e) {
    readChunkEmbedding(j, e);
}

void to_json(nlohmann::ordered_json& j, const PipelineTimings& t) {
    // ordered_json keeps insertion order, so the stages come first and the two totals last.
    j = nlohmann::ordered_json::object();
    for (const Stage& s : stages)
        j[s.key] = t.*s.seconds;
    j["totalInferenceSeconds"] = t.totalInferenceSeconds;
    j["totalProcessingSeconds"] = t.totalProcessingSeconds;
}
void from_json(const nlohmann::json& j, PipelineTimings& t) {
    readTimings(j, t);
}
void from_json(const nlohmann::ordered_json& j, PipelineTimings& t) {
    readTimings(j, t);
}

}  // namespace murmeltide
