// The punctuation commit layer: its commits as one table of cases, and its pause with real short
// timeouts (waited for by condition, never by a fixed sleep that must be long enough).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "murmeltide/PunctuationCommitLayer.hpp"

using namespace murmeltide;
using namespace std::chrono_literals;

namespace {

using Kind = CommitReason::Kind;

// Collects the updates a layer reports; waits for a number of them.
struct Updates {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CommitLayerUpdate> seen;

    PunctuationCommitLayer::UpdateCallback callback() {
        return [this](const CommitLayerUpdate& u) {
            std::lock_guard lock(mutex);
            seen.push_back(u);
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    CommitLayerUpdate at(std::size_t i) {
        std::lock_guard lock(mutex);
        return seen.at(i);
    }
};

TEST(PunctuationCommitLayer, CommitsAtTheLastMark) {
    struct Case {
        std::set<std::string> marks;
        std::vector<std::string> calls;  // "!" forces a commit, "#" ends the utterance
        std::string committed, ghost, total;
        std::optional<CommitReason> reason;
    };
    const std::set<std::string> dot{"."};
    const std::vector<Case> cases = {
        {dot,
         {"Hello world."},
         "Hello world. ",
         "",
         "Hello world. ",
         CommitReason::punctuation(".")},
        {dot,
         {"One. Two. Thr"},
         "One. Two. ",
         "Thr",
         "One. Two. Thr",
         CommitReason::punctuation(".")},
        {dot, {"Hi.  There"}, "Hi.  ", "There", "Hi.  There", CommitReason::punctuation(".")},
        {dot, {"Hi.\n\tThere"}, "Hi.\n\t", "There", "Hi.\n\tThere", CommitReason::punctuation(".")},
        {dot, {"3.5"}, "3. ", "5", "3. 5", CommitReason::punctuation(".")},
        {dot, {"no mark here"}, "", "no mark here", "no mark here", std::nullopt},
        {{}, {"Hello world."}, "", "Hello world.", "Hello world.", std::nullopt},
        {dot, {""}, "", "", "", std::nullopt},
        {{"?", "!"},
         {"Really? Yes! and"},
         "Really? Yes! ",
         "and",
         "Really? Yes! and",
         CommitReason::punctuation("!")},
        // A later hypothesis replaces the ghost text; commits only grow.
        {dot,
         {"Hello wor", "Hello world. And"},
         "Hello world. ",
         "And",
         "Hello world. And",
         CommitReason::punctuation(".")},
        // A manual commit joins with one blank; the next ghost text then follows directly.
        {dot, {"Hello", "!", "world"}, "Hello", "world", "Helloworld", std::nullopt},
        {dot,
         {"Hello", "!", "world", "#"},
         "Hello world",
         "",
         "Hello world",
         CommitReason::endOfUtterance()},
        {dot, {"End.", "!"}, "End. ", "", "End. ", CommitReason::manualCommit()},
        {dot, {"!"}, "", "", "", CommitReason::manualCommit()},
        // Marks are characters: a dot carrying a combining accent is no dot, and a composed and
        // a decomposed accented mark are one character.
        {dot, {"a.\u0301b"}, "", "a.\u0301b", "a.\u0301b", std::nullopt},
        {{"\u00e9"},
         {"caf"
          "e\u0301 noir"},
         "cafe\u0301 ",
         "noir",
         "cafe\u0301 noir",
         CommitReason::punctuation("\u00e9")},
        {{"\u3002"},
         {"\u4f60\u597d\u3002\u4e16\u754c"},
         "\u4f60\u597d\u3002 ",
         "\u4e16\u754c",
         "\u4f60\u597d\u3002 \u4e16\u754c",
         CommitReason::punctuation("\u3002")},
        // The search walks back past a character that shares the mark's first bytes (U+3001)
        // to a mark at the very start.
        {{"\u3002"},
         {"\u3002ab\u3001c"},
         "\u3002 ",
         "ab\u3001c",
         "\u3002 ab\u3001c",
         CommitReason::punctuation("\u3002")},
    };
    for (const Case& c : cases) {
        auto layer = PunctuationCommitLayer::create(3600.0, c.marks, true);
        Updates updates;
        layer->setUpdateCallback(updates.callback());
        CommitLayerUpdate last;
        for (const std::string& call : c.calls) {
            last = call == "!"   ? layer->forceCommit()
                   : call == "#" ? layer->handleEndOfUtterance()
                                 : layer->processText(call);
        }
        const std::string name = ::testing::PrintToString(c.calls);
        EXPECT_EQ(last.committedText, c.committed) << name;
        EXPECT_EQ(last.ghostText, c.ghost) << name;
        EXPECT_EQ(last.totalText, c.total) << name;
        EXPECT_EQ(last.lastCommitReason, c.reason) << name;
        // Every operation's update reached the callback before it returned.
        ASSERT_EQ(updates.size(), c.calls.size()) << name;
        EXPECT_EQ(updates.at(c.calls.size() - 1).totalText, c.total) << name;
    }
    EXPECT_EQ(CommitReason::punctuation("\u00e9"), CommitReason::punctuation("e\u0301"));
    EXPECT_NE(CommitReason::punctuation("."), CommitReason::punctuation("!"));
    EXPECT_NE(CommitReason::manualCommit(), CommitReason::endOfUtterance());
}

TEST(PunctuationCommitLayer, RefusesAPauseItCannotWait) {
    for (const double bad : {-1.0, -1e-9, std::nan(""), double(INFINITY), 1.9e10}) {
        EXPECT_THROW(PunctuationCommitLayer::create(bad, {"."}, true), std::invalid_argument)
            << bad;
    }
    for (const double fine : {0.0, 1e-9, 1.8e10}) {
        EXPECT_NO_THROW(PunctuationCommitLayer::create(fine, {"."}, true)) << fine;
    }
}

TEST(PunctuationCommitLayer, APauseCommitsTheLatestGhostText) {
    auto layer = PunctuationCommitLayer::create(0.05, {"."}, true);
    Updates updates;
    layer->setUpdateCallback(updates.callback());
    layer->processText("Hello.");
    EXPECT_FALSE(layer->pausePending());  // a mark arms nothing
    layer->processText("first");
    layer->processText("second");  // supersedes the first pause
    ASSERT_TRUE(updates.waitFor(4));
    const CommitLayerUpdate timed = updates.at(3);
    EXPECT_EQ(timed.committedText, "Hello. second");
    EXPECT_EQ(timed.ghostText, "");
    EXPECT_EQ(timed.totalText, "Hello. second");
    EXPECT_EQ(timed.lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_FALSE(layer->pausePending());

    // A pause over empty ghost text reports nothing.
    layer->processText("");
    std::this_thread::sleep_for(200ms);  // longer than the pause; nothing may arrive
    EXPECT_EQ(updates.size(), 5u);

    // A zero pause commits at once; a pause of 1 ns too.
    for (const double pause : {0.0, 1e-9}) {
        auto quick = PunctuationCommitLayer::create(pause, {}, true);
        Updates u;
        quick->setUpdateCallback(u.callback());
        quick->processText("now");
        ASSERT_TRUE(u.waitFor(2));
        EXPECT_EQ(u.at(1).committedText, "now");
    }
}

TEST(PunctuationCommitLayer, ResetAndSwitchedOffPausesNeverCommit) {
    auto layer = PunctuationCommitLayer::create(0.05, {"."}, true);
    Updates updates;
    layer->setUpdateCallback(updates.callback());
    layer->processText("pending");
    layer->reset();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates.at(1).totalText, "");
    EXPECT_FALSE(updates.at(1).lastCommitReason);
    EXPECT_FALSE(layer->pausePending());

    auto off = PunctuationCommitLayer::create(0.01, {"."}, false);
    Updates offUpdates;
    off->setUpdateCallback(offUpdates.callback());
    off->processText("stays ghost");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(offUpdates.size(), 1u);
    EXPECT_EQ(off->ghostText(), "stays ghost");
    EXPECT_EQ(off->forceCommit().committedText, "stays ghost");

    // Releasing a layer with a long pause pending does not wait it out.
    const auto start = std::chrono::steady_clock::now();
    {
        auto waiting = PunctuationCommitLayer::create(3600.0, {}, true);
        waiting->processText("never");
        EXPECT_TRUE(waiting->pausePending());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(PunctuationCommitLayer, ACallbackMayCallBackIn) {
    auto layer = PunctuationCommitLayer::create(0.01, {"."}, true);
    std::vector<std::string> totals;
    std::mutex mutex;
    std::condition_variable done;
    layer->setUpdateCallback([&](const CommitLayerUpdate& u) {
        {
            std::lock_guard lock(mutex);
            totals.push_back(u.totalText);
        }
        done.notify_all();
        // On the first sentence, commit what follows by hand from inside the callback.
        if (u.lastCommitReason == CommitReason::punctuation(".")) {
            (void)layer->committedText();
            layer->forceCommit();
        }
    });
    const CommitLayerUpdate first = layer->processText("Done. next");
    EXPECT_EQ(first.totalText, "Done. next");
    {
        std::lock_guard lock(mutex);
        // The inner call's update follows the outer one, both before the outer call returned.
        EXPECT_EQ(totals, (std::vector<std::string>{"Done. next", "Done. next"}));
    }
    EXPECT_EQ(layer->committedText(), "Done. next");

    // The pause's own commit can also call back in (once: its new text would pause again).
    bool calledBack = false;
    layer->setUpdateCallback([&](const CommitLayerUpdate& u) {
        if (u.lastCommitReason == CommitReason::debounceTimeout() && !calledBack) {
            calledBack = true;
            layer->processText("after the pause.");
            std::lock_guard lock(mutex);
            totals.push_back("timer");
            done.notify_all();
        }
    });
    layer->processText("tail");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 20s, [&] { return totals.back() == "timer"; }));
    lock.unlock();
    // A mark commits the text as it stands: nothing is put between it and what was committed.
    EXPECT_EQ(layer->committedText(), "Done. next tailafter the pause. ");
    EXPECT_FALSE(layer->pausePending());
}

TEST(PunctuationCommitLayer, ManyHypothesesLeaveOnePendingPause) {
    auto layer = PunctuationCommitLayer::create(3600.0, {".", "?"}, true);
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text = "word " + std::to_string(i);
        layer->processText(text);
    }
    EXPECT_TRUE(layer->pausePending());
    EXPECT_EQ(layer->ghostText(), text);
    layer->forceCommit();
    EXPECT_FALSE(layer->pausePending());
}

}  // namespace
