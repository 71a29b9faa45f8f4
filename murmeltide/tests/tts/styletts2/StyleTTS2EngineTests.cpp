// The store, the pipeline and the manager on generated stage models served by a loopback hub,
// and murmeltide-cli speaking through them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <thread>

#include "G2PFixtures.hpp"
#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "StyleTTS2ModelSet.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Manager.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2ModelStore.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Ops.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Synthesizer.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;
using Kind = StyleTTS2Error::Kind;
using Fault = StyleTTS2FixtureOptions::Fault;

namespace {

// The loopback hub serves the generated files under these names, so they must match the
// repositories that the downloader asks for.
constexpr const char* kStyleRepo = "Kestrelhaven/StyleTTS-2-coreml";
constexpr const char* kKokoroRepo = "Kestrelhaven/kokoro-82m-coreml";
// A mel frame becomes two half frames of this many samples, and the finished audio is 50 samples
// shorter than 2 * kHalf * frames.
constexpr int kHalf = kStyleTTS2SamplesPerHalfFrame;

// The generated sets, written once for the whole program: the hub's base set and buckets, the
// Kokoro side (G2P pair and lexicon) and a base set with each fault.
struct Sets {
    // Holds all the sets below, so they share its lifetime.
    TempFolder folder;
    fs::path root() const { return folder.path(); }
    fs::path base() const { return root() / "hub-base"; }
    fs::path buckets() const { return root() / "hub-buckets"; }
    fs::path kokoro() const { return root() / "hub-kokoro"; }
    // The enum's number names the folder, so the faulty sets can't overwrite each other.
    fs::path faulty(Fault fault) const {
        return root() / ("fault-" + std::to_string(static_cast<int>(fault)));
    }
    Sets() {
        // The base set sits two folders deep because the downloader lists iteration_3/compiled on
        // the hub, while bucket bundles lie at the top of the repository.
        writeStyleTTS2BaseModels(base() / "iteration_3" / "compiled");
        for (int bucket : {64, 128, 256})
            writeStyleTTS2BucketModels(buckets(), bucket);
        writeEnglishG2P(kokoro());
        writeStyleTTS2Lexicon(kokoro());
    }
    // A models folder whose base set has the fault.
    fs::path faultySet(Fault fault) const {
        // A faulty set is written when a test first asks for it, and an existing folder is reused
        // as it is. Tests load these folders directly, so they must not change them.
        const fs::path folder = faulty(fault);
        if (!fs::exists(folder))
            writeStyleTTS2BaseModels(folder / "styletts2", {fault});
        return folder;
    }
};

Sets& sets() {
    // Built on the first call and kept until the program ends, which spares the tests from
    // generating the models again.
    static Sets instance;
    return instance;
}

void copyFolder(const fs::path& from, const fs::path& to) {
    // Tests work on copies because several of them delete or damage bundles, and the shared sets
    // must stay whole for the tests after them.
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Puts a test in front of a hub that serves both repositories, with an empty models folder. A test
// that skips installModels therefore starts with downloads; one that calls it can check that no
// request was made.
class StyleTTS2Engine : public HubTest {
protected:
    // The repositories are members, so they are already attached to the server when the body fills
    // them.
    StyleTTS2Engine() {
        styletts.addFolder(sets().base());
        styletts.addFolder(sets().buckets());
        kokoro.addFolder(sets().kokoro());
    }
    fs::path models() const { return dir() / "Models"; }
    // The folder used when the caller names none. It lies under XDG_CACHE_HOME, which the cache
    // member below points into the test's folder, so the user's real cache is left alone.
    fs::path defaultModels() const { return dir() / "cache" / "murmeltide" / "Models"; }
    // The base set (and buckets) already in the models folder.
    void installModels(bool withBuckets = false) {
        // The hub's iteration_3/compiled levels are dropped on disk: base bundles and buckets lie
        // side by side in styletts2.
        copyFolder(sets().base() / "iteration_3" / "compiled", models() / "styletts2");
        if (withBuckets)
            copyFolder(sets().buckets(), models() / "styletts2");
    }
    // Writes a sine as a 24 kHz WAV, one second long by default. Tests vary the level, the length
    // and the name, and a second call with the same name replaces the file.
    fs::path reference(const std::string& name = "ref.wav", float level = 0.3f,
                       int samples = 24000) {
        std::vector<float> x(static_cast<std::size_t>(samples));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        const auto bytes = AudioWAV::data(x, 24000, false);
        const fs::path file = dir() / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // Counts requests by a part of their path, so one bundle name covers its listing and its
    // files.
    std::size_t requestsFor(const std::string& needle) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path.find(needle) != std::string::npos;
        return n;
    }
    // Runs the call and returns the kind of its StyleTTS2Error, with the message in what if
    // wanted. Other exceptions go on to the test framework.
    static StyleTTS2Error::Kind kindOf(const std::function<void()>& run,
                                       std::string* what = nullptr) {
        try {
            run();
        } catch (const StyleTTS2Error& e) {
            if (what)
                *what = e.what();
            return e.kind();
        }
        ADD_FAILURE() << "no StyleTTS2Error";
        // Just a value to return: the failure is already recorded, and no test here expects this
        // kind.
        return Kind::textTooLong;
    }

    HubRepository styletts{server, kStyleRepo};
    HubRepository kokoro{server, kKokoroRepo};
    // Set before a test body runs, and inherited by the command line program that the last test
    // starts.
    ScopedEnv cache{"XDG_CACHE_HOME", (fs::path(folder.path()) / "cache").string()};
    ScopedEnv ci{"CI", std::nullopt};
};

// Token ids 0, 1, 2, ... wrapping inside the table.
std::vector<std::int32_t> tokens(std::size_t count) {
    std::vector<std::int32_t> ids(count);
    // Wrapping at 170 keeps the ids below 177, which the pipeline refuses in a later test.
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = static_cast<std::int32_t>(i % 170);
    return ids;
}

// Frames the fixture's duration predictor gives these ids.
std::int64_t framesOf(const std::vector<std::int32_t>& ids) {
    // An id gives id % 4 + 1 frames, so 0, 5 and 2 give 1 + 2 + 3 = 6. The expected sample counts
    // below rest on this sum.
    std::int64_t f = 0;
    for (std::int32_t id : ids)
        f += id % 4 + 1;
    return f;
}

}  // namespace

// ---- downloads and store --------------------------------------------------------------------

TEST_F(StyleTTS2Engine, AFullBaseSetAsksNothingAndAMissingModelFetchesTheSet) {
    // The base set is complete on disk, so the first half of the test must finish without one
    // request.
    installModels();
    {
        LogCapture log;
        StyleTTS2ModelStore store(models(), MLComputeUnits::all);
        store.loadIfNeeded();
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(log.contains("StyleTTS2 default models found in cache at " +
                                 (models() / "styletts2").string()));
        EXPECT_TRUE(log.contains("Loaded decoder_upsample_fp16.mlmodelc"));
        EXPECT_TRUE(log.contains("StyleTTS2 default models loaded in "));
        // A second load returns at once. Had it loaded anything again, there would be new log
        // lines.
        const std::size_t lines = log.lines().size();
        store.loadIfNeeded();
        EXPECT_EQ(log.lines().size(), lines);
    }
    // One missing bundle is enough to send the store back to the hub's listing of the base set. A
    // new store is used because a loaded one would not look at the disk again.
    fs::remove_all(models() / "styletts2" / "ref_encoder_fp16.mlmodelc");
    LogCapture log;
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    store.loadIfNeeded();
    EXPECT_TRUE(
        log.contains("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));
    EXPECT_GT(requestsFor("/tree/main/iteration_3/compiled"), 0u);
    EXPECT_TRUE(fs::exists(models() / "styletts2" / "ref_encoder_fp16.mlmodelc" / "manifest.json"));
    EXPECT_EQ(store.repositoryDirectory(), models() / "styletts2");
}

TEST_F(StyleTTS2Engine, G2PFilesGoToTheGivenFolderAndTheLexiconToTheDefaultOne) {
    StyleTTS2ResourceDownloader::ensureG2PAssets(models());
    EXPECT_TRUE(fs::exists(models() / "kokoro" / "G2PEncoder.mlmodelc" / "manifest.json"));
    EXPECT_TRUE(fs::exists(models() / "kokoro" / "g2p_vocab.json"));
    // The second call finds the files in place and makes no request at all, not even for a
    // listing.
    const std::size_t before = server.requests().size();
    StyleTTS2ResourceDownloader::ensureG2PAssets(models());
    EXPECT_EQ(server.requests().size(), before);

    const std::string lexicon = resolvePath(kKokoroRepo, "us_lexicon_cache.json");
    // Counted from here, so the two calls below must add exactly one fetch between them.
    const std::size_t fetched = server.count(lexicon);
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), defaultModels() / "kokoro");
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), defaultModels() / "kokoro");
    EXPECT_EQ(server.count(lexicon), fetched + 1);
    // Whatever it holds, a present lexicon stays.
    write(defaultModels() / "kokoro" / "us_lexicon_cache.json", "not json");
    StyleTTS2ResourceDownloader::ensureLexiconCache();
    EXPECT_EQ(read(defaultModels() / "kokoro" / "us_lexicon_cache.json"), "not json");
}

