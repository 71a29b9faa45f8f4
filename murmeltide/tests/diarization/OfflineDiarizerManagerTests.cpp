// The whole-recording run through the manager on a synthesised conversation, its exports and
// the assignment steps between clustering and reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
namespace OA = OfflineAssignments;
using testing::LogCapture;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// Shares the way from a configuration to a manager ready to run, and turns both the script of a
// conversation and a result into the segment form the DER computation takes.
class OfflineRun : public testing::OfflineModelsTest {
protected:
    // The small model files are written first, so that the load finds them under root.
    OfflineDiarizerManager manager(OfflineDiarizerConfig config = {}) {
        testing::writeVoiceDiarizerSet(root);
        OfflineDiarizerManager m(std::move(config));
        m.loadModels(OfflineDiarizerModels::downloadAndLoad(root));
        return m;
    }
    // These names start with "spk" while the manager's begin with "S", so a low error rate cannot
    // come from equal names. It takes a matching of speakers by their time.
    static std::vector<DERSpeakerSegment> reference(const testing::VoiceConversation& c) {
        std::vector<DERSpeakerSegment> out;
        for (const auto& t : c.turns)
            out.push_back({"spk" + std::to_string(t.speaker), t.start, t.end});
        return out;
    }
    static std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& r) {
        std::vector<DERSpeakerSegment> out;
        for (const auto& s : r.segments)
            out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
        return out;
    }
};

TEST_F(OfflineRun, ThreeVoicesScoreLowWithExportsChunkEmbeddingsAndTimings) {
    const auto talk =
        testing::VoiceConversation::synthesise({.speakers = 3, .seconds = 90, .seed = 11});
    OfflineDiarizerConfig config;
    // Both outlets for the embeddings are switched on, the file and the in-memory list, so that
    // they can be compared with each other at the end.
    config.export_.embeddingsPath = (root / "embeddings.json").string();
    config.exposeChunkEmbeddings = true;
    auto m = manager(config);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const DiarizationResult result = m.process(
        talk.samples, [&](std::int64_t done, std::int64_t of) { progress.emplace_back(done, of); });

    const DERResult der = DiarizationDER::compute(reference(talk), hypothesis(result), 0.01, 0.5);
    std::cout << "offline run DER " << der.der << " over " << der.totalRefSpeech << " s\n";
    EXPECT_LT(der.der, 0.1);
    // A set keeps each name once, so its size is the number of different speakers however many
    // segments they have.
    std::set<std::string> speakers;
    for (const auto& s : result.segments)
        speakers.insert(s.speakerId);
    EXPECT_EQ(speakers.size(), 3u);
    // The database is optional. Asserting it first stops the test before the next line would
    // dereference an empty value.
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 3u);

    // 90 s at a 2 s step: 45 windows estimated, reported in order and never corrected.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (std::pair<std::int64_t, std::int64_t>{1, 45}));
    // The first number of each report goes up by one from 1, with no window skipped or reported
    // twice.
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i].first, std::int64_t(i) + 1);

    ASSERT_TRUE(result.timings);
    EXPECT_GE(result.timings->postProcessingSeconds, 0);
    EXPECT_GT(result.timings->segmentationSeconds, 0);
    // The samples were handed over in memory, so there was nothing to load. The file entry in the
    // next test gives a time above zero.
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);

    ASSERT_TRUE(result.chunkEmbeddings);
    std::ifstream in(root / "embeddings.json");
    const auto exported = nlohmann::json::parse(in);
    ASSERT_EQ(exported.size(), result.chunkEmbeddings->size());
    for (std::size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(exported[i].size(), 9u);
        EXPECT_FALSE(exported[i].contains("frameWeights"));
        // Clusters count from 0 in the file and speakers from 1 in the result, so cluster 0 is
        // "S1". Comparing by index also shows that both outlets keep the same order.
        EXPECT_EQ("S" + std::to_string(exported[i]["cluster"].get<int>() + 1),
                  (*result.chunkEmbeddings)[i].speakerId);
        EXPECT_EQ(exported[i]["rho128"].size(), 128u);
    }
}

