/*
 * Runs ModelHub's downloads and loads against a hub server inside the test process, and checks the
 * files on disk, the progress reports, the log and the requests made. RepositoryDownload collects
 * progress, LoaderPattern adds a loader that returns a manifest's text in place of a model, and
 * FolderDownload covers fetching one folder of a repository. A test usually fills a HubRepository
 * or registers replies, makes the call and compares. Files written before the call play the part
 * of the cache, and a log capture has to exist before the lines it is to see.
 */
#include <nlohmann/json.hpp>

#include <set>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using nlohmann::json;
using testing::HubReply;
using testing::HubRequest;
using testing::LogCapture;
using testing::LoopbackHubServer;

// Names the folder on the hub and in the local cache alike, so tests build both paths from it.
const std::string kVadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class RepositoryDownload : public testing::HubTest {
protected:
    // Keeps growing from call to call, so a test that counts the reports of a second call has to
    // clear it first.
    std::vector<DownloadProgress> progress;
    // The handler points at the fixture and must not be called once the test has ended.
    ModelHub::ProgressHandler recorder() {
        return [this](const DownloadProgress& p) { progress.push_back(p); };
    }
    // Passed to the calls as the parent of the repository folders: the files of Repo::vad, for
    // example, end up in models()/"silero-vad".
    fs::path models() const { return dir() / "Models"; }
};

TEST_F(RepositoryDownload, SubFolderRepositoriesLandWithoutTheirPrefix) {
    testing::HubRepository repo(server, "Kestrelhaven/parakeet-realtime-eou-120m-coreml");
    for (const char* bundle : {"streaming_encoder", "decoder", "joint_decision"}) {
        repo.add(std::string("160ms/") + bundle + ".mlmodelc/manifest.json", "{}");
    }
    repo.add("160ms/streaming_encoder.mlmodelc/weights/weight.bin", content(400));
    // A sibling variant of the same model. It must be neither downloaded nor even listed, which
    // the request count below checks.
    repo.add("320ms/decoder.mlmodelc/manifest.json", "{}");
    // Lies at the root of the repository, outside "160ms/", and is still expected beside the
    // bundles.
    repo.add("vocab.json", "{\"0\":\"a\"}");
    repo.add("README.md", "readme");

    ModelHub::download(Repo::parakeetEou160, models(), std::nullopt, {}, recorder());
    // The "160ms" here belongs to the local folder name. The hub's own "160ms/" prefix is cut off,
    // otherwise the bundles would lie in 160ms/160ms.
    const fs::path f = models() / "parakeet-eou-streaming" / "160ms";
    EXPECT_EQ(read(f / "streaming_encoder.mlmodelc" / "weights" / "weight.bin"), content(400));
    EXPECT_EQ(read(f / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_FALSE(fs::exists(f / "README.md"));
    EXPECT_FALSE(fs::exists(f / "320ms"));
    EXPECT_EQ(
        server.count("/api/models/Kestrelhaven/parakeet-realtime-eou-120m-coreml/tree/main/320ms"),
        0u);

    // Guards front() and back(), which must not be called on an empty vector.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    // Five files: three manifests, one weight file and vocab.json. A finished download stands at
    // 0.5 because the upper half of the range belongs to compiling, which loadModels() reports.
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(5, 5)}));
    for (const auto& p : progress) {
        EXPECT_LE(p.fractionCompleted, 0.5);
    }
}

