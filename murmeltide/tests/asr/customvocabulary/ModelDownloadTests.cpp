// The CTC model set through a loopback hub (present, offline, cancelled, one retry after a
// failure), and murmeltide-cli vocabulary as a real process on a WAV file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

class CtcHubTest : public HubTest {
protected:
    void SetUp() override {
        hubCopy = writeCtcModelSet(dir() / "hub");
        repository =
            std::make_unique<HubRepository>(server, repo::remotePath(Repo::parakeetCtc110m));
        repository->addFolder(hubCopy);
        models = dir() / "Models";
        folder = models / "parakeet-ctc-110m-coreml";
    }
    std::size_t requestsFor(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            n += r.path.find("/resolve/") != std::string::npos &&
                 r.path.find(part) != std::string::npos;
        }
        return n;
    }
    fs::path hubCopy, models, folder;
    std::unique_ptr<HubRepository> repository;
};

}  // namespace

TEST_F(CtcHubTest, DownloadsOnceThenUsesTheCache) {
    LogCapture capture;
    EXPECT_EQ(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m).vocabulary.size(), 7u);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_TRUE(capture.contains(
        "[CtcModels] Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder.string()));
    EXPECT_TRUE(capture.contains(
        "[CtcModels] Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
    const auto fetched = requestsFor("/resolve/");
    EXPECT_GT(fetched, 0u);
    // Present now: no request, and the set loads.
    const auto set = CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(requestsFor("/resolve/"), fetched);
    EXPECT_EQ(set.vocabulary.size(), 7u);
    // Forced with the hub down: the call fails and the set stays whole.
    {
        const ScopedEnv down("REGISTRY_URL", unreachableHub());
        EXPECT_ANY_THROW(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m, {}, true));
        EXPECT_TRUE(CtcModels::modelsExist(folder));
        EXPECT_EQ(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m).vocabulary.size(),
                  7u);
    }
    // Forced: every file fetched again, once.
    EXPECT_EQ(
        CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m, {}, true).vocabulary.size(),
        7u);
    EXPECT_EQ(requestsFor("/resolve/"), 2 * fetched);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
}

TEST_F(CtcHubTest, OfflineAndCancelledKeepTheCache) {
    fs::create_directories(folder / "MelSpectrogram.mlmodelc");
    std::ofstream(folder / "MelSpectrogram.mlmodelc" / "manifest.json") << "{";  // damaged
    writeCtcModelSet(models);  // a whole AudioEncoder and vocabulary
    fs::remove_all(folder / "MelSpectrogram.mlmodelc" / "model.pt");
    {
        LogCapture capture;
        ModelHub::setOfflineMode(true);
        EXPECT_THROW(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m), std::exception);
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc"));  // nothing deleted
        EXPECT_TRUE(capture.contains("Offline mode: load failed and re-download blocked. "));
    }
    {
        LogCapture capture;
        std::stop_source stop;
        stop.request_stop();
        fs::remove_all(folder / "AudioEncoder.mlmodelc");  // missing: the hub is asked, cancelled
        EXPECT_THROW(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m, stop.get_token()),
                     std::exception);
        EXPECT_TRUE(fs::exists(folder / "vocab.json"));
        EXPECT_TRUE(capture.contains("Load cancelled; preserving model cache. "));
    }
}

TEST_F(CtcHubTest, AFailureFetchesTheSetAgainAndRetriesOnce) {
    // The hub's encoder does not load: the front end is prepared, the encoder fails, the files
    // downloaded into the variant folder are fetched again (each kept until its successor is
    // whole), one more attempt fails too and its error is thrown.
    std::ofstream(hubCopy / "AudioEncoder.mlmodelc" / "model.pt") << "not a model";
    repository->addFolder(hubCopy);
    LogCapture capture;
    EXPECT_THROW(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m), std::exception);
    std::vector<std::string> sequence;
    for (const auto& line : capture.lines()) {
        for (const char* m : {"First load failed: ", "Deleting cache and re-downloading\u2026",
                              "Successfully deleted corrupted cache at "}) {
            if (line.find(m) != std::string::npos) {
                sequence.push_back(m);
            }
        }
    }
    // Nothing is deleted before its replacement has arrived.
    EXPECT_EQ(sequence, (std::vector<std::string>{"First load failed: ",
                                                  "Deleting cache and re-downloading\u2026"}));
    EXPECT_EQ(requestsFor("AudioEncoder.mlmodelc/model.pt"), 2u);  // exactly one retry

    // The hub mended: a load after the failure prepares the folder again and succeeds.
    writeCtcModelSet(dir() / "hub");
    repository->addFolder(hubCopy);
    EXPECT_EQ(CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m).vocabulary.size(), 7u);
}

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome runCli(const std::vector<std::string>& args, const fs::path& scratch) {
    std::string command = "'" + std::string(MURMELTIDE_CLI) + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    command += " >'" + (scratch / "out").string() + "' 2>'" + (scratch / "err").string() + "'";
    const int raw = std::system(command.c_str());
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(scratch / "out"), read(scratch / "err")};
}

}  // namespace

TEST_F(CtcHubTest, CommandLineToolSpotsTheTermInAWavFile) {
    std::vector<int> levels(120, 0);
    levels[40] = levels[41] = 6;
    levels[42] = levels[43] = 7;
    const auto bytes = AudioWAV::data(tdtAudioForFrameTokens(levels), 16000, false);
    const fs::path wav = dir() / "talk.wav";
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const fs::path terms = dir() / "terms.txt";
    std::ofstream(terms) << "Kubernetes: k8s\n";
    const fs::path lm = dir() / "lm.arpa";
    std::ofstream(lm) << "\\data\\\n\\1-grams:\n-0.1 kubernetes\n\\end\\\n";

    // The hub here serves the 110M set; the tool's default is the set convert makes.
    const Outcome first =
        runCli({"vocabulary", "--terms", terms.string(), "--variant", "ctc110m", "--models",
                models.string(), "--lm", lm.string(), "--json", wav.string()},
               dir());
    ASSERT_EQ(first.status, 0) << first.err;
    const auto report = nlohmann::json::parse(first.out);
    ASSERT_EQ(report["detections"].size(), 1u);
    EXPECT_EQ(report["detections"][0]["term"], "Kubernetes");
    EXPECT_NEAR(report["detections"][0]["startTime"].get<double>(),
                41 * report["frameDuration"].get<double>(), 1e-9);
    EXPECT_EQ(report["ctcText"], "kubernetes");
    EXPECT_EQ(report["beamText"], "kubernetes");

    // Offline from the cache now; a bad variant or missing terms are usage errors.
    const Outcome plain = runCli({"vocabulary", "--terms", terms.string(), "--variant", "ctc110m",
                                  "--models", models.string(), "--offline", wav.string()},
                                 dir());
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("heard 'Kubernetes' at "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("ctc: kubernetes"), std::string::npos);
    const Outcome bad = runCli(
        {"vocabulary", "--variant", "CTC110M", "--terms", terms.string(), wav.string()}, dir());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown variant \"CTC110M\""), std::string::npos);
    EXPECT_EQ(runCli({"vocabulary", wav.string()}, dir()).status, 2);
}
