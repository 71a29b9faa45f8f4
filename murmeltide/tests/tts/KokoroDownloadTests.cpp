// The Kokoro downloads against the loopback hub: single files with their request counts and
// log lines, optional assets that fail softly, names that never reach the hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "KokoroFixtures.hpp"
#include "MandarinFixtures.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;

namespace {

// The last part of the name is also the folder the files land in: the checks below look under
// "kokoro-82m-coreml" inside models().
constexpr const char* kRepo = "Kestrelhaven/kokoro-82m-coreml";

class KokoroDownload : public HubTest {
protected:
    fs::path models() const { return dir() / "Models"; }
};

}  // namespace

TEST_F(KokoroDownload, AVoicePackIsFetchedOnceAndBadNamesNeverReachTheHub) {
    writeKokoroVariant(models(), "english");
    // The 50 shifts the pitch level of each row. A pack written without it holds 100 at the front
    // of row 0, so the 150 expected below can only come from this file.
    writeKokoroVoicePack(dir() / "sky.bin", 50.0f);
    serveFile(kRepo, "ANE/af_sky.bin", read(dir() / "sky.bin"));
    KokoroAneModelStore store(models(), {}, KokoroAneVariant::english);
    store.loadIfNeeded();

    LogCapture log;
    const auto pack = store.voicePack("af_sky");
    EXPECT_EQ(pack->styleVectors(1).first.front(), 150.0f);
    // A fresh load makes the store look the voice up again, and the file saved by the first call
    // has to answer. One request in total proves it.
    store.unloadAll();
    store.loadIfNeeded();
    store.voicePack("af_sky");  // on disk now
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE/af_sky.bin")), 1u);
    EXPECT_TRUE(log.contains("Downloading voice pack 'af_sky' (english) from HuggingFace..."));
    // A pack is 130560 floats of 4 bytes, 522240 bytes, and divided by 1024 that is the 510 KB in
    // the line.
    EXPECT_TRUE(log.contains("Downloaded voice pack 'af_sky' (510 KB)"));

    // Taken before the bad names, so the count at the end covers both halves: nothing for the
    // three names and exactly one request for "af_gone", which also shows that a 404 is not tried
    // again.
    const std::size_t before = server.requests().size();
    for (const char* name : {"", "../", "/.."})
        EXPECT_THROW(store.voicePack(name), KokoroAneError) << name;
    // A missing pack is the hub's answer, and nothing is left behind.
    try {
        store.voicePack("af_gone");
        ADD_FAILURE();
    } catch (const AssetDownloader::Error& e) {
        // The downloader's own error comes through with its status, whereas an unusable name is
        // refused as a KokoroAneError.
        EXPECT_EQ(e.statusCode(), 404);
    }
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_FALSE(fs::exists(models() / "kokoro-82m-coreml/ANE/af_gone.bin"));
}

