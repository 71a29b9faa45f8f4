// The local model hub in-process, with the speech library pointed at it as a local run points
// the application: the recogniser's set and the voice-activity model download, load and work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HubRepository.hpp"
#include "LocalHub.h"
#include "LoopbackHubServer.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"
#include "murmeltide/tts/pockettts/PocketTtsManager.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace fs = std::filesystem;
using murmeltide::testing::ScopedEnv;
using murmeltide::testing::TempFolder;
using namespace murmeltide;

namespace {

// GoogleTest builds this object anew for each test, so a test starts with a freshly generated hub
// and shares no downloads with another. The members are initialised from top to bottom and
// destroyed from bottom to top: the hub has to exist before its address goes into the environment,
// and it goes last, after the test's folder and both variables.
class LocalHubTest : public ::testing::Test {
protected:
    // No upstream is given, so the recogniser's and voice-activity sets are generated and listed
    // here. One megabyte of padding writes a weight.bin of 1 << 20 = 1048576 bytes, the size that
    // the recogniser's test compares.
    std::unique_ptr<tessarine::localhub::LocalHub> hub =
        tessarine::localhub::LocalHub::start({.padMegabytes = 1});
    // The initialiser calls hub->baseUrl(), so this member has to stay below hub; above it, the
    // pointer would not have been set yet.
    ScopedEnv registry{"REGISTRY_URL", hub->baseUrl()};
    // By the usual convention a client that honours no_proxy goes straight to this host, so a
    // proxy configured on the machine does not come between the library and the loopback hub.
    ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    // Targets and caches are placed under this folder, which keeps the tests from reading or
    // filling the user's own.
    TempFolder folder;
};

TEST_F(LocalHubTest, TheRecognisersSetDownloadsLoadsAndRecognises) {
    const fs::path target = fs::path(folder.path()) / "LocalModels" / "parakeet-tdt-0.6b-v3";
    EXPECT_EQ(AsrModels::download(target), target);
    EXPECT_TRUE(
        AsrModels::modelsExist(target, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    // The padding came like the rest, byte for byte.
    EXPECT_EQ(fs::file_size(target / "Encoder.mlmodelc" / "weights" / "weight.bin"), 1u << 20);

    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(AsrModels::load(target));
    // The state is sized from the manager's layer count, so it is made after the models are
    // loaded.
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    // The samples are built from a list of tokens per frame, so the text to expect is known
    // exactly and can be compared as a whole.
    const auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4, 0});
    EXPECT_EQ(manager.transcribe(audio, state).text, "hello world");
}

// With an upstream hub (a local run that reaches the public hub), the recogniser's and the
// voice-activity sets are not stood in for: what the local hub does not hold, the listing and the
// files alike, comes from the upstream, and what the upstream refuses stays refused.
TEST(LocalHubUpstream, WhatItDoesNotHoldComesFromTheUpstream) {
    // The upstream starts without any repository, which makes the first download below fail. It is
    // declared before the hub, so it also outlives it.
    murmeltide::testing::LoopbackHubServer upstream;
    // The extra slash is deliberate: start() strips trailing slashes before it appends the
    // request's target. With a target of /a/b the redirect then ends in one slash and the path,
    // not in //a/b.
    const auto hub = tessarine::localhub::LocalHub::start({.upstream = upstream.baseUrl() + "/"});
    // files() holds what serve() registered, and with an upstream the calls for these two sets are
    // skipped.
    for (const auto& file : hub->files()) {
        EXPECT_NE(file.repoId, murmeltide::repo::remotePath(Repo::parakeetV3)) << file.path;
        EXPECT_NE(file.repoId, murmeltide::repo::remotePath(Repo::vad)) << file.path;
    }
    // This test has no fixture, so it sets the environment itself. The registry is the local hub
    // and not the upstream, so the library reaches the upstream through the hub's 307 redirects.
    const ScopedEnv registry{"REGISTRY_URL", hub->baseUrl()};
    const ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    TempFolder folder;
    const fs::path target = fs::path(folder.path()) / "parakeet-tdt-0.6b-v3";
    // The hub has no route for the set and the upstream does not hold it yet, so the refusal has
    // to surface as an exception. The same target is used again below, so a failed attempt must
    // not spoil a later one.
    EXPECT_THROW(AsrModels::download(target), std::exception);

    TempFolder published;
    // The upstream gains the set while both servers are running. The hub needs no change, because
    // its fallback builds the redirect anew for each request and keeps the path as it is.
    murmeltide::testing::HubRepository repository(upstream,
                                                  murmeltide::repo::remotePath(Repo::parakeetV3));
    repository.addFolder(murmeltide::testing::writeTdtModelSet(
        published.path(), murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3")));
    EXPECT_EQ(AsrModels::download(target), target);
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(AsrModels::load(target));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const auto audio = murmeltide::testing::tdtAudioForFrameTokens({1, 2, 0, 3, 4, 0});
    EXPECT_EQ(manager.transcribe(audio, state).text, "hello world");
    // The recognised text shows that the files are good, and the count shows that at least three
    // requests went to the upstream.
    EXPECT_GT(upstream.requests().size(), 2u);
}

TEST_F(LocalHubTest, KokoroDownloadsIntoTheSynthesisCacheAndThenRunsOffline) {
    // The XDG variable moves the synthesis cache into the test's folder; the paths checked at the
    // end lie under its murmeltide/Models.
    const ScopedEnv cache("XDG_CACHE_HOME", folder.path());
    using murmeltide::tts::KokoroAneManager;
    using murmeltide::tts::KokoroAneVariant;
    // The first round downloads into the cache. The second runs in offline mode on that same cache
    // with newly built managers, so it passes only if the first round left everything on disk that
    // synthesis needs.
    for (const bool offline : {false, true}) {
        ModelHub::setOfflineMode(offline);
        KokoroAneManager english({.variant = KokoroAneVariant::english});
        english.loadModels({"af_bella"});
        EXPECT_GT(english.synthesize("Meet at 3:45pm.", std::nullopt, 1.0f).size(), 44u) << offline;
        // No loadModels call is made for this manager, so its first synthesis has to obtain the
        // models by itself. Latin letters and Chinese characters are both tried.
        KokoroAneManager mandarin({.variant = KokoroAneVariant::mandarin});
        EXPECT_GT(mandarin.synthesize("ab.", std::nullopt, 1.0f).size(), 44u) << offline;
        EXPECT_GT(mandarin.synthesize("你好。", std::nullopt, 1.0f).size(), 44u) << offline;
    }
    // Offline mode is set through a static call and outlives the managers, so it is switched off
    // again for the tests that download later in the same process.
    ModelHub::setOfflineMode(false);
    const fs::path models = fs::path(folder.path()) / "murmeltide" / "Models";
    // The two variants keep their voices in separate sub-folders of one repository, ANE and
    // ANE-zh, while the lexicon and the G2P encoder go to a folder of their own, kokoro.
    EXPECT_TRUE(fs::exists(models / "kokoro-82m-coreml/ANE/af_bella.bin"));
    EXPECT_TRUE(fs::exists(models / "kokoro-82m-coreml/ANE-zh/voices/zf_001.bin"));
    EXPECT_TRUE(fs::exists(models / "kokoro/us_lexicon_cache.json"));
    EXPECT_TRUE(fs::exists(models / "kokoro/G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(models / "kokoro-82m-coreml/ANE-zh/g2p/jieba_hmm_emit.bin"));
    EXPECT_TRUE(fs::exists(models / "kokoro-82m-coreml/ANE-zh/g2pw/POLYPHONIC_CHARS.txt"));
}

TEST_F(LocalHubTest, StyleTTS2FetchesItsSetsAndSpeaksALongTextThroughABucket) {
    const ScopedEnv cache("XDG_CACHE_HOME", folder.path());
    murmeltide::tts::StyleTTS2Manager manager;
    manager.loadModels();
    std::vector<float> tone(24000, 0.1f);
    const fs::path reference = fs::path(folder.path()) / "reference.wav";
    const auto wav = AudioWAV::data(tone, 24000, false);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before synthesize is given its path.
    std::ofstream(reference, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    // The input is a hundred token ids instead of a string, so this call does not depend on
    // turning text into tokens.
    EXPECT_FALSE(manager.synthesize(std::vector<std::int32_t>(100, 43), reference).empty());
    const fs::path models = fs::path(folder.path()) / "murmeltide" / "Models";
    EXPECT_TRUE(fs::exists(models / "styletts2/decoder_upsample_fp16.mlmodelc/manifest.json"));
    EXPECT_TRUE(fs::exists(models / "styletts2/bert_fp16_t128.mlmodelc/manifest.json"));
    // The lexicon belongs to the Kokoro repository on the hub, so this engine needs two
    // repositories to be served.
    EXPECT_TRUE(fs::exists(models / "kokoro/us_lexicon_cache.json"));
}

TEST_F(LocalHubTest, SupertonicDownloadsIntoTheSynthesisCacheAndThenRunsOffline) {
    const ScopedEnv cache("XDG_CACHE_HOME", folder.path());
    using namespace murmeltide::tts;
    // As in the Kokoro test, the online round fills the cache and the offline round has to manage
    // with it, using a new manager.
    for (const bool offline : {false, true}) {
        ModelHub::setOfflineMode(offline);
        const auto manager = std::make_unique<Supertonic3Manager>();
        manager->loadModels();
        // The voice style is loaded apart from the models. The check for F2.json below shows that
        // it lands in the same set's folder, where the offline round can find it.
        const auto style =
            Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, std::nullopt);
        const auto speech = manager->synthesize("Hello there.", "en", style);
        EXPECT_EQ(speech.sampleRate, 44100) << offline;
        EXPECT_GT(speech.samples.size(), 0u) << offline;
    }
    ModelHub::setOfflineMode(false);
    const fs::path set = fs::path(folder.path()) / "murmeltide" / "Models" / "supertonic-3";
    EXPECT_TRUE(fs::exists(set / "voice_styles/F2.json"));
    EXPECT_TRUE(fs::exists(set / "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc"));
}

TEST_F(LocalHubTest, PocketTtsDownloadsItsPackAndThenSpeaksOffline) {
    const ScopedEnv cache("XDG_CACHE_HOME", folder.path());
    using namespace murmeltide::tts::pockettts;
    for (const bool offline : {false, true}) {
        ModelHub::setOfflineMode(offline);
        PocketTtsManager manager;
        manager.loadModels();
        // The frame count is compared exactly, so the offline round has to give the same length as
        // the online one. The flag printed on failure tells which round it was.
        EXPECT_EQ(manager.synthesizeDetailed("hello 1").frameCount, 5) << offline;
    }
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(fs::exists(fs::path(folder.path()) /
                           "murmeltide/Models/pocket-tts/v2.1/english/pocket_state.mlmodelc"));
}

TEST_F(LocalHubTest, TheVoiceActivityModelDownloadsIntoTheUsersModelCache) {
    // This model goes under the data directory, not the cache directory of the synthesis sets, and
    // the folder below is spelt Murmeltide with a capital, which matters on a case-sensitive file
    // system.
    const ScopedEnv data("XDG_DATA_HOME", folder.path());
    VadManager vad;
    vad.loadModels(VadModels::downloadAndLoad());
    EXPECT_TRUE(vad.isAvailable());
    const fs::path cache = fs::path(folder.path()) / "Murmeltide" / "Models" / "silero-vad";
    // The check inside the loop would pass unnoticed if no model folder were found, so the models
    // are counted too. Exactly one is expected: a second would mean that more was fetched than
    // needed.
    int models = 0;
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().extension() == ".mlmodelc") {
            EXPECT_TRUE(fs::exists(entry.path() / "manifest.json")) << entry.path();
            ++models;
        }
    }
    EXPECT_EQ(models, 1);
}

// The live diarizers' sets download into a fresh cache and diarize a tone voice.
TEST_F(LocalHubTest, TheLiveDiarizersSetsDownloadAndDiarize) {
    // The cache is passed to each download explicitly, so no XDG variable is set here.
    const fs::path cache = fs::path(folder.path()) / "Models";
    // The hub registers the LS-EEND repository of the callhome variant, so that is the one to ask
    // for.
    const auto lseend = LSEENDModels::downloadAndLoad(ModelNames::LSEEND::Variant::callhome,
                                                      ModelNames::LSEEND::StepSize::step300ms,
                                                      cache, MLComputeUnits::cpuOnly);
    EXPECT_EQ(lseend.model->metadata().chunkSize, 10);

    // At 16000 samples a second this is six seconds, 96000 samples of silence, into which voice 2
    // is then sounded. The streaming diarizer has to report that very index, the offline one just
    // a single speaker.
    std::vector<float> audio(16000 * 6, 0.0f);
    murmeltide::testing::soundVoice(audio, 2, 1.0, 5.0);
    SortformerDiarizer streaming;
    streaming.loadModels(
        SortformerModels::downloadAndLoad(SortformerConfig::defaultConfig(), cache));
    const auto& timeline = streaming.processComplete(audio, 16000.0, std::nullopt, true, {});
    EXPECT_TRUE(timeline.speakers().contains(2));

    OfflineSortformerDiarizer whole;
    // The models are requested with the diarizer's own configuration, so that the two agree.
    whole.loadModels(
        OfflineSortformerModels::downloadAndLoad(whole.config(), cache, MLComputeUnits::cpuOnly));
    EXPECT_EQ(whole.process(audio)->speakers().size(), 1u);

    // A model the hub delivered damaged: offline the load fails and the cache stays as it is;
    // online what the hub delivered is fetched again once and loads.
    const fs::path weights =
        cache / "sortformer" / "v3" / "fp16" / "Sortformer_v2.1.mlmodelc" / "model.pt";
    std::ofstream(weights, std::ios::trunc) << "not a model";
    // This has to follow the overwrite: the damaged file, not the good one, is to count as what
    // was downloaded.
    ModelHub::recordDownloadedFile(cache / "sortformer",
                                   "v3/fp16/Sortformer_v2.1.mlmodelc/model.pt");
    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(SortformerModels::downloadAndLoad(SortformerConfig::defaultConfig(), cache));
    ModelHub::setOfflineMode(false);
    // "not a model" is 11 bytes long, so this size shows that the failed offline load neither
    // deleted nor replaced the file. After the online load a larger size shows that it was fetched
    // again.
    EXPECT_EQ(fs::file_size(weights), 11u);
    const auto repaired =
        SortformerModels::downloadAndLoad(SortformerConfig::defaultConfig(), cache);
    EXPECT_GT(fs::file_size(weights), 11u);
    EXPECT_TRUE(repaired.embeddedConfig());
}

TEST_F(LocalHubTest, ServesEachFileAtItsRepositoryAndRemovesItsFolder) {
    // Each key is the repository's id, a space and the path inside it. That is why v3 below ends
    // in a space and the literals further down contain one.
    std::set<std::string> served;
    for (const auto& file : hub->files()) {
        served.insert(file.repoId + " " + file.path);
        EXPECT_EQ(file.url, hub->baseUrl() + "/" + file.repoId + "/resolve/main/" + file.path);
    }
    const std::string v3 = "Kestrelhaven/parakeet-tdt-0.6b-v3-coreml ";
    // weights/weight.bin is the padding that the fixture asks for; the other names belong to the
    // generated set.
    for (const char* path : {"Preprocessor.mlmodelc/model.pt", "Encoder.mlmodelc/manifest.json",
                             "Encoder.mlmodelc/weights/weight.bin",
                             "JointDecisionv3.mlmodelc/model.pt", "parakeet_vocab.json"}) {
        EXPECT_TRUE(served.contains(v3 + path)) << path;
    }
    EXPECT_TRUE(served.contains(
        "Kestrelhaven/silero-vad-coreml silero-vad-unified-256ms-v6.2.1.mlmodelc/model.pt"));
    // The streaming and file recognisers' sets, variants as sub-folders.
    for (const char* file :
         {"Kestrelhaven/parakeet-realtime-eou-120m-coreml "
          "320ms/streaming_encoder.mlmodelc/model.pt",
          "Kestrelhaven/nemotron-speech-streaming-en-0.6b-coreml "
          "nemotron_coreml_560ms/encoder/encoder_int8.mlmodelc/manifest.json",
          "Kestrelhaven/parakeet-unified-en-0.6b-coreml "
          "parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc/model.pt",
          "Kestrelhaven/parakeet-unified-en-0.6b-coreml parakeet_unified_encoder.mlmodelc/model.pt",
          "Kestrelhaven/paraformer-large-zh-coreml ParaformerDecoder_int8.mlmodelc/model.pt",
          "Kestrelhaven/paraformer-large-zh-coreml vocab.json",
          "Kestrelhaven/sensevoice-small-coreml SenseVoiceSmall_fp32.mlmodelc/model.pt",
          "Kestrelhaven/sensevoice-small-coreml vocab.json",
          "Kestrelhaven/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML "
          "multilingual/1120ms/joint_noencproj_batched.mlmodelc/model.pt",
          "Kestrelhaven/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML "
          "latin/560ms/tokenizer.json",
          "Kestrelhaven/cohere-transcribe-03-2026-coreml "
          "q8/cohere_decoder_cache_external_v2.mlmodelc/model.pt"}) {
        EXPECT_TRUE(served.contains(file)) << file;
    }

    // folder() returns a reference into the hub, so the path is copied here; a reference would
    // dangle after the reset.
    const fs::path files = hub->folder();
    // Without this check the last expectation would also pass for a folder that had never existed.
    ASSERT_TRUE(fs::exists(files));
    // Destroying the hub stops its server first and then removes the temporary folder, the reverse
    // of the order in which its members are declared.
    hub.reset();
    EXPECT_FALSE(fs::exists(files));
}

}  // namespace