TEST_F(RepositoryDownload, RootFilesComeByTheirExtensionOrTheirBundle) {
    testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
    repo.add(kVadBundle + "/manifest.json", "{}");
    repo.add(kVadBundle + "/model.pt", content(100));
    repo.add("config.json", "{}");
    repo.add("vocab.txt", "a b");
    repo.add("README.md", "readme");
    // Left out at the root for its extension, while model.pt comes because it lies in the required
    // bundle.
    repo.add("stray.bin", content(10));
    // A .json file, but in a folder that is not a required bundle: the rule on extensions holds
    // for the root alone.
    repo.add("extras/other.json", "{}");

    LogCapture log;
    ModelHub::download(Repo::vad, models(), std::nullopt, {});
    const fs::path f = models() / "silero-vad";
    EXPECT_TRUE(fs::exists(f / kVadBundle / "model.pt"));
    EXPECT_TRUE(fs::exists(f / "config.json"));
    EXPECT_TRUE(fs::exists(f / "vocab.txt"));
    EXPECT_FALSE(fs::exists(f / "README.md"));
    EXPECT_FALSE(fs::exists(f / "stray.bin"));
    EXPECT_FALSE(fs::exists(f / "extras"));
    // Two files of the bundle plus config.json and vocab.txt.
    EXPECT_TRUE(log.contains("Found 4 files to download"));
    EXPECT_TRUE(log.contains("Downloaded all required models for silero-vad"));
}

TEST_F(RepositoryDownload, ARequiredNameMissingAfterTheTransfersIsReported) {
    testing::HubRepository repo(server, "Kestrelhaven/parakeet-tdt-0.6b-v2-coreml");
    repo.add("Encoder.mlmodelc/manifest.json", "{}");
    repo.add("Decoder.mlmodelc/manifest.json", "{}");
    LogCapture log;
    try {
        // The two bundles on the hub are found and transferred, so the error comes from the check
        // afterwards. It carries the name of the absent bundle in path().
        ModelHub::download(Repo::parakeetV2, models(), std::nullopt, {});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_EQ(e.path(), "JointDecision.mlmodelc");
    }
    EXPECT_TRUE(log.contains("Found 2 files to download"));
}

TEST_F(RepositoryDownload, CountsFilesWhenSizesAreUnknown) {
    testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
    for (int i = 0; i < 25; ++i) {
        // The padding keeps names in numeric order when they are sorted as text: w02 comes before
        // w10.
        repo.add(kVadBundle + "/w" + (i < 10 ? "0" : "") + std::to_string(i) + ".bin", content(20),
                 false);
    }
    // Already present files are neither logged nor reported.
    write(models() / "silero-vad" / kVadBundle / "w00.bin", "kept");
    LogCapture log;
    ModelHub::download(Repo::vad, models(), std::nullopt, {}, recorder());
    // A line is due at every tenth file and at the last one, so 25 files give 10, 20 and 25. The
    // file already present counts towards these numbers.
    EXPECT_EQ(log.countContaining("Downloaded 10/25 files"), 1u);
    EXPECT_EQ(log.countContaining("Downloaded 20/25 files"), 1u);
    EXPECT_EQ(log.countContaining("Downloaded 25/25 files"), 1u);
    EXPECT_EQ(log.countContaining("/25 files"), 3u);
    EXPECT_EQ(read(models() / "silero-vad" / kVadBundle / "w00.bin"), "kept");
    // Listing, then one report per transferred file from the file counts (no byte relay).
    ASSERT_EQ(progress.size(), 25u);
    // w00.bin was there already, so the first transfer completes file 2 of 25: 2 / 25 * 0.5 =
    // 0.04. With the listing report and 24 transfers that makes 25 entries.
    EXPECT_EQ(progress[1], (DownloadProgress{2.0 / 25 * 0.5, DownloadPhase::downloading(2, 25)}));
}

TEST_F(RepositoryDownload, AFolderThatCannotBeMadeIsTheLibrarysFileError) {
    write(models() / "silero-vad", "a file where the repository's folder belongs");
    write(dir() / "Blocked", "a file where the models folder belongs");
    // Each blocked path goes with the call that runs into it: download() at the repository's
    // folder, loadModels() one level higher at the models folder. The loader passed there is an
    // empty function, so the failure has to come before any loading.
    const std::pair<fs::path, std::function<void()>> cases[] = {
        {models() / "silero-vad",
         [&] { ModelHub::download(Repo::vad, models(), std::nullopt, {}); }},
        {dir() / "Blocked",
         [&] {
             ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, dir() / "Blocked", {});
         }},
    };
    for (const auto& [blocked, call] : cases) {
        try {
            call();
            ADD_FAILURE() << blocked;
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), FileError::Kind::writeFailed);
            // The error names the very path that is occupied, not a folder further down that could
            // not be made as a result.
            EXPECT_EQ(e.path(), blocked);
        }
    }
}