TEST_F(StyleTTS2Engine, BucketsAreFetchedAsPairsOnFirstNeedAndKept) {
    // No buckets are installed, so the first need for one has to go to the hub.
    installModels();
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    // Before loading, a bucket request is refused without asking the hub.
    EXPECT_EQ(kindOf([&] { store.bertModel(100); }), Kind::notInitialized);
    EXPECT_TRUE(server.requests().empty());
    store.loadIfNeeded();
    LogCapture log;
    // The smallest bucket that fits is taken: 100 tokens are too many for 64, so 128 is used. Its
    // sampler comes in the same fetch.
    const MLModelPtr bert = store.bertModel(100);
    EXPECT_EQ(bert->folder().filename(), "bert_fp16_t128.mlmodelc");
    EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=128 (2 bundles)"));
    EXPECT_TRUE(fs::exists(models() / "styletts2" / "fused_diffusion_sampler_fp16_t128.mlmodelc" /
                           "manifest.json"));
    const std::size_t after = server.requests().size();
    // The sampler was fetched along with its BERT model, so loading it now makes no request.
    EXPECT_EQ(store.samplerModel(128)->folder().filename(),
              "fused_diffusion_sampler_fp16_t128.mlmodelc");
    // 65 tokens map to the same bucket as 100, and the store hands out the model it already holds.
    EXPECT_EQ(store.bertModel(65), bert);
    EXPECT_EQ(server.requests().size(), after);

    // One bundle when the other is already there.
    fs::remove_all(models() / "styletts2" / "fused_diffusion_sampler_fp16_t64.mlmodelc");
    // Sets up half a pair: the BERT bundle is on disk and the sampler is not.
    copyFolder(sets().buckets() / "bert_fp16_t64.mlmodelc",
               models() / "styletts2" / "bert_fp16_t64.mlmodelc");
    // 58 is the first count past the base length of 57, so it needs the 64 bucket.
    store.samplerModel(58);
    EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=64 (1 bundles)"));
    EXPECT_EQ(requestsFor("bert_fp16_t64"), 0u);

    // Unloaded: the base getters fail, the folder stays and buckets load again from disk.
    store.unload();
    // Unloading drops the models but keeps the folder, and that folder is what lets bertModel(100)
    // work again below. Counts up to 57 use the base model, so they fail until the next load.
    EXPECT_EQ(kindOf([&] { store.textEncoder(); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { store.bertModel(57); }), Kind::notInitialized);
    EXPECT_EQ(store.repositoryDirectory(), models() / "styletts2");
    const std::size_t settled = server.requests().size();
    // The old pointer is still held here, so its address can't be reused. A different pointer
    // therefore proves a fresh load.
    EXPECT_NE(store.bertModel(100), bert);
    EXPECT_EQ(server.requests().size(), settled);

    std::string what;
    EXPECT_EQ(kindOf([&] { store.bertModel(257); }, &what), Kind::noBucketAvailable);
    EXPECT_EQ(what, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // Zero tokens pass this check because it is just an upper limit. The synthesizer refuses an
    // empty list itself.
    for (std::int64_t ok : {0, 57, 256})
        EXPECT_NO_THROW(StyleTTS2ModelStore::validateTokenCount(ok));
    // The downloader wants an exact bucket size and does no rounding: 100 is refused although the
    // 128 bucket would hold it.
    EXPECT_EQ(kindOf([] { StyleTTS2ResourceDownloader::ensureBucketModels(100, "/nonexistent"); }),
              Kind::noBucketAvailable);
}

TEST_F(StyleTTS2Engine, AMissingBucketOfflineAndBrokenModelsFailWithTheirErrors) {
    // A hub without the bucket folders answers 404.
    LoopbackHubServer bare;
    // Points the downloads at the bare server in place of the fixture's hub for the rest of this
    // test.
    const ScopedEnv registry("REGISTRY_URL", bare.baseUrl());
    installModels();
    StyleTTS2ModelStore store(models(), MLComputeUnits::all);
    store.loadIfNeeded();
    std::string what;
    // 200 tokens choose the 256 bucket, and the message names the bucket and the bundle that could
    // not be fetched.
    EXPECT_EQ(kindOf([&] { store.bertModel(200); }, &what), Kind::downloadFailed);
    EXPECT_TRUE(what.starts_with(
        "StyleTTS2 download failed: bucket T=256 bundle bert_fp16_t256.mlmodelc \u2014 "))
        << what;

    // A bucket folder the hub lists as empty is missing after its download.
    for (const char* file : {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"})
        bare.on(treePath(kStyleRepo, file),
                [](const HubRequest&) { return LoopbackHubServer::json("[]"); });
    // An empty listing counts as a successful download of nothing. The store looks for the folder
    // afterwards, which is why the error is a missing file and not a failed download.
    EXPECT_EQ(kindOf([&] { store.samplerModel(60); }, &what), Kind::modelFileNotFound);
    EXPECT_EQ(what, "StyleTTS2 model file not found: fused_diffusion_sampler_fp16_t64.mlmodelc");

    // Taken before going offline, so the later comparison shows that none of the three failures
    // below reached the server.
    const std::size_t asked = bare.requests().size();
    ModelHub::setOfflineMode(true);
    EXPECT_EQ(kindOf([&] { store.samplerModel(60); }, &what), Kind::downloadFailed);
    EXPECT_NE(what.find("download(styletts2/"), std::string::npos) << what;
    StyleTTS2ModelStore empty(dir() / "Empty", MLComputeUnits::all);
    EXPECT_EQ(kindOf([&] { empty.loadIfNeeded(); }), Kind::downloadFailed);
    EXPECT_EQ(kindOf([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); }),
              Kind::downloadFailed);
    EXPECT_EQ(bare.requests().size(), asked);
    // The mode is set on ModelHub itself and not on a store, so leaving it on would also stop the
    // downloads of later tests.
    ModelHub::setOfflineMode(false);

    // Damages the weights of one bundle but keeps its folder, so the set still looks complete and
    // the error comes from loading.
    write(models() / "styletts2" / "duration_predictor_fp16.mlmodelc" / "model.pt", "garbage");
    StyleTTS2ModelStore broken(models(), MLComputeUnits::all);
    EXPECT_EQ(kindOf([&] { broken.loadIfNeeded(); }, &what), Kind::corruptedModel);
    EXPECT_TRUE(
        what.starts_with("StyleTTS2 model appears corrupted: duration_predictor_fp16.mlmodelc ("))
        << what;
    // The models before the broken one stay loaded.
    EXPECT_NO_THROW(broken.refEncoder());
    // Together with the line above this fixes the load order: the reference encoder comes before
    // the duration predictor and the decoder's first part after it. Reordering the loads changes
    // which getters work after a failure.
    EXPECT_EQ(kindOf([&] { broken.decoderPre(); }), Kind::notInitialized);
}

TEST_F(StyleTTS2Engine, EachModelGetsTheComputeUnitsOfItsRole) {
    // The buckets are installed too, so the table can include bucket models without a download.
    installModels(true);
    using U = MLComputeUnits;
    StyleTTS2ModelStore gpu(models(), U::cpuAndGPU);
    gpu.loadIfNeeded();
    // The store was asked for cpuAndGPU, yet among these ten models just the reference encoder
    // follows the request. The others have units fixed by their role, and bucket models share
    // those of their base model.
    const std::pair<MLModelPtr, U> cases[] = {
        {gpu.textEncoder(), U::cpuOnly},
        {gpu.bert(), U::all},
        {gpu.refEncoder(), U::cpuAndGPU},
        {gpu.fusedDiffusionSampler(), U::all},
        {gpu.durationPredictor(), U::cpuOnly},
        {gpu.fusedF0nHarSource(), U::cpuOnly},
        {gpu.decoderPre(), U::cpuAndNeuralEngine},
        {gpu.decoderUpsample(), U::cpuOnly},
        {gpu.bertModel(64), U::all},
        {gpu.samplerModel(256), U::all},
    };
    for (const auto& [model, units] : cases)
        EXPECT_EQ(model->configuration().computeUnits, units) << model->folder();
    // A request for the CPU alone overrides the fixed roles: these four would otherwise be allowed
    // off the CPU.
    StyleTTS2ModelStore cpu(models(), U::cpuOnly);
    cpu.loadIfNeeded();
    for (const MLModelPtr& model :
         {cpu.bert(), cpu.refEncoder(), cpu.decoderPre(), cpu.samplerModel(100)})
        EXPECT_EQ(model->configuration().computeUnits, U::cpuOnly) << model->folder();
}

// ---- pipeline -------------------------------------------------------------------------------

TEST_F(StyleTTS2Engine, EveryTokenCountRunsAtItsLengthAndGivesTheAlignedSamples) {
    installModels(true);
    auto store = std::make_shared<StyleTTS2ModelStore>(models(), MLComputeUnits::all);
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    const std::vector<float> mel(80 * 5, 0.5f);
    // The same seed as in the calls below, so the test can repeat the noise that the sampler gets.
    // The 1280 values are five blocks of 256.
    const std::vector<float> noise = StyleTTS2NoiseSource(9).gaussians(1280);
    // Token counts on both sides of every length limit, with the length each should run at: 57
    // still fits the base model, and 58 moves to 64.
    const std::pair<std::size_t, float> cases[] = {{1, 57},   {57, 57},   {58, 64},   {64, 64},
                                                   {65, 128}, {128, 128}, {129, 256}, {256, 256}};
    for (const auto& [count, length] : cases) {
        const auto ids = tokens(count);
        const std::vector<float> samples = synthesizer.synthesize(ids, mel, 5, 9, 1.0f, 1.0f);
        // The length follows the real tokens and not the padded ones. Count 57 runs ids 0 to 56:
        // fourteen groups of four at 10 frames, plus 1 for id 56, make 141 frames.
        ASSERT_EQ(static_cast<std::int64_t>(samples.size()), 2 * kHalf * framesOf(ids) - 50)
            << count;
        // With alpha 1 the acoustic style is the prediction, which carries the length it ran at.
        EXPECT_NEAR(samples[0], noise[0] + noise[256 + 768] + length, 1e-4) << count;
    }
    // Too many tokens are refused before anything is fetched.
    const std::size_t before = server.requests().size();
    std::string what;
    EXPECT_EQ(kindOf([&] { synthesizer.synthesize(tokens(257), mel, 5, 9, 1, 1); }, &what),
              Kind::noBucketAvailable);
    EXPECT_EQ(what, "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(StyleTTS2Engine, TheStylesNoiseAndAlignmentReachTheDecoder) {
    installModels();
    auto store = std::make_shared<StyleTTS2ModelStore>(models(), MLComputeUnits::all);
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    std::vector<float> mel(80 * 3);
    std::iota(mel.begin(), mel.end(), 0.0f);
    const float mean = 119.5f;
    const std::vector<std::int32_t> ids{0, 5, 2};  // 1, 2 and 3 frames

    LogCapture log;
    // With both weights at 0 the reference's own style is kept and the sampler's prediction has no
    // effect on the result.
    const std::vector<float> kept = synthesizer.synthesize(ids, mel, 3, 1, 0, 0);
    ASSERT_EQ(kept.size(), 6u * 2 * kHalf - 50);
    EXPECT_TRUE(log.contains("StyleTTS2 alignment: 3 tokens \u2192 6 frames"));
    // Frames 0..5 hold tokens 0, 5, 5, 2, 2, 2; moved one frame right they read 0, 0, 5, 5, 2, 2.
    const float shifted[] = {0, 0, 5, 5, 2, 2};
    // The test models write the decoder's inputs into the first five samples of a half frame.
    // There are 12 half frames for 6 frames, so j / 2 is the frame. The 50 samples cut from the
    // end don't reach these five.
    for (int j = 0; j < 12; ++j) {
        const float* s = kept.data() + j * kHalf;
        EXPECT_FLOAT_EQ(s[0], mean) << j;            // acoustic half of the reference
        EXPECT_FLOAT_EQ(s[1], mean + 1) << j;        // F0 from the prosodic half
        EXPECT_FLOAT_EQ(s[2], shifted[j / 2]) << j;  // energy from the durations' features
        EXPECT_FLOAT_EQ(s[3], shifted[j / 2]) << j;  // content from the text encoder
        EXPECT_FLOAT_EQ(s[4], mean + 1) << j;        // harmonic source
    }
    const std::vector<float> g = StyleTTS2NoiseSource(1).gaussians(1280);
    const std::vector<float> predicted = synthesizer.synthesize(ids, mel, 3, 1, 1, 1);
    // With both weights at 1 the styles are the prediction: a value from the first noise block,
    // one from the last, and the run length of 57. Sample 0 reads the acoustic half at index 0.
    EXPECT_NEAR(predicted[0], g[0] + g[1024] + 57, 1e-4);
    // Sample 1 reads the prosodic half, which starts at 128 of the 256 style values.
    EXPECT_NEAR(predicted[1], g[128] + g[1024 + 128] + 57, 1e-4);

    // A seed of 0 means the default seed, so a caller can't ask for a noise sequence of its own
    // with 0.
    EXPECT_EQ(synthesizer.synthesize(ids, mel, 3, 0, 0.3f, 0.7f),
              synthesizer.synthesize(ids, mel, 3, StyleTTS2NoiseSource::defaultSeed, 0.3f, 0.7f));
    // Equal seeds must give equal samples bit for bit, and different seeds different ones.
    EXPECT_EQ(synthesizer.synthesize(ids, mel, 3, 5, 0.3f, 0.7f),
              synthesizer.synthesize(ids, mel, 3, 5, 0.3f, 0.7f));
    EXPECT_NE(synthesizer.synthesize(ids, mel, 3, 5, 0.3f, 0.7f),
              synthesizer.synthesize(ids, mel, 3, 6, 0.3f, 0.7f));
    // NaN weights are not rejected or replaced: the synthesis runs and the NaN reaches the audio.
    const std::vector<float> odd =
        synthesizer.synthesize(ids, mel, 3, 5, std::nanf(""), std::nanf(""));
    EXPECT_TRUE(std::isnan(odd[0]));
}

TEST_F(StyleTTS2Engine, BrokenStagesAndBadInputsFailWithTheirMessages) {
    const std::vector<float> mel(80 * 2, 0.0f);
    const std::vector<std::int32_t> ids{0, 1, 2};
    // A broken stage is paired with its whole message. The three ids run padded to 57, so a d_en
    // of 56 columns is one short. Output counts, shapes and durations are checked between the
    // stages, and the name in the message says which model to look at.
    const std::pair<Fault, std::string> faults[] = {
        {Fault::bertThreeOutputs, "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {Fault::bertShortDen,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 2, 56]"},
        {Fault::rank2Logits,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 8]"},
        {Fault::missingDuration,
         "StyleTTS2 duration_predictor inference failed: missing output value(s)"},
        {Fault::wideLogits,
         "StyleTTS2 duration_predictor inference failed: an alignment of 3000000 frames is too "
         "large"},
        {Fault::nanLogits,
         "StyleTTS2 duration_predictor inference failed: duration of token 0 is not a frame count "
         "(NaN)"},
        {Fault::shortStyle,
         "StyleTTS2 ref_encoder.ref_s tensor shape mismatch: expected [1, 256], got 255 values"},
        {Fault::harTwoOutputs,
         "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
        {Fault::silentDecoder, "StyleTTS2 decoder_upsample inference failed: no output value"},
    };
    for (const auto& [fault, message] : faults) {
        auto store =
            std::make_shared<StyleTTS2ModelStore>(sets().faultySet(fault), MLComputeUnits::all);
        // Loading succeeds even for a broken set, because these faults lie in what a model returns
        // and show when it runs.
        store->loadIfNeeded();
        std::string what;
        // The kind is ignored here, as it differs from fault to fault and the message is the
        // stricter check.
        kindOf([&] { StyleTTS2Synthesizer(store).synthesize(ids, mel, 2, 1, 0.3f, 0.7f); }, &what);
        EXPECT_EQ(what, message);
    }

    installModels();
    auto store = std::make_shared<StyleTTS2ModelStore>(models(), MLComputeUnits::all);
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    std::string what;
    // An empty list has no shape to run with and is refused as such, not turned into silence.
    EXPECT_EQ(kindOf([&] { synthesizer.synthesize({}, mel, 2, 1, 0, 0); }),
              Kind::invalidTensorShape);
    // Ids outside the table, on both sides, end as an error of the text encoder and not as a read
    // past its end.
    for (std::int32_t bad : {-1, 177, 2147483647}) {
        EXPECT_EQ(kindOf(
                      [&] {
                          synthesizer.synthesize({0, bad}, mel, 2, 1, 0, 0);
                      },
                      &what),
                  Kind::inferenceFailed);
        EXPECT_TRUE(what.starts_with("StyleTTS2 text_encoder inference failed: ")) << what;
    }
    // A mel that is not 80 x M values, or no frame at all, fails before any model runs.
    for (const auto& [count, frames] :
         std::vector<std::pair<std::size_t, std::int64_t>>{{161, 2}, {160, 3}, {0, 0}, {80, -1}}) {
        // Two frames need 160 values and three need 240, so the first two cases don't match. In
        // the third the sizes agree at 0, but at least one frame is required. The last has a
        // negative frame count.
        EXPECT_EQ(kindOf(
                      [&, count = count, frames = frames] {
                          synthesizer.synthesize(ids, std::vector<float>(count), frames, 1, 0, 0);
                      },
                      &what),
                  Kind::invalidTensorShape);
        EXPECT_TRUE(
            what.starts_with("StyleTTS2 mel tensor shape mismatch: expected [1, 1, 80, M], got "))
            << what;
    }
    // The synthesizer shares the store and asks it for models when it runs, so unloading the store
    // stops a synthesizer that was built earlier.
    store->unload();
    EXPECT_EQ(kindOf([&] { synthesizer.synthesize(ids, mel, 2, 1, 0, 0); }), Kind::notInitialized);
}

// ---- manager --------------------------------------------------------------------------------

TEST_F(StyleTTS2Engine, InitializeFetchesEverythingOnceAndLogsItsSteps) {
    // No models are installed, so loading has to fetch the base set, the G2P files and the
    // lexicon.
    StyleTTS2Manager manager({.directory = models(), .computeUnits = MLComputeUnits::cpuAndGPU});
    EXPECT_FALSE(manager.isAvailable());
    // Until loading is done, synthesis and the mel front end both refuse with the same kind, even
    // for a readable reference.
    EXPECT_EQ(kindOf([&] { manager.synthesize("hello", reference()); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { manager.referenceMel(reference()); }), Kind::notInitialized);
    manager.cleanup();  // nothing to release
    LogCapture log;
    manager.loadModels();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(
        log.contains("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first"));
    EXPECT_TRUE(
        log.contains("Loaded Misaki lexicon cache: 5 lower entries, 4 case-sensitive entries"));
    EXPECT_TRUE(log.contains("StyleTTS2 ready (compute units: cpuAndGPU)"));
    EXPECT_TRUE(fs::exists(models() / "kokoro" / "G2PDecoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(defaultModels() / "kokoro" / "us_lexicon_cache.json"));
    // The G2P model reads the given folder: "helo" is no lexicon word.
    EXPECT_EQ(manager.phonemizer()->phonemize("helo hello"), "h\u025blo\u028a h\u0259lo\u028a");
    // The line count is compared after initialize. The request count is compared further down,
    // after a cleanup and a reload.
    const std::size_t lines = log.lines().size(), requests = server.requests().size();
    manager.initialize();  // ready already: nothing more
    EXPECT_EQ(log.lines().size(), lines);

    const std::vector<float> samples = manager.synthesize("hello", reference());
    EXPECT_FALSE(samples.empty());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // The path with token ids and a ready mel needs no phonemizer or reference file, and it is
    // refused after cleanup as well.
    EXPECT_EQ(kindOf([&] {
                  manager.synthesize({0, 1}, std::vector<float>(80), 1);
              }),
              Kind::notInitialized);
    manager.loadModels();
    // No seed is given, so the default one applies, and the reloaded models must repeat the
    // earlier samples exactly.
    EXPECT_EQ(manager.synthesize("hello", reference()), samples);
    // The reload took everything from disk, the lexicon included.
    EXPECT_EQ(server.requests().size(), requests);
    // A value outside the enum's names does not stop loading; it is just logged as unknown.
    StyleTTS2Manager oddUnits(
        {.directory = models(), .computeUnits = static_cast<MLComputeUnits>(7)});
    oddUnits.loadModels();
    EXPECT_TRUE(oddUnits.isAvailable());
    EXPECT_TRUE(log.contains("StyleTTS2 ready (compute units: unknown)"));
}

TEST_F(StyleTTS2Engine, AnUnreadableLexiconLeavesTheModelAlone) {
    // Valid JSON, but with a list under "lower" that the lexicon reader can't use. The file is
    // present, so it is not downloaded again.
    write(defaultModels() / "kokoro" / "us_lexicon_cache.json", "{\"lower\": [1, 2]}");
    LogCapture log;
    StyleTTS2Manager manager({.directory = models()});
    manager.loadModels();
    EXPECT_TRUE(log.contains("Lexicon cache load failed ("));
    EXPECT_TRUE(log.contains("); falling back to G2P-only path"));
    // A lexicon that can't be read costs pronunciation quality but does not fail the load.
    EXPECT_TRUE(manager.isAvailable());
    // The echoing model reads every letter.
    EXPECT_EQ(manager.phonemizer()->phonemize("hello"), "h\u025bllo\u028a");
}

TEST_F(StyleTTS2Engine, TextsInChunksReferencesAndTokenPathsAgree) {
    installModels(true);
    StyleTTS2Manager manager({.directory = models()});
    manager.loadModels();
    const fs::path ref = reference();

    std::string text;
    // Long enough to need several chunks, which the test then builds by hand to compare with the
    // manager's own result.
    for (int i = 0; i < 40; ++i)
        text += "hello world. ";
    const std::string phonemes = manager.phonemizer()->phonemize(text);
    // The limit is 255 and not 256 because encoding with true adds a pad token: 255 + 1 fills the
    // largest bucket exactly.
    const auto chunks = splitTextIntoChunks(phonemes, 255, chunkBreakCharacters());
    ASSERT_EQ(chunks.size(), 3u);
    const auto mel = manager.referenceMel(ref);
    std::vector<float> joined;
    for (const std::string& chunk : chunks) {
        // The chunks share one mel and one seed and are joined end to end, with no pause or fade
        // between them. Any change to how the manager joins chunks breaks the comparison below.
        const auto piece = manager.synthesize(StyleTTS2TextCleaner::encode(chunk, true), mel.values,
                                              mel.frames, 3);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(manager.synthesize(text, ref, 3), joined);
    // Two requests at once share the mel front end and the models, and each gets its own samples.
    std::vector<float> other;
    // Both threads use the same manager and arguments, so leaked state between the requests would
    // show as a difference from joined.
    std::thread second([&] { other = manager.synthesize(text, ref, 3); });
    const std::vector<float> first = manager.synthesize(text, ref, 3);
    // Join first: other is written by the second thread and may be read just after it has ended.
    second.join();
    EXPECT_EQ(first, joined);
    EXPECT_EQ(other, joined);

    const std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode("h\u0259lo\u028a", true);
    // Four ways in must agree: ids with a ready mel, ids with a file, IPA text and, further down,
    // the shared speak call.
    EXPECT_EQ(manager.synthesize(ids, mel.values, mel.frames, 4, 0.5f, 0.5f),
              manager.synthesize(ids, ref, 4, 0.5f, 0.5f));
    EXPECT_EQ(manager.synthesizeIpa("h\u0259lo\u028a", ref, 4, 0.5f, 0.5f),
              manager.synthesize(ids, ref, 4, 0.5f, 0.5f));
    // An empty phoneme string is the pad alone.
    EXPECT_EQ(manager.synthesize("  ", ref, 4),
              manager.synthesize(std::vector<std::int32_t>{0}, ref, 4));
    std::string what;
    // None of these characters has a token, so they are dropped and the pad is left, as with blank
    // text.
    EXPECT_EQ(manager.synthesizeIpa("#%&1", ref, 4),
              manager.synthesize(std::vector<std::int32_t>{0}, ref, 4));
    // Phoneme input is not split as text is, so 300 symbols plus the pad are one request of 301
    // tokens and too long.
    EXPECT_EQ(kindOf([&] { manager.synthesizeIpa(std::string(300, 'a'), ref); }, &what),
              Kind::noBucketAvailable);
    EXPECT_EQ(what, "No StyleTTS2 token-axis bucket fits 301 tokens (max bucket = 256).");
    // Ids are taken as given with no pad added, so the message would count 257 here.
    EXPECT_EQ(kindOf([&] { manager.synthesize(std::vector<std::int32_t>(257, 1), ref); }),
              Kind::noBucketAvailable);
    // Unlike blank text, a word that yields no phonemes is an error.
    EXPECT_EQ(kindOf([&] { manager.synthesize("zzz", ref); }), Kind::phonemizationFailed);

    // The verb every engine shares takes the same paths: text or IPA, the seed and the weights.
    SpeechSynthesizer& engine = manager;
    // The phonemes flag makes speak treat its text as IPA and skip the phonemizer. The two weights
    // are passed in the same order as in the direct call.
    const SynthesizedSpeech ipa = engine.speak("h\u0259lo\u028a", {.reference = ref,
                                                                   .seed = 4,
                                                                   .phonemes = true,
                                                                   .acousticStyleWeight = 0.5f,
                                                                   .prosodicStyleWeight = 0.5f});
    EXPECT_EQ(ipa.samples, manager.synthesize(ids, ref, 4, 0.5f, 0.5f));
    // The wav field holds the same samples as a 24 kHz file image, so both fields must be kept in
    // step.
    EXPECT_EQ(ipa.wav, AudioWAV::data(ipa.samples, 24000, false));
    EXPECT_EQ(engine.speak(text, {.reference = ref, .seed = 3}).samples, joined);
    // This engine can't speak without a reference, and an absent one gets the same kind as an
    // unreadable one.
    EXPECT_EQ(kindOf([&] { engine.speak("hello", {}); }), Kind::unsupportedReferenceAudio);
}

TEST_F(StyleTTS2Engine, ReferencesOfAnyFormatAndUnreadableOnes) {
    installModels();
    StyleTTS2Manager manager({.directory = models()});
    manager.loadModels();
    // Two seconds at 24 kHz, which ffmpeg turns into 44.1 kHz stereo, so reading has to both mix
    // down and resample.
    const fs::path wav = reference("tone.wav", 0.3f, 48000);
    const std::string flac = (dir() / "tone.flac").string(), m4a = (dir() / "tone.m4a").string();
    ASSERT_EQ(
        std::system(
            ("ffmpeg -loglevel error -y -i " + wav.string() + " -ar 44100 -ac 2 " + flac).c_str()),
        0);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + wav.string() +
                           " -ar 44100 -ac 2 -c:a aac " + m4a)
                              .c_str()),
              0);
    for (const std::string& file : {flac, m4a}) {
        const auto mel = manager.referenceMel(file);
        // 161 fits one frame per 300 samples plus one: 48000 / 300 + 1. The tolerance allows for
        // samples that a lossy codec or resampling adds or drops at the ends.
        EXPECT_NEAR(mel.frames, 161, 2) << file;
        EXPECT_FALSE(manager.synthesize("hello", file).empty()) << file;
    }
    write(dir() / "text.wav", "this is no audio");
    write(dir() / "empty.wav", "");
    std::string what;
    // Wrong content, an empty file and a missing one all end in the same kind, so a caller needs
    // one branch for a bad reference.
    for (const fs::path& bad : {dir() / "text.wav", dir() / "empty.wav", dir() / "missing.wav"}) {
        EXPECT_EQ(kindOf([&] { manager.synthesize("hello", bad); }, &what),
                  Kind::unsupportedReferenceAudio);
        EXPECT_TRUE(what.starts_with("StyleTTS2 reference audio could not be loaded: ")) << what;
    }
    // One sample still makes a frame.
    EXPECT_EQ(manager.referenceMel(reference("one.wav", 0.3f, 1)).frames, 1);
}

TEST_F(StyleTTS2Engine, CleanupDuringASynthesisFailsThatSynthesisOnly) {
    installModels();
    StyleTTS2Manager manager({.directory = models()});
    manager.loadModels();
    // Ten minutes of reference keep the synthesis busy while cleanup runs.
    const fs::path longReference = reference("long.wav", 0.3f, 24000 * 600);
    // Stays empty if the synthesis finishes without an error, and then the comparison below fails.
    std::optional<Kind> outcome;
    std::thread speaking([&] {
        // An exception that left the thread function would end the whole program, so it is caught
        // here and handed over through outcome.
        try {
            manager.synthesize("hello", longReference);
        } catch (const StyleTTS2Error& e) {
            outcome = e.kind();
        }
    });
    // Gives the thread time to get past the first readiness check, so the cleanup meets a running
    // synthesis. The test relies on the long reference still being processed by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    manager.cleanup();
    // outcome is written by the other thread, so it is read after the join.
    speaking.join();
    EXPECT_EQ(outcome, Kind::notInitialized);
    // The interrupted request leaves nothing behind that stops the manager from loading and
    // speaking again.
    manager.loadModels();
    EXPECT_FALSE(manager.synthesize("hello", reference()).empty());
}

TEST_F(StyleTTS2Engine, TheCommandLineSpeaksAndReportsFailures) {
    const fs::path ref = reference();
    const fs::path out = dir() / "out.wav";
    // The build passes in the program's path. The child process inherits the environment set by
    // the fixture, so its default cache is inside the test's folder too.
    const std::string cli = MURMELTIDE_CLI;
    const std::string common =
        " say --engine styletts2 --models " + models().string() + " --reference ";
    // This first run downloads the models into the empty folder, and the two offline runs below
    // depend on it.
    ASSERT_EQ(std::system((cli + common + ref.string() + " --seed 7 -o " + out.string() +
                           " 'hello world' > " + (dir() / "stdout").string())
                              .c_str()),
              0);
    ASSERT_TRUE(fs::exists(out));
    // A plain WAV header takes 44 bytes, so a larger file has samples in it.
    EXPECT_GT(fs::file_size(out), 44u);
    EXPECT_EQ(read(out).substr(0, 4), "RIFF");
    const fs::path ids = dir() / "ids.wav";
    // Offline with ready token ids: the files of the first run must be enough.
    EXPECT_EQ(std::system((cli + common + ref.string() + " --offline --token-ids 0,43,44 -o " +
                           ids.string())
                              .c_str()),
              0);
    EXPECT_TRUE(fs::exists(ids));

    const fs::path err = dir() / "stderr";
    const int status =
        std::system((cli + common + (dir() / "missing.wav").string() + " --offline -o " +
                     (dir() / "no.wav").string() + " hello 2> " + err.string())
                        .c_str());
    // std::system returns a wait status, and the macro takes the program's own exit code from it.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(read(err).find("StyleTTS2 reference audio could not be loaded: "), std::string::npos)
        << read(err);
    // A failed run must not leave an output file that a script could take for a result.
    EXPECT_FALSE(fs::exists(dir() / "no.wav"));
}
