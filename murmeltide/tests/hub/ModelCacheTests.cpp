/*
 * Exercises the on-disk side of ModelHub in throwaway folders: validating a bundle, making
 * directories, clearing caches and keeping the record of downloaded files. A test builds a small
 * tree with touch() under a TempFolder, calls ModelHub, then looks at the disk and often at the
 * captured log lines. No hub server is started. Deletion hangs on recordDownloadedFile(), which
 * notes a file as it lies at that moment, so the order of touching, recording and removing decides
 * what a test proves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "LoopbackHubServer.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempFolder;

// An existing file is truncated and written anew, which is how a recorded file is made to differ
// from its entry. The temporary stream closes at the end of the statement, so the content is on
// disk before the caller goes on.
void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

// A file that cannot be opened yields an empty string, so a vanished record shows up as a failed
// comparison and not as an exception.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModelCache, ValidationNamesTheMissingPiece) {
    TempFolder tmp;
    const fs::path root = tmp.path();
    LogCapture log;
    // Folds both outcomes into one pair: code 0 for a valid bundle, otherwise the code and text of
    // the DomainError. Another exception type escapes and fails the test.
    auto codeOf = [](const fs::path& p, const std::string& name) -> std::pair<long, std::string> {
        try {
            ModelHub::validateCompiledModel(p, name);
            return {0, ""};
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "Murmeltide.FileError");
            return {e.code(), e.what()};
        }
    };
    EXPECT_EQ(codeOf(root / "Absent.mlmodelc", "Absent.mlmodelc"),
              (std::pair<long, std::string>{4, "Model file not found: Absent.mlmodelc"}));
    // The path exists now, so the answer moves from code 4 to code 259.
    touch(root / "File.mlmodelc");
    EXPECT_EQ(codeOf(root / "File.mlmodelc", "File.mlmodelc"),
              (std::pair<long, std::string>{259, "Model path is not a directory: File.mlmodelc"}));
    fs::create_directories(root / "Empty.mlmodelc");
    EXPECT_EQ(
        codeOf(root / "Empty.mlmodelc", "Empty.mlmodelc"),
        (std::pair<long, std::string>{259, "Missing manifest.json in model: Empty.mlmodelc"}));
    EXPECT_TRUE(log.contains("Missing manifest.json in Empty.mlmodelc"));
    // The manifest holds just "x", so passing shows that validation asks for the file's presence
    // and not for readable JSON.
    touch(root / "Whole.mlmodelc" / "manifest.json");
    EXPECT_EQ(codeOf(root / "Whole.mlmodelc", "Whole.mlmodelc").first, 0);
}

TEST(ModelCache, EnsureDirectoryReplacesABlockingFile) {
    TempFolder tmp;
    const fs::path a = fs::path(tmp.path()) / "a";
    touch(a / "b", "blocking");
    LogCapture log;
    // "a/b" is a file where a parent folder has to go, so the call must remove it and then make
    // both b and c.
    ModelHub::ensureDirectory(a / "b" / "c");
    EXPECT_TRUE(fs::is_directory(a / "b" / "c"));
    EXPECT_TRUE(log.contains("Removing file blocking directory creation: " + (a / "b").string()));

    // With the directory in place, a repeated call must not log again.
    const auto before = log.lines().size();
    ModelHub::ensureDirectory(a / "b" / "c");
    EXPECT_EQ(log.lines().size(), before);
}

TEST(ModelCache, RemovalAndClearing) {
    TempFolder tmp;
    // Both variables point into the temporary folder because clearAllCaches() below deletes under
    // them; without this the test would reach the caches of whoever runs it. They are declared
    // after tmp, so they are restored before the folder goes.
    ScopedEnv home("HOME", tmp.path());
    ScopedEnv data("XDG_DATA_HOME", tmp.path() + "/data");
    LogCapture log;

    ModelHub::removeCorruptedCache(fs::path(tmp.path()) / "absent");
    EXPECT_TRUE(log.lines().empty());
    // A folder none of whose files a download wrote loses nothing.
    const fs::path broken = fs::path(tmp.path()) / "broken";
    touch(broken / "x.bin");
    ModelHub::removeCorruptedCache(broken);
    EXPECT_TRUE(fs::exists(broken / "x.bin"));
    EXPECT_FALSE(log.contains("Successfully deleted corrupted cache at "));
    // Nothing but this entry differs between the removal that kept x.bin and the one that deletes
    // it.
    ModelHub::recordDownloadedFile(broken, "x.bin");
    ModelHub::removeCorruptedCache(broken);
    EXPECT_FALSE(fs::exists(broken / "x.bin"));
    EXPECT_TRUE(log.contains("Successfully deleted corrupted cache at "));

    const fs::path models = MLModelConfigurationUtils::defaultModelsDirectory();
    EXPECT_EQ(models, fs::path(tmp.path()) / "data" / "Murmeltide" / "Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3),
              models / "parakeet-tdt-0.6b-v3");
    touch(models / "silero-vad" / "a.json");
    touch(models / "kokoro" / "b.json");
    ModelHub::clearCache(Repo::vad, models);
    EXPECT_FALSE(fs::exists(models / "silero-vad"));
    EXPECT_TRUE(fs::exists(models / "kokoro"));
    ModelHub::clearCache(Repo::vad, models);  // already gone: silent

    touch(fs::path(tmp.path()) / ".cache" / "murmeltide" / "voice.bin");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(models));
    EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / ".cache" / "murmeltide"));
    ModelHub::clearAllCaches();
    // The second clearing finds nothing to delete and still logs, hence two lines.
    EXPECT_EQ(log.countContaining("All model caches cleared"), 2u);
}

// What a repair may delete is what the downloads wrote and nobody changed since.
TEST(ModelCache, TheRecordOfDownloadsDecidesWhatARepairDeletes) {
    TempFolder tmp;
    const fs::path folder = fs::path(tmp.path()) / "set";
    for (const char* name : {"A.mlmodelc/model.pt", "A.mlmodelc/manifest.json", "B.mlmodelc/x",
                             "vocab.json", "changed.json"}) {
        touch(folder / name);
        ModelHub::recordDownloadedFile(folder, name);
    }
    touch(folder / "notes.txt");
    touch(folder / "B.mlmodelc" / "mine.txt");
    // The size goes from 1 to 14 bytes, so the file differs from its entry even if the clock has
    // not moved between the two writes.
    touch(folder / "changed.json", "edited by hand");
    ModelHub::recordDownloadedFile(folder, "absent.bin");  // nothing there: nothing recorded
    EXPECT_EQ(ModelHub::downloadedFiles(folder, "A.mlmodelc"),
              (std::vector<std::string>{"A.mlmodelc/model.pt", "A.mlmodelc/manifest.json"}));

    EXPECT_EQ(ModelHub::removeDownloadedFiles(folder, "A.mlmodelc"), 2u);
    EXPECT_FALSE(fs::exists(folder / "A.mlmodelc"));  // emptied, so gone
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    // Three of the five entries are left: B.mlmodelc/x and vocab.json are deleted, changed.json is
    // kept because it was edited, so the count is 2.
    EXPECT_EQ(ModelHub::removeDownloadedFiles(folder), 2u);
    EXPECT_TRUE(fs::exists(folder / "B.mlmodelc" / "mine.txt"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "changed.json"));
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
    EXPECT_FALSE(fs::exists(folder / ModelHub::kDownloadRecord));  // nothing left to remember

    // A record naming a place outside its folder is not followed.
    const fs::path outside = fs::path(tmp.path()) / "outside.txt";
    touch(outside);
    // The forged entry must match the outside file in size and time, or a count of 0 could come
    // from a mismatch instead of from the path. The file clock may have an epoch of its own, hence
    // the conversion to system time.
    const auto modified =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(outside)).time_since_epoch())
            .count();
    touch(folder / ModelHub::kDownloadRecord,
          R"({"files": [{"path": "../outside.txt", "size": 1, "modified": )" +
              std::to_string(modified) + "}]}");
    EXPECT_EQ(ModelHub::removeDownloadedFiles(folder), 0u);
    EXPECT_TRUE(fs::exists(outside));
}

// The record is the folder's own regular file: a link in its place is neither read nor written
// through, and the next record replaces it.
TEST(ModelCache, ALinkInPlaceOfTheRecordIsNeverFollowed) {
    TempFolder tmp;
    const fs::path elsewhere = fs::path(tmp.path()) / "elsewhere";
    struct Case {
        const char* name;
        fs::path target;
    };
    const Case cases[] = {
        {"a record elsewhere", elsewhere / "record.json"},
        {"a dangling link", elsewhere / "absent.json"},
        {"a folder", elsewhere / "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link targets are rebuilt for each case, and the folder below is named after the
        // case, so no case sees what another left.
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere / "folder");
        const fs::path folder = fs::path(tmp.path()) / c.name;
        // The user's file, and a record elsewhere that lists it as it lies.
        touch(folder / "mine.bin", "the user's own");
        // Makes a genuine record that matches mine.bin before it is moved away. If the link were
        // followed, the removal below would delete the file.
        ModelHub::recordDownloadedFile(folder, "mine.bin");
        fs::rename(folder / ModelHub::kDownloadRecord, elsewhere / "record.json");
        const std::string listed = contents(elsewhere / "record.json");
        fs::create_symlink(c.target, folder / ModelHub::kDownloadRecord);

        EXPECT_TRUE(ModelHub::downloadedFiles(folder).empty());
        EXPECT_EQ(ModelHub::removeDownloadedFiles(folder), 0u);
        EXPECT_TRUE(fs::exists(folder / "mine.bin"));

        touch(folder / "got.bin");
        ModelHub::recordDownloadedFile(folder, "got.bin");
        // symlink_status() looks at the entry itself; is_regular_file() on the path alone would
        // follow a link and report its target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / ModelHub::kDownloadRecord)));
        // mine.bin is not in the new record, so the old list was not read through the link and
        // merged.
        EXPECT_EQ(ModelHub::downloadedFiles(folder), std::vector<std::string>{"got.bin"});
        EXPECT_EQ(contents(elsewhere / "record.json"), listed);
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(elsewhere / "absent.json"));
        EXPECT_TRUE(fs::is_empty(elsewhere / "folder"));
    }
}

TEST(ModelCache, PresenceIsExistenceAndMissingNamesAreSorted) {
    TempFolder tmp;
    const fs::path folder = tmp.path();
    touch(folder / "vocab.json", "");
    fs::create_directories(folder / "Encoder.mlmodelc");
    // The bundle folder has no manifest and still counts as present. The two absent names go in
    // with b first and come back with a first.
    EXPECT_EQ(ModelHub::missingModels(
                  folder, {"vocab.json", "Encoder.mlmodelc", "b.mlmodelc", "a.mlmodelc"}),
              (std::vector<std::string>{"a.mlmodelc", "b.mlmodelc"}));
}

}  // namespace
}  // namespace murmeltide
