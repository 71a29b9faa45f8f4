#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace murmeltide {

// Why text was committed.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    // The mark for `punctuation`: one user-perceived character (grapheme cluster), UTF-8.
    std::string mark;

    static CommitReason punctuation(std::string mark);
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    // Marks compare as characters do: canonically equivalent forms are equal.
    bool operator==(const CommitReason& other) const;
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    // What to display: the committed text immediately followed by the ghost text.
    std::string totalText;
    // Set by every commit operation; none for a partial text without a mark and for reset.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

// Turns a streaming recogniser's ever-changing partial text into committed text, which only
// grows, and ghost text, the tail that may still change. Text is committed at the last
// punctuation mark of a partial text, at the end of an utterance, when asked, or after a pause
// without new partial text.
//
// One actor: operations run one at a time from any thread. Every update goes to the callback
// before the operation returns, in the order the updates were made, and without the layer's
// lock held: a callback may call into the layer, and its call's update follows once the
// callback returns. The pause is one cancellable wait per layer that holds the layer only
// weakly: releasing the layer never waits a pause out.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `debounceTimeout` in seconds must be finite, not negative and below 2^64 ns; anything
    // else throws std::invalid_argument. Marks are UTF-8 characters (grapheme clusters).
    static std::shared_ptr<PunctuationCommitLayer> create(double debounceTimeout,
                                                          std::set<std::string> punctuationMarks,
                                                          bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    double debounceTimeout() const noexcept;
    bool commitOnTimeout() const noexcept;
    std::string committedText() const;
    std::string ghostText() const;
    // Whether a pause is pending (armed and not yet run out, cancelled or superseded).
    bool pausePending() const;

    // The recogniser's whole uncommitted hypothesis: committed up to its last mark (with the
    // blanks after it, or one blank), else kept as ghost text and the pause armed.
    CommitLayerUpdate processText(const std::string& text);
    CommitLayerUpdate handleEndOfUtterance();
    CommitLayerUpdate forceCommit();
    // Clears both texts and reports the cleared state.
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    struct Impl;

private:
    explicit PunctuationCommitLayer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace murmeltide
