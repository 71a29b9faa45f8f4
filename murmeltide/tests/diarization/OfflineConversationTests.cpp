// A synthesised ten-minute, four-voice conversation through every offline stage, scored by
// diarization error rate against its reference turns.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/diarization/offline/FrameWeightResampling.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "murmeltide/diarization/offline/OfflineReconstruction.hpp"
#include "murmeltide/diarization/offline/OfflineSegmentationProcessor.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;

// The standard output of a python3 script from the support folder.
std::string runPython(const std::string& script, const std::vector<std::string>& arguments) {
    // The quotes keep a path with spaces together as one word when the shell splits the command.
    std::string command = "/usr/bin/python3 '" MURMELTIDE_DIARIZATION_SUPPORT "/" + script + "'";
    for (const auto& argument : arguments)
        command += " '" + argument + "'";
    // Owning the pipe here closes it on every way out, including an exception while the output is
    // being collected.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> buffer;
    // The output may arrive in pieces of any size. A read of zero bytes marks its end and stops
    // the loop.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), n);
    // release() gives up ownership first, so the pipe is not closed a second time by the
    // destructor. The script's exit status is known only from this close, and a nonzero one is
    // reported with the output gathered so far.
    if (::pclose(pipe.release()) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

// Gives the suite its own name. The working folder root comes from the base class.
class OfflineConversation : public testing::OfflineModelsTest {};

TEST_F(OfflineConversation, FourVoicesInTenMinutesScoreUnderFivePercentDer) {
    fs::create_directories(root);
    const auto conversation = testing::VoiceConversation::synthesise({});
    conversation.write(root / "talk.wav", root / "reference.rttm", "talk");

    // The recording as the driver reads it: converted, then paged in from disk.
    const auto converted = AudioConverter(16000.0, false).resampleAudioFile(root / "talk.wav");
    // Equal lengths mean that conversion neither adds nor drops samples, so times in the
    // hypothesis can be set against the reference without an offset.
    ASSERT_EQ(converted.size(), conversation.samples.size());
    // Bare floats with no header. The stream is a temporary, destroyed at the end of this
    // statement, so the file is complete before the next line opens it.
    std::ofstream(root / "talk.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(converted.data()),
               std::streamsize(converted.size() * sizeof(float)));
    const DiskBackedAudioSampleSource source(root / "talk.raw");

    const auto models = OfflineDiarizerModels::load(testing::writeVoiceDiarizerSet(root));
    OfflineDiarizerConfig config;
    config.validate();

    std::vector<SegmentationChunk> chunks;
    const auto segmentation = OfflineSegmentationProcessor().process(
        source, *models.segmentationModel, config, [&](const SegmentationChunk& chunk) {
            // Kept for the embedding pass, which needs the speaker weights of each window after
            // segmentation has finished.
            chunks.push_back(chunk);
            return false;
        });
    ASSERT_EQ(std::int64_t(chunks.size()), segmentation.numChunks);
    // Ten minutes at a 2 s step give about 300 windows, so the limit leaves a little room at the
    // end of the recording.
    ASSERT_GT(segmentation.numChunks, 290);

    // Masks from the weights (overlapped frames left out), FBANK once per window, one embedding
    // per mask that keeps a frame.
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda,
                                              config);
    const std::int64_t window = config.windowSamples();
    // One buffer is reused for all windows, which is why it is cleared at the top of each round.
    std::vector<float> samples(static_cast<std::size_t>(window), 0.0f);
    std::vector<TimedEmbedding> embeddings;
    for (const auto& chunk : chunks) {
        // Rounds to the nearest sample, since truncating could land one sample early when the
        // product falls just below a whole number.
        const auto start = std::int64_t(std::llround(chunk.chunkOffsetSeconds * 16000.0));
        // The last windows can run past the end of the recording. Without the clearing, their
        // tails would still hold audio from the window before.
        std::fill(samples.begin(), samples.end(), 0.0f);
        const std::int64_t n = std::min(window, source.sampleCount() - start);
        source.copySamples(samples.data(), start, n);
        const auto features = extractor.runFbank(extractor.makeAudioInput(samples, n));
        const auto frames = std::int64_t(chunk.speakerWeights.size());
        // Segmentation and the embedding model count frames differently, so the mask must be
        // stretched or shrunk. The plan depends on the two lengths alone and therefore serves all
        // three speakers.
        const auto plan = makeLinearResamplingPlan(frames, extractor.weightFrameCount());
        for (std::size_t s = 0; s < 3; ++s) {
            std::vector<float> mask(std::size_t(frames), 0.0f);
            for (std::size_t f = 0; f < mask.size(); ++f) {
                const auto& row = chunk.speakerWeights[f];
                float active = 0;
                for (float w : row)
                    active += w;
                // A row of weights (1, 1, 0) sums to 2 and counts as overlap, so it adds nothing
                // to either speaker's mask. A row (0, 1, 0) sums to 1 and gives speaker 1 its full
                // weight.
                mask[f] = active <= 1.0f ? row[s] : 0.0f;
            }
            const auto weights = resample(mask, plan);
            float sum = 0;
            for (float w : weights)
                sum += w;
            // A speaker with no frame left in this window gets no embedding, and its place in the
            // assignment table stays at -2.
            if (sum <= 0)
                continue;
            TimedEmbedding e;
            e.chunkIndex = chunk.chunkIndex;
            e.speakerIndex = std::int64_t(s);
            e.frameWeights = weights;
            e.embedding256 = extractor.runEmbedding(features, extractor.makeWeightsInput(weights));
            embeddings.push_back(std::move(e));
        }
    }
    ASSERT_GT(embeddings.size(), 300u);
    std::vector<std::vector<float>> rows;
    for (const auto& e : embeddings)
        rows.push_back(e.embedding256);
    const auto rho = plda.transform(rows);
    // Labels, embeddings and rho rows are matched by index from here on, so none of them may lose
    // a row.
    ASSERT_EQ(rho.size(), embeddings.size());

    {
        // The enclosing block ends the stream's life, so every row is on disk before the script
        // reads the file.
        std::ofstream out(root / "rho.txt");
        for (const auto& row : rho) {
            for (double v : row)
                out << v << ' ';
            out << '\n';
        }
    }
    std::istringstream labelText(runPython("cluster.py", {(root / "rho.txt").string(), "0.5"}));
    std::vector<std::int64_t> labels;
    // Reads whitespace-separated integers and stops at the end of the text. The count check after
    // it catches output that breaks off early.
    for (std::int64_t label; labelText >> label;)
        labels.push_back(label);
    ASSERT_EQ(labels.size(), embeddings.size());
    // Labels start at 0, so the highest one plus 1 is the number of clusters.
    const std::int64_t clusters = *std::max_element(labels.begin(), labels.end()) + 1;
    EXPECT_EQ(clusters, 4);

    // Assignments as the driver makes them; centroids are the clusters' mean embeddings.
    std::vector<std::vector<std::int64_t>> assignments(
        std::size_t(segmentation.numChunks),
        std::vector<std::int64_t>(std::size_t(segmentation.numSpeakers), -2));
    std::vector<std::vector<double>> centroids(std::size_t(clusters),
                                               std::vector<double>(256, 0.0));
    std::vector<double> members(std::size_t(clusters), 0.0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i];
        if (labels[i] >= 0 && labels[i] < clusters && e.chunkIndex < segmentation.numChunks &&
            e.speakerIndex < segmentation.numSpeakers)
            assignments[std::size_t(e.chunkIndex)][std::size_t(e.speakerIndex)] = labels[i];
        // Adds up the embeddings of each cluster. The loop after this one divides by the member
        // count to turn the sums into means.
        for (std::size_t d = 0; d < 256; ++d)
            centroids[std::size_t(labels[i])][d] += e.embedding256[d];
        members[std::size_t(labels[i])] += 1;
    }
    for (std::size_t k = 0; k < centroids.size(); ++k)
        for (auto& v : centroids[k])
            v /= members[k];

    // Changes the shared config and then builds a new reconstruction from it, so each call scores
    // the same assignments under its own setting.
    const auto score = [&](bool exclusive) {
        config.postProcessing.exclusiveSegments = exclusive;
        config.zeroVoteReembed.enabled = true;
        const OfflineReconstruction reconstruction(config);
        const auto segments = reconstruction.buildSegments(
            segmentation, assignments, centroids,
            [&](double start, double end) -> std::optional<std::vector<float>> {
                // A span that cannot be embedded yields no value, so one failing span does not end
                // the whole reconstruction.
                try {
                    return extractor.embedSpan(source, start, end);
                } catch (const OfflineDiarizationError&) {
                    return std::nullopt;
                }
            });
        std::vector<std::tuple<std::string, double, double>> turns;
        for (const auto& s : segments)
            turns.emplace_back(s.speakerId, s.startTimeSeconds, s.endTimeSeconds);
        // As with the raw audio, the temporary stream closes here, before the scoring script opens
        // the file.
        std::ofstream(root / "hypothesis.rttm") << testing::rttmLines("talk", turns);
        std::istringstream result(runPython(
            "der.py", {(root / "reference.rttm").string(), (root / "hypothesis.rttm").string()}));
        double der = 1;
        result >> der;
        std::cout << "DER with exclusive segments " << (exclusive ? "on" : "off") << ": "
                  << result.str();
        RecordProperty(exclusive ? "der_exclusive" : "der", std::to_string(der));
        return der;
    };
    // The 5 percent limit holds for the run without exclusive segments. The exclusive run merely
    // has to stay under an error rate of 1, and both rates are recorded.
    EXPECT_LT(score(false), 0.05);
    EXPECT_LT(score(true), 1.0);
}

}  // namespace
}  // namespace murmeltide
