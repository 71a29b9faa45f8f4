/*
 * Writes small lexicon files into a private directory and checks what LexiconAssetCache holds
 * after each load. Two things are followed through every scenario: the error text that
 * loadIfNeeded throws, and the pair of maps that remains afterwards. The outcome depends on what
 * an earlier load left behind, so the order of write and load calls inside a test matters. A
 * missing file or an empty "lower" keeps the old maps, a malformed file clears them, and a
 * non-empty case-sensitive map stops further reading.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"

using namespace murmeltide::tts;
namespace fs = std::filesystem;
using Lexicon = LexiconAssetCache::Lexicon;
using Tokens = std::vector<std::string>;

namespace {

// Holds every token of kLower but none of kCased, so a load returns kLower unchanged and strips
// "US" down to an empty token list.
const std::set<std::string> kAllowed{"h", "ə", "l", "ˈO", "w", "ɜ", "d"};

class LexiconCache : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests apart when several test processes run at once.
        dir_ = fs::temp_directory_path() /
               ("lexicon-cache-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before a load follows. Opening it also truncates what an earlier write left.
        std::ofstream(dir_ / LexiconAssetCache::kFileName, std::ios::binary) << text;
    }
    void write(const Lexicon& lower, const Lexicon& caseSensitive) const {
        write(LexiconAssetCache::encode(lower, caseSensitive));
    }
    // The description of the TTSError thrown by one load, or "" when it succeeds.
    std::string loadError(LexiconAssetCache& cache,
                          const std::set<std::string>& allowed = kAllowed) const {
        try {
            cache.loadIfNeeded(dir_, allowed);
        } catch (const TTSError& e) {
            EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

const Lexicon kLower{{"hello", {"h", "ə", "l", "ˈO"}}, {"world", {"w", "ɜ", "l", "d"}}};
const Lexicon kCased{{"US", {"j", "u", "ɛ", "s"}}};

TEST_F(LexiconCache, NewCacheIsEmptyAndMissingFileLeavesItUntilTheFileArrives) {
    LexiconAssetCache cache;
    EXPECT_EQ(cache.lexicons(), std::make_pair(Lexicon{}, Lexicon{}));
    EXPECT_FALSE(cache.isLoaded());

    // The failed load must not be remembered: the same cache object picks the file up once it
    // exists.
    EXPECT_EQ(loadError(cache),
              "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_FALSE(cache.isLoaded());

    write(kLower, kCased);
    EXPECT_EQ(loadError(cache), "");
    EXPECT_TRUE(cache.isLoaded());
    const auto [lower, cased] = cache.lexicons();
    EXPECT_EQ(lower, kLower);
    // Tokens outside the allowed set are dropped; the entry stays.
    EXPECT_EQ(cased, (Lexicon{{"US", {}}}));
}

TEST_F(LexiconCache, FilterKeepsOrderAndRepeatsAndKeepsEntriesWithNoAllowedToken) {
    // Besides the filter cases, the extra "version" key checks that unknown members are ignored.
    write(R"({"lower": {"abba": ["a", "x", "b", "b", "a"], "zz": ["z", "z"], "none": []},
              "caseSensitive": {"Abba": ["x", "a"]}, "version": 3})");
    struct Case {
        std::set<std::string> allowed;
        Lexicon lower;
        Lexicon cased;
    };
    // With {a, b} allowed, a x b b a becomes a b b a. An empty allowed set drops every token
    // rather than switching the filter off, and the load still succeeds.
    const std::vector<Case> cases{
        {{"a", "b"}, {{"abba", {"a", "b", "b", "a"}}, {"zz", {}}, {"none", {}}}, {{"Abba", {"a"}}}},
        {{}, {{"abba", {}}, {"zz", {}}, {"none", {}}}, {{"Abba", {}}}},
    };
    for (const Case& c : cases) {
        LexiconAssetCache cache;
        murmeltide::testing::LogCapture log;
        EXPECT_EQ(loadError(cache, c.allowed), "");
        EXPECT_EQ(cache.lexicons(), std::make_pair(c.lower, c.cased));
        // The count covers "lower" alone: three entries there, while the one in "caseSensitive" is
        // not added.
        EXPECT_TRUE(log.contains("LexiconAssetCache", "Loaded lexicon cache: 3 entries"));
    }
}

TEST_F(LexiconCache, EmptyLowerObjectFailsAndLeavesTheCacheAsItWas) {
    LexiconAssetCache cache;
    write(Lexicon{}, kCased);
    const std::string noEntries =
        "Processing failed: us_lexicon_cache.json had no entries within the allowed token set";
    EXPECT_EQ(loadError(cache), noEntries);
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_EQ(cache.lexicons(), std::make_pair(Lexicon{}, Lexicon{}));

    // A load with an empty case-sensitive map reads again next time; an empty "lower" then
    // keeps what the earlier load gave.
    write(kLower, Lexicon{});
    EXPECT_EQ(loadError(cache), "");
    write(Lexicon{}, kCased);
    EXPECT_EQ(loadError(cache), noEntries);
    EXPECT_TRUE(cache.isLoaded());
    // The rejected file's "US" entry is not taken over either; both maps change together or not at
    // all.
    EXPECT_EQ(cache.lexicons(), std::make_pair(kLower, Lexicon{}));
}

TEST_F(LexiconCache, MalformedFileEmptiesTheCache) {
    // The entry with an empty "lower" and a null token expects the load failure, not the "no
    // entries" message, so both maps are decoded before emptiness is judged.
    const std::vector<std::string> bad{
        R"({"lower": {"hello": ["h"]}})",
        R"({"caseSensitive": {}})",
        R"({"lower": {"hello": ["h", 3]}, "caseSensitive": {}})",
        R"({"lower": {"hello": 3}, "caseSensitive": {}})",
        R"({"lower": {"hello": "h"}, "caseSensitive": {}})",
        R"({"lower": [], "caseSensitive": {}})",
        R"({"lower": {}, "caseSensitive": {"US": [null]}})",
        R"([{"lower": {}}])",
        R"({"lower": {"hello": ["h"]}, )",
        "",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        LexiconAssetCache cache;
        // The case-sensitive map must be empty here. With an entry in it the second load would
        // return early and the bad text would not be read.
        write(kLower, Lexicon{});
        ASSERT_EQ(loadError(cache), "");
        write(text);
        EXPECT_TRUE(
            loadError(cache).starts_with("Processing failed: Failed to load lexicon cache: "));
        EXPECT_FALSE(cache.isLoaded());
        EXPECT_EQ(cache.lexicons(), std::make_pair(Lexicon{}, Lexicon{}));
    }
}

TEST_F(LexiconCache, UnreadablePathIsALoadFailureNotAMissingFile) {
    // A directory under the file's name makes the path exist while it cannot be read as a file.
    fs::create_directory(dir_ / LexiconAssetCache::kFileName);
    LexiconAssetCache cache;
    EXPECT_TRUE(loadError(cache).starts_with("Processing failed: Failed to load lexicon cache: "));
}

TEST_F(LexiconCache, LoadedCacheWithCaseSensitiveEntriesNeverReadsAgain) {
    LexiconAssetCache cache;
    write(kLower, Lexicon{{"US", {"ə"}}});
    ASSERT_EQ(loadError(cache), "");
    fs::remove(dir_ / LexiconAssetCache::kFileName);
    // Neither the other directory nor the empty token set has an effect, because a filled cache
    // returns before looking at its arguments.
    EXPECT_NO_THROW(cache.loadIfNeeded(dir_ / "elsewhere", {}));
    EXPECT_EQ(cache.lexicons(), std::make_pair(kLower, Lexicon{{"US", {"ə"}}}));
}

TEST_F(LexiconCache, LoadedCacheWithoutCaseSensitiveEntriesReadsEveryCall) {
    LexiconAssetCache cache;
    write(kLower, Lexicon{});
    ASSERT_EQ(loadError(cache), "");
    const Lexicon other{{"word", {"w", "ɜ", "d"}}};
    write(other, Lexicon{});
    ASSERT_EQ(loadError(cache), "");
    EXPECT_EQ(cache.lexicons().first, other);
    fs::remove(dir_ / LexiconAssetCache::kFileName);
    EXPECT_EQ(loadError(cache),
              "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    // A file that disappears is reported, yet the maps of the last good load stay.
    EXPECT_EQ(cache.lexicons().first, other);
}

TEST_F(LexiconCache, ConcurrentLoadsReadTheFileOnce) {
    // The "US" entry is what lets later callers skip the read; without it each of the eight would
    // load and log.
    write(kLower, Lexicon{{"US", {"ə"}}});
    LexiconAssetCache cache;
    murmeltide::testing::LogCapture log;
    {
        // Destroying the vector joins all threads at the closing brace, so the log is complete
        // when it is checked.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 8; ++i) {
            callers.emplace_back([&] { cache.loadIfNeeded(dir_, kAllowed); });
        }
    }
    EXPECT_EQ(log.messages("LexiconAssetCache"), Tokens{"Loaded lexicon cache: 2 entries"});
}

}  // namespace