TEST_F(OfflineRun, SpeakerCountBoundsSilenceAndTheFileEntry) {
    const auto talk =
        testing::VoiceConversation::synthesise({.speakers = 3, .seconds = 60, .seed = 5});
    OfflineDiarizerConfig two;
    // The talk has three voices, so an exact count of 2 has to merge two of them.
    two.clustering.numSpeakers = 2;
    auto m = manager(two);
    const auto result = m.process(talk.samples);
    std::set<std::string> speakers;
    for (const auto& s : result.segments)
        speakers.insert(s.speakerId);
    EXPECT_EQ(speakers.size(), 2u);

    // Silence has no speech.
    try {
        // Twelve seconds of zeros, longer than one window. The same manager goes on to process the
        // file below, so this failure must not spoil it for later runs.
        m.process(std::vector<float>(16000 * 12, 0.0f));
        ADD_FAILURE() << "silence diarized";
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }

    // The file entry converts into a temporary file and removes it again.
    talk.write(root / "talk.wav", root / "talk.rttm", "talk");
    // A temporary folder of this test's own: other test programs running beside it convert files
    // of their own into the shared one.
    const fs::path ownTemp = root / "tmp";
    // The folder has to exist before TMPDIR points at it, since temp_directory_path() fails when
    // its target is not a directory.
    fs::create_directories(ownTemp);
    const char* const oldTemp = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string savedTemp = oldTemp ? oldTemp : "";
    ::setenv("TMPDIR", ownTemp.c_str(), 1);
    // Looks up the temporary folder on each call, so it counts in the folder that TMPDIR names at
    // that moment.
    const auto temporaries = [] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            n += entry.path().filename().string().starts_with("murmeltide-streaming-");
        return n;
    };
    const int before = temporaries();
    const auto fromFile = m.process(root / "talk.wav");
    // The same talk taken through a file must give as many segments as the samples did directly.
    EXPECT_EQ(fromFile.segments.size(), result.segments.size());
    EXPECT_GT(fromFile.timings->audioLoadingSeconds, 0);
    EXPECT_EQ(temporaries(), before);
    EXPECT_EQ(before, 0);
    // A variable that was unset before is removed again and not left empty, so later tests see the
    // environment as it was.
    if (oldTemp)
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(OfflineRun, ExportRefusesWhatItCannotWrite) {
    testing::writeVoiceDiarizerSet(root);
    // No models are loaded, because neither exporting nor building the public embeddings needs
    // them.
    const OfflineDiarizerManager m;
    TimedEmbedding a;
    a.embedding256.assign(256, 0.5f);
    a.rho128.assign(128, 0.25);
    std::vector<TimedEmbedding> three = {a, a, a};
    const fs::path file = root / "out.json";
    // The export must replace this text completely, or the parse below would fail on what is left
    // of it.
    std::ofstream(file) << "old contents";
    // Three embeddings but two assignments. The export writes all three and marks the one without
    // an assignment with -1.
    m.exportEmbeddings(three, {0, 1}, file.string());
    const auto read = nlohmann::json::parse(std::ifstream(file));
    EXPECT_EQ(read[2]["cluster"], -1);  // past the assignments
    EXPECT_EQ(read[1]["cluster"], 1);

    // True when the export throws exportFailed. A normal return or another kind of
    // OfflineDiarizationError gives false, and other exceptions fail the test.
    const auto refused = [&](const std::vector<TimedEmbedding>& list, const fs::path& path) {
        try {
            m.exportEmbeddings(list, {0, 0, 0}, path.string());
            return false;
        } catch (const OfflineDiarizationError& e) {
            return e.kind() == OfflineDiarizationError::Kind::exportFailed;
        }
    };
    EXPECT_TRUE(refused(three, root / "missing" / "folder" / "out.json"));
    std::vector<TimedEmbedding> withNan = three;
    // JSON has no number for NaN. One such value in the second embedding refuses the entire list,
    // and no file may be left behind.
    withNan[1].embedding256[7] = nanf;
    const fs::path untouched = root / "nan.json";
    EXPECT_TRUE(refused(withNan, untouched));
    EXPECT_FALSE(fs::exists(untouched));

    LogCapture log;
    // Unlike the export, unequal counts give an empty list here and not a partly labelled one,
    // together with a warning.
    EXPECT_TRUE(m.buildPublicChunkEmbeddings(three, {0, 1}).empty());
    EXPECT_TRUE(log.contains(
        "OfflineDiarizer",
        "buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count (2); "
        "chunkEmbeddings will be empty"));
    const auto ids = m.buildPublicChunkEmbeddings(three, {0, 0, 1});
    EXPECT_EQ(ids[0].speakerId, "S1");
    EXPECT_EQ(ids[2].speakerId, "S2");
}