TEST_F(KokoroDownload, MandarinTablesComeFromTheHubAndAMissingJiebaTableOnlyWarns) {
    writeKokoroVariant(models(), "mandarin");
    const fs::path assets = dir() / "assets";
    writePinyinDictionary(assets);
    writeJiebaTables(assets);
    writeG2pwAssets(dir() / "g2pw");
    // jieba_hmm_trans.bin is written to disk but not served, so the hub answers 404 for that one
    // table.
    for (const char* name :
         {"pinyin_single.bin", "pinyin_phrases.bin", "jieba_hmm_start.bin", "jieba_hmm_emit.bin"})
        serveFile(kRepo, std::string("ANE-zh/assets/") + name, read(assets / name));
    for (const char* name : {"vocab.txt", "POLYPHONIC_CHARS.txt"})
        serveFile(kRepo, std::string("ANE-zh/g2pw/") + name, read(dir() / "g2pw" / name));

    KokoroAneModelStore store(models(), {}, KokoroAneVariant::mandarin);
    // The front end needs a loaded store. Loading before the log capture starts also keeps the
    // stage models' lines out of it.
    store.loadIfNeeded();
    LogCapture log;
    const auto g2p = store.loadMandarinG2P();
    EXPECT_FALSE(g2p->phonemize("你好").empty());
    EXPECT_TRUE(
        log.contains("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (Unexpected response "
                     "(status 404) while downloading jieba HMM asset jieba_hmm_trans.bin); "
                     "HMM segmentation disabled."));
    // This table is served and still not asked for: once the transitions fail, the remaining table
    // is not fetched.
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE-zh/assets/jieba_hmm_emit.bin")), 0u);
    // Without the tables the front end still loads, and its summary line says so.
    EXPECT_TRUE(log.contains("Loaded Mandarin G2P (phrases="));
    EXPECT_TRUE(log.contains(", jieba=false, g2pw="));
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE-zh/assets/pinyin_single.bin")), 1u);
    EXPECT_TRUE(fs::exists(models() / "kokoro-82m-coreml/ANE-zh/g2pw/POLYPHONIC_CHARS.txt"));
    // Built once per load.
    EXPECT_EQ(store.loadMandarinG2P(), g2p);
}

TEST_F(KokoroDownload, OverlappingLoadsShareOneDownloadAndJapaneseLeavesTheEnglishG2PAlone) {
    HubRepository repository(server, kRepo);
    repository.addFolder(writeKokoroHubRepository(dir() / "hub"));
    // Points the shared cache at an empty folder. A G2P model left there by an earlier run would
    // otherwise hide a load that wrongly asks for it.
    const ScopedEnv cache("XDG_CACHE_HOME", (dir() / "cache").string());
    KokoroAneManager japanese({.variant = KokoroAneVariant::japanese, .directory = models()});
    // Both threads load through the same store. Whichever comes second has to wait for or reuse
    // the first load, which the single vocab.json request shows.
    std::thread other([&] { japanese.store()->loadIfNeeded(); });
    japanese.loadModels();
    other.join();
    EXPECT_TRUE(japanese.isReady());
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE-ja/vocab.json")), 1u);
    for (const auto& request : server.requests())
        EXPECT_EQ(request.path.find("G2PEncoder"), std::string::npos) << request.path;

    // A failing voice fails the call; the voices before it stay cached.
    EXPECT_THROW(japanese.loadModels({"jf_beta", "jf_gone"}), std::exception);
    // The voices are taken in order, so jf_beta is complete before jf_gone fails. Asking for it
    // again must not add a request.
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE-ja/voices/jf_beta.bin")), 1u);
    japanese.initialize({"jf_beta"});
    EXPECT_EQ(server.count(resolvePath(kRepo, "ANE-ja/voices/jf_beta.bin")), 1u);
}

// The stage models and the shared G2P model come through the repository download, which
// reports its progress to the caller's handler; a cached set reports nothing.
TEST_F(KokoroDownload, TheModelDownloadsReportTheirProgressToTheCaller) {
    HubRepository repository(server, kRepo);
    repository.addFolder(writeKokoroHubRepository(dir() / "hub"));
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared G2P" : "English stages");
        std::vector<double> fractions;
        const ModelHub::ProgressHandler onProgress = [&](const DownloadProgress& p) {
            fractions.push_back(p.fractionCompleted);
        };
        const auto ensure = [&] {
            if (shared)
                KokoroAneResourceDownloader::ensureSharedG2PAssets(models(), onProgress);
            else
                KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, models(),
                                                          onProgress);
        };
        ensure();
        ASSERT_FALSE(fractions.empty());
        // is_sorted accepts equal neighbours, so a repeated fraction passes and a step backwards
        // fails.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_GT(fractions.back(), 0.0);
        // Emptied so that what follows holds the second run's reports alone. With the set in the
        // cache the handler must not be called, not even with a final 1.0.
        fractions.clear();
        ensure();
        EXPECT_TRUE(fractions.empty()) << "found in the cache";
    }
}