TEST_F(RepositoryDownload, OfflineDownloadIsRefusedAtOnce) {
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::download(Repo::vad, models(), std::nullopt, {});
        FAIL();
    } catch (const DownloadError& e) {
        // The detail names the refused operation and the repository's local folder name.
        EXPECT_EQ(e.detail(), "download(silero-vad)");
    }
    // The refusal comes before any folder is made, so no empty cache is left behind.
    EXPECT_FALSE(fs::exists(models()));
}

class LoaderPattern : public RepositoryDownload {
protected:
    // Counts loader calls, which tells a single load from a load with one retry.
    int loads = 0;
    // A loader of our own: the model is its manifest's text.
    std::function<std::string(const fs::path&)> loader() {
        // Returning the manifest's text lets a test see which copy was loaded: "cached" from the
        // disk or "fresh" from the hub.
        return [this](const fs::path& p) {
            ++loads;
            return read(p / "manifest.json");
        };
    }
    fs::path vadFolder() const { return models() / "silero-vad"; }
    // A manifest alone makes the bundle complete for validation, and the text loader reads nothing
    // else.
    void cacheVad() { write(vadFolder() / kVadBundle / "manifest.json", "cached"); }
};

TEST_F(LoaderPattern, ACompleteCacheLoadsOffline) {
    cacheVad();
    ModelHub::setOfflineMode(true);
    const auto loaded = ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, models(),
                                                          loader(), std::nullopt, recorder());
    EXPECT_EQ(loaded.at(kVadBundle), "cached");
    // With nothing to fetch, the download half is reported as done at once, 0 of 0 files at 0.5.
    // One report per model follows, then a closing one at 1.0 that names no model.
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                       {0.5, DownloadPhase::compiling(kVadBundle)},
                                                       {1.0, DownloadPhase::compiling("")}}));
    EXPECT_TRUE(server.requests().empty());

    progress.clear();
    EXPECT_TRUE(ModelHub::loadModels<std::string>(Repo::vad, {}, models(), loader(), std::nullopt,
                                                  recorder())
                    .empty());
    // Without requested models the report per model drops out, which leaves two of the three
    // above.
    EXPECT_EQ(progress.size(), 2u);
}

TEST_F(LoaderPattern, OfflineWithMissingModelsKeepsTheCache) {
    // Makes the repository's folder exist without the required bundle, and gives a wrong deletion
    // something to destroy.
    write(vadFolder() / "notes.txt", "keep me");
    ModelHub::setOfflineMode(true);
    LogCapture log;
    try {
        ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, models(), loader());
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(e.missing(), std::vector<std::string>{kVadBundle});
    }
    EXPECT_TRUE(log.contains("Offline mode: required models missing at " + vadFolder().string() +
                             ": [\"" + kVadBundle + "\"]"));
    EXPECT_TRUE(log.contains("Offline mode: load failed and re-download blocked. "));
    // Offline, a deleted cache could not be fetched again, so the failed load must leave the
    // folder alone.
    EXPECT_TRUE(fs::exists(vadFolder() / "notes.txt"));
}

