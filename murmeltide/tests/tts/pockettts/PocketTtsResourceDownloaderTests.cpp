/*
 * Publishes a small language pack on the test hub and checks what the downloader fetches, deletes,
 * reuses and refuses. Files added through `repo` are served by the fixture's server, the
 * downloader stores them below `dir()`, and the tests then look at the folder and at the server's
 * list of requests. A repeated call that leaves the request count unchanged shows that the local
 * copy was used. The order of steps inside a test matters, since a pack left on disk changes what
 * the next call does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "PocketTtsPackFiles.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/tts/pockettts/PocketTtsResourceDownloader.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
namespace Downloader = PocketTtsResourceDownloader;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRepo = "Kestrelhaven/pocket-tts-coreml";
// Path of the pack inside the repository, with the closing slash so that file names can be
// appended directly. `root()` is the matching folder on disk.
const std::string kPack = "v2.1/english/";

class PocketTtsDownload : public murmeltide::testing::HubTest {
protected:
    // The english pack as the hub lists it, with the files a download leaves out.
    void publishPack(bool withState) {
        // Both precisions of the flow step and the models of two placements are on offer, so a
        // test can tell whether the downloader chose between them.
        for (const char* model :
             {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc",
              "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "cond_prefill_ane.mlmodelc",
              "flowlm_step_ane.mlmodelc"})
            repo.add(kPack + model + "/model.pt", "weights");
        if (withState)
            repo.add(kPack + "pocket_state.mlmodelc/model.pt", "state");
        repo.add(kPack + "constants_bin/bos_emb.bin", std::string(128, '\0'));
        // From here on come files that must stay behind. They match the skip rule in different
        // ways: a source package folder, the plain `constants` folder, and two exact file names.
        repo.add(kPack + "flowlm_step.mlpackage/Manifest.json", "source");
        repo.add(kPack + "constants/extra.bin", "x");
        repo.add(kPack + "verify.wav", "RIFF");
        repo.add(kPack + ".DS_Store", "junk");
    }
    fs::path root() const { return dir() / "Models" / "pocket-tts" / "v2.1" / "english"; }
    std::size_t resolveRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.target.find("/resolve/") != std::string::npos;
        return n;
    }

    // Initialised after the `HubTest` base, whose `server` it refers to, so the server already
    // exists at that point.
    murmeltide::testing::HubRepository repo{server, kRepo};
};

// The rule compares whole path components, not substrings. `constants` is skipped alone or as a
// folder, while `constants_bin` and `myconstants` are kept; `verify.wav` is skipped, while
// `verify.wav.bak` is kept. A looser match would drop the `constants_bin` folder, without which a
// pack does not count as cached.
TEST(PocketTtsDownloadRules, SkipRule) {
    for (const char* skipped :
         {"v2.1/english/.DS_Store", "v2.1/english/verify.wav", "a/b.mlpackage",
          "a/b.mlpackage/Data/x", "v2.1/english/constants/x.bin", "constants"})
        EXPECT_TRUE(Downloader::shouldSkipFile(skipped)) << skipped;
    for (const char* kept :
         {"v2.1/english/constants_bin/bos_emb.bin", "v2.1/english/flowlm_step.mlmodelc/model.pt",
          "a/myconstants/x", "a/verify.wav.bak"})
        EXPECT_FALSE(Downloader::shouldSkipFile(kept)) << kept;
}

TEST_F(PocketTtsDownload, DownloadsThePackAndKeepsOnlyItsPrecision) {
    publishPack(false);
    // The returned path is the folder of the language, not the base folder passed in.
    const fs::path languageRoot = Downloader::ensureModels(
        PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    EXPECT_EQ(languageRoot, root());
    EXPECT_TRUE(fs::exists(root() / "flowlm_step.mlmodelc" / "model.pt"));
    // The hub does offer the int8 step, so its absence here is the downloader's doing.
    EXPECT_FALSE(fs::exists(root() / "flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(fs::exists(root() / "constants_bin" / "bos_emb.bin"));
    for (const char* skipped : {"flowlm_step.mlpackage", "constants", "verify.wav", ".DS_Store"})
        EXPECT_FALSE(fs::exists(root() / skipped)) << skipped;
    // Looks at the requests as well as the disk: a skipped file must never be asked for, not
    // fetched and deleted afterwards. The slashes around `constants` let requests for
    // `constants_bin` pass.
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.target.find(".mlpackage") == std::string::npos &&
                    r.target.find("verify.wav") == std::string::npos &&
                    r.target.find(".DS_Store") == std::string::npos &&
                    r.target.find("/constants/") == std::string::npos)
            << r.target;

    // int8 removes the fp16 step instead.
    fs::remove_all(dir() / "Models");
    Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::int8,
                             PocketTtsModelPlacement::gpu);
    EXPECT_FALSE(fs::exists(root() / "flowlm_step.mlmodelc"));
    EXPECT_TRUE(fs::exists(root() / "flowlm_stepv2.mlmodelc"));

    // ane-state needs the stateful model the hub does not have.
    fs::remove_all(dir() / "Models");
    // Catches by hand because both the kind and the payload are checked. `ADD_FAILURE` covers the
    // case where nothing is thrown, which would otherwise pass unnoticed.
    try {
        Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState);
        ADD_FAILURE() << "no failure";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.kind(), PocketTTSError::Kind::modelNotFound);
        // The message ends with the folder the model has to be put in, which differs from run to
        // run and is therefore built from `root()`.
        EXPECT_EQ(e.payload(),
                  "pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                  "published upstream. Install the Trial 23 multifunction artifact "
                  "(pocket_flowlm_mf_state.mlmodelc) at " +
                      root().string() + ".");
    }
}

TEST_F(PocketTtsDownload, ACachedPackIsUsedAsItIsWithItsMissingRowBackfilled) {
    // Empty folders are enough: whether a pack is cached is decided by the presence of its
    // entries, not by what the model folders contain.
    for (const char* entry : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc",
                              "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"})
        fs::create_directories(root() / entry);
    // No constants_bin: not cached.
    ModelHub::setOfflineMode(true);
    EXPECT_THROW(Downloader::ensureModels(PocketTtsLanguage::english, dir(),
                                          PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu),
                 DownloadError);

    fs::create_directories(root() / "constants_bin");
    // Offline, and the backfill fails: the pack is returned all the same.
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::gpu),
              root());
    // The mode is static and would outlive this test. It also has to be off here so that the next
    // call reaches the server, which has nothing published yet.
    ModelHub::setOfflineMode(false);

    // 404: a warning, the pack returned.
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                                       PocketTtsModelPlacement::gpu),
              root());
    EXPECT_FALSE(fs::exists(root() / "constants_bin" / "bos_before_voice.bin"));

    // Now the file exists on the hub. The two failed attempts before must not have been
    // remembered, so the next call tries again and stores it.
    repo.add(kPack + "constants_bin/bos_before_voice.bin", std::string(4096, '\1'));
    Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(read(root() / "constants_bin" / "bos_before_voice.bin"), std::string(4096, '\1'));
    // With the row on disk nothing is missing any more, and a further call must not send a single
    // request.
    const std::size_t requests = server.requests().size();
    Downloader::ensureModels(PocketTtsLanguage::english, dir(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(PocketTtsDownload, VoicesAreFetchedOnceAndNamedByTheirCleanName) {
    // A voice is stored among the constants of a language, so this test needs no models and no
    // complete pack.
    fs::create_directories(root() / "constants_bin");
    // Nothing is published under this name yet. The error has to carry the HTTP status and say
    // which voice of which language was wanted.
    try {
        Downloader::ensureVoice("alba", PocketTtsLanguage::english, root());
        ADD_FAILURE() << "no failure";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "alba voice prompt (english)");
    }
    repo.add(kPack + "constants_bin/alba.safetensors", pockettts_fixtures::voiceFile(6, 2));
    // Cleaning drops the space and the exclamation mark, so "al ba!" becomes "alba" and finds
    // `alba.safetensors`. The file lands under the clean name too, which is why the plain "alba"
    // below needs no request.
    const auto voice = Downloader::ensureVoice("al ba!", PocketTtsLanguage::english, root());
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
    const std::size_t requests = server.requests().size();
    Downloader::ensureVoice("alba", PocketTtsLanguage::english, root());
    EXPECT_EQ(server.requests().size(), requests);

    try {
        // Cleaning leaves nothing of this name, so it is refused. The message quotes the name as
        // it was given, not the empty remainder.
        Downloader::ensureVoice("../..!", PocketTtsLanguage::english, root());
        ADD_FAILURE() << "no failure";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(), "Invalid voice name: ../..!");
    }
}

TEST_F(PocketTtsDownload, TheEncoderIsFetchedWhenMissing) {
    // The encoder sits at the top of the repository, outside any language folder, so it is
    // published without `kPack` and takes only the base folder to fetch.
    repo.add("mimi_encoderv2.mlmodelc/model.pt", "encoder");
    const fs::path encoder = Downloader::ensureMimiEncoder(dir());
    EXPECT_EQ(encoder, dir() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(read(encoder / "model.pt"), "encoder");
    const std::size_t requests = server.requests().size();
    EXPECT_EQ(Downloader::ensureMimiEncoder(dir()), encoder);
    EXPECT_EQ(server.requests().size(), requests);
}

}  // namespace
