/*
 * Checks text normalisation in three settings: with no native library, with one offering only the
 * basic functions, and with a full one that adds sentence and rule functions. The fixture wraps
 * its input in a tag, so the result shows which native function ran and what text reached it. A
 * normaliser looks for the library when it is constructed, so each library scenario loads the
 * fixture first and then creates the object under test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "murmeltide/common/TextNormalizer.hpp"

using murmeltide::ASRPerformanceMetrics;
using murmeltide::ASRResult;
using murmeltide::TextNormalizer;

namespace {

// The native library is loaded process-wide, so each scenario runs in a child process of its
// own; the child exits 0 when every check held and reports the first that did not.
int failures = 0;
// Counts failures where the child's exit code can reflect them, and carries on so that one run
// lists every broken check.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        ++failures;
    }
}
// The macro turns the condition into text, so the message shows the failed expression itself.
#define CHECK(cond) check((cond), #cond)

void* loadFixture(const char* path) {
    // Global visibility puts the fixture's functions where a process-wide symbol lookup can find
    // them. The handle is never closed, so the library stays loaded until the child exits.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return handle;
}

int freedCount() {
    auto fn = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "nemo_fixture_freed"));
    // The -1 tells a missing counter apart from a count of zero.
    return fn ? fn() : -1;
}

}  // namespace

// Depends on no fixture being loaded in this process. Double spaces survive even around "dash", so
// the spacing clean-up is not applied without a library.
TEST(TextNormalizer, WithoutNativeLibraryEverythingPassesThrough) {
    TextNormalizer& n = TextNormalizer::shared();
    EXPECT_FALSE(n.isNativeAvailable());
    EXPECT_EQ(n.normalize("twenty five percent"), "twenty five percent");
    EXPECT_EQ(n.normalizeSentence("  a  dash   b "), "  a  dash   b ");
    EXPECT_EQ(n.normalizeSentence("  a  dash   b ", 4), "  a  dash   b ");
    EXPECT_EQ(n.ruleCount(), 0);
    EXPECT_FALSE(n.removeRule("x"));
    n.addRule("x", "y");
    n.clearRules();
    EXPECT_FALSE(n.version().has_value());

    ASRResult r;
    r.text = "unchanged";
    r.performanceMetrics = ASRPerformanceMetrics{};
    EXPECT_TRUE(n.normalize(r).performanceMetrics.has_value());
}

// Runs of spaces shrink only when a trigger word is present, matched without regard to case and as
// a whole word: "Dash" triggers it, "dashes" does not.
TEST(TextNormalizer, PrePass) {
    EXPECT_EQ(TextNormalizer::prePass("one  two  Dash  three"), "one two Dash three");
    EXPECT_EQ(TextNormalizer::prePass("  five percent "), "five percent");
    EXPECT_EQ(TextNormalizer::prePass("one  two  three"), "one  two  three");
    EXPECT_EQ(TextNormalizer::prePass("dashes  only"), "dashes  only");
}

int minimalLibraryScenario() {
    TextNormalizer before;
    CHECK(loadFixture(NEMO_FIXTURE_MINIMAL) != nullptr);
    TextNormalizer n;
    CHECK(!before.isNativeAvailable());  // resolved once, at construction
    CHECK(n.isNativeAvailable());
    CHECK(n.version() == std::optional<std::string>("fixture-1.0"));
    CHECK(n.normalize("ten") == "N(ten)");
    CHECK(n.normalizeSentence("a  b  dash  c") == "N(a b dash c)");
    CHECK(n.normalizeSentence("a  b  c") == "N(a  b  c)");
    // This library has no function taking a span, so the 7 is dropped and the basic normaliser
    // runs.
    CHECK(n.normalizeSentence("a  b dash", 7) == "N(a b dash)");
    int freedBefore = freedCount();
    CHECK(n.normalize("null") == "null");
    // The fallback for a null result is the text after the clean-up, not the caller's original,
    // hence the single space.
    CHECK(n.normalizeSentence("null  dash") == "null dash");
    CHECK(freedCount() == freedBefore);  // nothing to free after a null result
    CHECK(n.ruleCount() == 0);
    CHECK(!n.removeRule("a"));
    return failures == 0 ? 0 : 1;
}

TEST(TextNormalizerDeathTest, MinimalLibrary) {
    // The scenario runs in the child that the macro starts, so the loaded library never reaches
    // the parent or the other tests.
    EXPECT_EXIT(std::exit(minimalLibraryScenario()), ::testing::ExitedWithCode(0), "");
}

int fullLibraryScenario() {
    CHECK(loadFixture(NEMO_FIXTURE_FULL) != nullptr);
    TextNormalizer n;
    CHECK(n.normalizeSentence("x  plus  y") == "S(x plus y)");
    // The fixture writes the span into its tag, so M3 proves that the number arrived as well as
    // the function chosen.
    CHECK(n.normalizeSentence("x  plus  y", 3) == "M3(x plus y)");
    CHECK(n.normalizeSentence("null", 3) == "null");
    n.addRule("gee pee tee", "GPT");
    n.addRule("ell ell em", "LLM");
    CHECK(n.ruleCount() == 2);
    CHECK(n.removeRule("gee pee tee"));
    // The second removal finds nothing, and the native count of zero must become false.
    CHECK(!n.removeRule("gee pee tee"));
    n.clearRules();
    CHECK(n.ruleCount() == 0);

    ASRResult r;
    r.text = "one percent";
    r.confidence = 0.9f;
    r.performanceMetrics = ASRPerformanceMetrics{};
    r.tokenTimings = std::vector<murmeltide::TokenTiming>{{"▁one", 5, 0.0, 0.1, 0.9f}};
    ASRResult out = n.normalize(r);
    CHECK(out.text == "S(one percent)");
    // A rewritten result drops its metrics but keeps its token timings, which still spell the
    // recognised words. In the pass-through test above the metrics remain.
    CHECK(!out.performanceMetrics.has_value());
    CHECK(out.tokenTimings == r.tokenTimings);
    CHECK(out.confidence == 0.9f);
    return failures == 0 ? 0 : 1;
}

TEST(TextNormalizerDeathTest, FullLibrary) {
    EXPECT_EXIT(std::exit(fullLibraryScenario()), ::testing::ExitedWithCode(0), "");
}