TEST_F(LoaderPattern, AnIncompleteDownloadIsDeletedAndDownloadedAgain) {
    testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
    repo.add(kVadBundle + "/model.pt", "weights");
    repo.add(kVadBundle + "/manifest.json", "fresh");
    // A real download and not a plain write, because it also records the files. Without that
    // record the repair would have no right to delete them.
    ModelHub::downloadModels(Repo::vad, {kVadBundle}, models());
    // A transfer cut off before the bundle's marker: the bundle is there, and it is ours.
    fs::remove(vadFolder() / kVadBundle / "manifest.json");
    write(vadFolder() / "notes.txt", "keep me");
    LogCapture log;
    // The bundle folder still exists with model.pt in it, so looking for its name is not enough to
    // notice the gap. Validation fails on the absent manifest, which leads to deletion, a second
    // download and a second load.
    const auto loaded =
        ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, models(), loader());
    EXPECT_EQ(loaded.at(kVadBundle), "fresh");
    EXPECT_TRUE(log.contains("First load failed: Missing manifest.json in model: " + kVadBundle));
    EXPECT_TRUE(log.contains("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(log.contains("Compiled model " + kVadBundle + " in "));
    // Never recorded as a download, so the repair goes around it.
    EXPECT_EQ(read(vadFolder() / "notes.txt"), "keep me");
}

TEST_F(LoaderPattern, ASecondFailureIsPassedOnAndCancellationKeepsTheCache) {
    testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
    repo.add(kVadBundle + "/manifest.json", "fresh");
    ModelHub::downloadModels(Repo::vad, {kVadBundle}, models());
    const std::function<std::string(const fs::path&)> broken =
        [this](const fs::path&) -> std::string {
        ++loads;
        throw std::runtime_error("engine says no");
    };
    EXPECT_THROW(ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, models(), broken),
                 std::runtime_error);
    // One load, one repair, one more load. The second failure reaches the caller unchanged, and
    // there is no third try.
    EXPECT_EQ(loads, 2);

    // The cancellation sits one level down, inside a DomainError that looks like an ordinary load
    // failure. It has to be found through the underlying error.
    const std::function<std::string(const fs::path&)> cancelled =
        [](const fs::path&) -> std::string {
        auto inner = std::make_shared<UrlError>(UrlErrorCode::cancelled, "cancelled");
        throw DomainError("Load", 1, "wrapped", inner);
    };
    LogCapture log;
    // The outer error is passed on as it was thrown; the inner cancellation merely decides that
    // the cache stays.
    EXPECT_THROW(ModelHub::loadModels<std::string>(Repo::vad, {kVadBundle}, models(), cancelled),
                 DomainError);
    EXPECT_TRUE(log.contains("Load cancelled; preserving model cache. wrapped"));
    EXPECT_TRUE(fs::exists(vadFolder() / kVadBundle / "manifest.json"));
}