TEST(OfflineAssignments, FilterCentroidsAssignmentsAndTable) {
    std::vector<TimedEmbedding> five(5);
    for (auto& t : five)
        t.embedding256 = {1.0f, 0.0f};
    // One NaN is enough to leave out the whole embedding, so index 1 is missing from the result.
    five[1].embedding256[0] = nanf;
    EXPECT_EQ(OA::finiteEmbeddingIndices(five), (std::vector<std::size_t>{0, 2, 3, 4}));
    // Now no embedding is finite. All indices come back in that case, so clustering is not left
    // with nothing to work on.
    for (auto& t : five)
        t.embedding256[1] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(OA::finiteEmbeddingIndices(five), (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    const Rows e = {{1, 0}, {0, 1}, {3, 0}};
    VBxOutput vbx;
    vbx.gamma = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    vbx.pi = {0.6, 0.00000005, 0.4};
    // The middle cluster's weight of 0.00000005 is too small to keep, so two centroids remain. The
    // first is the mean of (1, 0) and (3, 0), which is (2, 0).
    EXPECT_EQ(OA::computeCentroids(e, vbx, {0, 1, 0}), (Rows{{2, 0}, {0, 1}}));
    // All three weights are large enough now, but no row gives anything to column 1. Its centroid
    // must be zeros and not the NaN of a division by zero.
    vbx.pi = {0.6, 0.3, 0.1};
    EXPECT_EQ(OA::computeCentroids(e, vbx, {0, 1, 0})[1],
              (std::vector<double>{0, 0}));  // a column of zeros
    // Without weights the labels decide: label 0 holds (0, 1), and label 2 averages to (2, 0). The
    // unused label 1 gets no row.
    vbx.pi.clear();
    EXPECT_EQ(OA::computeCentroids(e, vbx, {2, 0, 2}), (Rows{{0, 1}, {2, 0}}));
    // Once the speaker count has been adjusted, the centroids stored by that step are returned as
    // they are, and gamma and labels are not consulted.
    vbx.wasAdjusted = true;
    vbx.centroids = {{9, 9}};
    EXPECT_EQ(OA::computeCentroids(e, vbx, {2, 0, 2}), (Rows{{9, 9}}));
    EXPECT_EQ(OA::meanCentroid(e), (Rows{{4.0 / 3, 1.0 / 3}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first row fits centroids 0 and 1 equally well, and the lower index wins. Rows with a NaN
    // or of zero length have no direction to compare and fall back to 0, while (0.1, 1) points
    // closest to (0, 2), index 2.
    EXPECT_EQ(OA::assignToCentroids({{1, 0}, {nan, 1}, {0, 0}, {0.1, 1}}, {{1, 0}, {1, 0}, {0, 2}}),
              (Labels{0, 0, 0, 2}));
    EXPECT_EQ(OA::assignToCentroids({{1, 0}}, {}), (Labels{0}));

    SegmentationOutput output;
    output.numChunks = 2;
    output.numSpeakers = 3;
    std::vector<TimedEmbedding> timed(4);
    timed[0].chunkIndex = 0, timed[0].speakerIndex = 1;
    timed[1].chunkIndex = 1, timed[1].speakerIndex = 2;
    timed[2].chunkIndex = 5, timed[2].speakerIndex = 0;  // outside the table
    timed[3].chunkIndex = 1, timed[3].speakerIndex = 0;
    // The table starts at -2, meaning no speaker. Label 7 is not below the cluster count of 2, so
    // its place in window 1 stays -2, just as the entry for window 5 is dropped.
    EXPECT_EQ(OA::buildChunkAssignments(output, timed, {1, 0, 1, 7}, 2),
              (std::vector<Labels>{{-2, 1, -2}, {-2, -2, 0}}));
}

}  // namespace
}  // namespace murmeltide