// A set the user placed is theirs, however broken: the load says what is wrong with it and
// touches nothing. Only files the hub delivered are deleted and fetched again, and never a file
// beside them or one the user replaced since.
TEST_F(LoaderPattern, OnlyFilesItDownloadedAreDeletedAfterAFailedLoad) {
    // A real small model, because the cases below go through the loadModels() overload that opens
    // models itself and not through the text loader.
    const fs::path source = dir() / "source" / "Adder.mlmodelc";
    testing::writeAdderModel(source);
    const std::string model = read(source / "model.pt");
    const std::string manifest = read(source / "manifest.json");
    json oneInput = json::parse(manifest);
    // Removes the second of two inputs. The manifest remains readable JSON but declares one input
    // where the model takes two, so the fault shows on loading and not on validation.
    oneInput["inputs"].erase(1);
    const std::string wrongManifest = oneInput.dump();
    const fs::path bundle = vadFolder() / kVadBundle;

    // The origin decides whether there is a record that permits deletion; the hub's state decides
    // whether a second download can succeed.
    enum class Origin { byHand, downloaded };
    enum class Hub { good, down };
    struct Case {
        const char* name;
        Origin origin;
        std::string servedManifest;  // what the hub gives first, for a downloaded set
        std::function<void()> damage;
        Hub afterwards;
        std::string cause;  // empty: loads after a second download
    };
    const std::string mismatch = "The manifest of " + bundle.string() + " declares 1 inputs";
    const std::string noMarker = "Missing manifest.json in model: " + kVadBundle;
    // The three hand-placed sets keep their fault and report it. Of the downloaded ones, the wrong
    // manifest is repaired, since nobody touched it after delivery; the shortened model.pt differs
    // from its record and stays. With the hub down, the cause expected is that of the first load,
    // not the failed fetch.
    const std::vector<Case> cases = {
        {"hand-placed, manifest disagrees with the model", Origin::byHand, "",
         [&] { write(bundle / "manifest.json", wrongManifest); }, Hub::good, mismatch},
        {"hand-placed, model.pt cut short", Origin::byHand, "",
         [&] { write(bundle / "model.pt", model.substr(0, model.size() / 2)); }, Hub::good,
         bundle.string()},
        {"hand-placed, manifest.json missing", Origin::byHand, "",
         [&] { fs::remove(bundle / "manifest.json"); }, Hub::good, noMarker},
        {"downloaded, the hub's manifest was wrong", Origin::downloaded, wrongManifest, [] {},
         Hub::good, ""},
        {"downloaded, model.pt replaced by the user", Origin::downloaded, manifest,
         [&] { write(bundle / "model.pt", model.substr(0, model.size() / 2)); }, Hub::good,
         bundle.string()},
        {"downloaded, the hub gone when fetching again", Origin::downloaded, wrongManifest, [] {},
         Hub::down, mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share the server but not the cache: a record left by one would change what the
        // next may delete.
        fs::remove_all(models());
        testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
        repo.add(kVadBundle + "/model.pt", model);
        repo.add(kVadBundle + "/manifest.json",
                 c.servedManifest.empty() ? manifest : c.servedManifest);
        if (c.origin == Origin::byHand) {
            write(bundle / "model.pt", model);
            write(bundle / "manifest.json", manifest);
        } else {
            ModelHub::downloadModels(Repo::vad, {kVadBundle}, models());
        }
        // Runs after the download, so the record describes the delivered file and a file changed
        // here no longer matches it.
        c.damage();
        write(vadFolder() / "notes.txt", "keep me");
        // Taken after the damage: the later comparison demands that the damaged state itself is
        // preserved, not that it is mended.
        const std::string before = read(bundle / "model.pt") + read(bundle / "manifest.json");
        // From here on the hub offers the correct manifest, so a second download would cure the
        // set served with the wrong one.
        repo.add(kVadBundle + "/manifest.json", manifest);
        if (c.afterwards == Hub::down) {
            // The listing fails, so fetching again breaks off before a file is transferred.
            server.on(treePath("Kestrelhaven/silero-vad-coreml"), [](const HubRequest&) {
                return HubReply{500, {}, "", {}, {}};
            });
        }
        // Counted after the setup, so that a growth shows requests made by the load itself.
        const std::size_t requests = server.requests().size();

        try {
            const auto loaded =
                ModelHub::loadModels(Repo::vad, {kVadBundle}, models(), MLComputeUnits::cpuOnly);
            EXPECT_TRUE(c.cause.empty()) << "loaded";
            EXPECT_TRUE(loaded.at(kVadBundle));
            // The good manifest on disk shows that the file was replaced and not just read past.
            EXPECT_EQ(read(bundle / "manifest.json"), manifest);
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.cause.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
        // Bundles that could have been repaired but must not be are compared byte for byte. With
        // the hub down, the error's text and notes.txt are what is checked.
        if (!c.cause.empty() && c.afterwards == Hub::good)
            EXPECT_EQ(read(bundle / "model.pt") + read(bundle / "manifest.json"), before);
        if (c.origin == Origin::byHand)
            EXPECT_EQ(server.requests().size(), requests) << "asked the hub";
        EXPECT_EQ(read(vadFolder() / "notes.txt"), "keep me");
    }
}

// A set made by hand that lacks one model, and a hub that will not list the set: the answer
// names the missing model and where it is missing, with the hub's answer as the reason it could
// not be fetched.
TEST_F(LoaderPattern, AHandMadeSetMissingAFileNamesItWhenTheHubRefuses) {
    const fs::path set = models() / "parakeet-tdt-0.6b-v2";
    for (const char* bundle : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc"})
        write(set / bundle / "manifest.json", "by hand");
    const std::string missing = "Failed to download JointDecision.mlmodelc: it is missing from " +
                                set.string() + " and the model hub ";
    const std::pair<int, std::string> cases[] = {
        {404, missing + "has no such model set (HTTP 404)"},
        {500, missing + "answered HTTP 500"},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        // The server keeps the handler beyond this round of the loop, so the status is copied into
        // it. No routes are registered here, and every request therefore lands in this fallback.
        server.otherwise([status = status](const HubRequest&) {
            return LoopbackHubServer::json(R"({"error": "Repository not found"})", status);
        });
        try {
            // Asks for the encoder alone, which is there, yet the error names
            // JointDecision.mlmodelc: the whole set has to be complete, not just the names passed
            // in.
            ModelHub::loadModels<std::string>(Repo::parakeetV2, {"Encoder.mlmodelc"}, models(),
                                              loader());
            ADD_FAILURE() << "loaded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
            EXPECT_EQ(e.path(), "JointDecision.mlmodelc");
        }
        // Neither refusal may cost the user a file that was placed by hand.
        EXPECT_EQ(read(set / "Encoder.mlmodelc" / "manifest.json"), "by hand");
    }
}

TEST(CancellationErrors, FollowUnderlyingErrorsWithoutLooping) {
    auto is = [](auto e) { return ModelHub::isCancellationError(std::make_exception_ptr(e)); };
    EXPECT_TRUE(is(CancellationError()));
    EXPECT_TRUE(is(UrlError(UrlErrorCode::cancelled, "c")));
    // A cancellation can be recognised by domain and code alone, without the type UrlError, as
    // here and in the -999 case below.
    EXPECT_TRUE(is(DomainError("Murmeltide.FileError", 3072, "user cancelled")));
    // Transport errors carry the library's own domain and the platform's codes.
    EXPECT_EQ(UrlError(UrlErrorCode::cancelled, "c").domain(), "Murmeltide.URLError");
    EXPECT_TRUE(is(DomainError("Murmeltide.URLError", -999, "cancelled")));
    EXPECT_FALSE(is(UrlError(UrlErrorCode::timedOut, "t")));
    EXPECT_FALSE(is(std::runtime_error("x")));
    auto a = std::make_shared<DomainError>("A", 1, "a");
    auto b = std::make_shared<DomainError>("B", 2, "b", a);
    // Closes a ring: Top leads to a, a to b, and b back to a. A search that simply followed the
    // links would never end; it has to stop by itself and answer false, since no error in the ring
    // is a cancellation.
    a->setUnderlying(b);
    EXPECT_FALSE(is(DomainError("Top", 0, "top", a)));
}

TEST_F(LoaderPattern, LoadsRealCompiledModelsFromTheHub) {
    const fs::path source = dir() / "source" / "Adder.mlmodelc";
    testing::writeAdderModel(source);
    testing::HubRepository repo(server, "Kestrelhaven/silero-vad-coreml");
    // Serves the files of the written model under the required bundle's name. The iterator does
    // not descend, so the entries are expected to be plain files directly in the bundle.
    for (const auto& entry : fs::directory_iterator(source)) {
        repo.add(kVadBundle + "/" + entry.path().filename().string(), read(entry.path()));
    }
    const auto loaded =
        ModelHub::loadModels(Repo::vad, {kVadBundle}, models(), MLComputeUnits::cpuOnly);
    // Ends the test on a null model, before the next line dereferences it.
    ASSERT_TRUE(loaded.at(kVadBundle));
    // Inputs in the description show that the model was opened and not merely stored.
    EXPECT_FALSE(loaded.at(kVadBundle)->modelDescription().inputDescriptionsByName.empty());
}

class FolderDownload : public RepositoryDownload {};

TEST_F(FolderDownload, AnEmptyFolderReportsCompletion) {
    server.on(treePath("Kestrelhaven/kokoro-82m-coreml", "voices"),
              [](const HubRequest&) { return LoopbackHubServer::json("[]"); });
    LogCapture log;
    ModelHub::download(Repo::kokoro, "voices", dir(), recorder());
    // Zero files must not lead to a fraction of 0 / 0: the report goes from the listing straight
    // to 1.0.
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                       {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(log.contains("Found 0 files in voices"));
    EXPECT_TRUE(log.contains("Downloaded voices from kokoro"));
    // The single request is the listing.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(FolderDownload, KeepsWholePathsSkipsWhatTheCallerRefuses) {
    testing::HubRepository repo(server, "Kestrelhaven/kokoro-82m-coreml");
    for (int i = 0; i < 12; ++i)
        repo.add("voices/v" + std::to_string(i) + ".bin", content(10));
    repo.add("voices/skip/secret.bin", content(10));
    for (int i = 0; i < 12; ++i)
        write(dir() / "voices" / ("v" + std::to_string(i) + ".bin"), "x");
    LogCapture log;
    ModelHub::download(Repo::kokoro, "voices", dir(), recorder(),
                       [](const std::string& p) { return p == "voices/skip"; });
    EXPECT_EQ(progress.size(), 14u);  // listing, start, twelve after-file reports
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(12, 12)}));
    // All twelve were on disk beforehand. Files that are present advance the progress but write no
    // count to the log.
    EXPECT_EQ(log.countContaining("/12 voices files"), 0u);
    EXPECT_FALSE(fs::exists(dir() / "voices" / "skip"));
    EXPECT_EQ(server.count(treePath("Kestrelhaven/kokoro-82m-coreml", "voices/skip")), 0u);

    // With one file gone, a second call fetches it and so completes the folder.
    fs::remove(dir() / "voices" / "v3.bin");
    ModelHub::download(Repo::kokoro, "voices", dir());
    EXPECT_EQ(read(dir() / "voices" / "v3.bin"), content(10));
}

TEST_F(FolderDownload, FetchFileRetriesAndChecksContent) {
    const std::string path = "/Kestrelhaven/x/resolve/main/vocab.json";
    const Url url = *Url::parse(server.baseUrl() + path);
    // The only reply in the queue repeats, so all four attempts meet the same 503.
    server.queue(path, {HubReply{503, {}, "", {}, {}}});
    LogCapture log;
    try {
        ModelHub::fetchFile(url, "vocab.json", 4, 1.0);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
        EXPECT_EQ(e.detail(), "Rate limited while fetching vocab.json (HTTP 503)");
    }
    // Three lines for four attempts: the last failure is thrown and not announced as a retry.
    EXPECT_EQ(log.countContaining("Download attempt "), 3u);
    EXPECT_EQ(server.count(path), 4u);

    // The first reply has status 200 and a body that parses as JSON, but it is declared as HTML.
    // It is refused for that, and the next attempt takes the second reply.
    server.queue(path, {HubReply{200, {{"Content-Type", "text/html"}}, "{}", {}, {}},
                        HubReply{200, {}, "{\"1\":\"b\"}", {}, {}}});
    EXPECT_EQ(ModelHub::fetchFile(url, "vocab.json", 4, 1.0), "{\"1\":\"b\"}");

    server.queue(path, {HubReply{404, {}, "gone", {}, {}}});
    // Unlike fetchFile(), this call hands an HTTP error back as an ordinary answer with status and
    // body, and the caller has to look at the status.
    const auto answer = ModelHub::fetchWithAuth(url);
    EXPECT_EQ(answer.response.statusCode, 404);
    EXPECT_EQ(answer.body, "gone");

    ModelHub::setOfflineMode(true);
    try {
        ModelHub::fetchWithAuth(url);
        FAIL();
    } catch (const DownloadError& e) {
        // Offline the same call does throw, and the detail carries the full address that was asked
        // for.
        EXPECT_EQ(e.detail(), "fetchWithAuth(" + url.absoluteString + ")");
    }
}

}  // namespace
}  // namespace murmeltide
