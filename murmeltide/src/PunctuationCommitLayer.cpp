#include "murmeltide/PunctuationCommitLayer.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace murmeltide {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string normalized(const std::string& text, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = composed ? icu::Normalizer2::getNFCInstance(status)
                                            : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    const icu::UnicodeString out =
        form->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text)), status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// The character boundaries of one UTF-8 text, through ICU's grapheme-cluster rules over the
// bytes themselves (no copy into UTF-16): offsets are byte offsets.
class Characters {
public:
    Characters() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator_.reset();
        }
    }
    ~Characters() { utext_close(text_); }
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;

    void setText(const std::string& text) {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(text_, text.data(), static_cast<int64_t>(text.size()), &status);
        if (iterator_ && U_SUCCESS(status)) {
            iterator_->setText(text_, status);
        }
        size_ = static_cast<std::int64_t>(text.size());
    }
    bool isBoundary(std::int64_t offset) {
        if (offset <= 0 || offset >= size_) {
            return true;
        }
        return !iterator_ || iterator_->isBoundary(static_cast<int32_t>(offset));
    }
    // The end of the character that starts at `offset`.
    std::int64_t next(std::int64_t offset) {
        if (!iterator_) {
            return offset + 1;
        }
        const int32_t end = iterator_->following(static_cast<int32_t>(offset));
        return end == icu::BreakIterator::DONE ? size_ : end;
    }
    // The start of the last character.
    std::int64_t lastStart() {
        if (!iterator_ || size_ == 0) {
            return std::max<std::int64_t>(size_ - 1, 0);
        }
        const int32_t start = iterator_->preceding(static_cast<int32_t>(size_));
        return start == icu::BreakIterator::DONE ? 0 : start;
    }

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
    UText* text_ = nullptr;
    std::int64_t size_ = 0;
};

// Where `form` last starts at or before `limit` (npos when nowhere): the form's first byte found
// by memrchr, the rest compared there. std::string::rfind compares at every position with a call
// of its own, which made a hypothesis of a few thousand bytes cost tens of microseconds a mark.
std::size_t lastOccurrence(const std::string& text, const std::string& form, std::size_t limit) {
    if (form.empty() || form.size() > text.size()) {
        return std::string::npos;
    }
    std::size_t end = std::min(limit, text.size() - form.size()) + 1;  // candidates [0, end)
    while (end > 0) {
        const void* hit = ::memrchr(text.data(), static_cast<unsigned char>(form[0]), end);
        if (hit == nullptr) {
            return std::string::npos;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (text.compare(at, form.size(), form) == 0) {
            return at;
        }
        end = at;
    }
    return std::string::npos;
}

// A character is white space when its first scalar is (Unicode White_Space, line breaks
// included).
bool startsWithWhiteSpace(const std::string& text, std::int64_t offset) {
    UChar32 c = 0;
    auto i = static_cast<int32_t>(offset);
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

CommitReason CommitReason::punctuation(std::string mark) {
    return {Kind::punctuation, std::move(mark)};
}

bool CommitReason::operator==(const CommitReason& other) const {
    if (kind != other.kind) {
        return false;
    }
    return kind != Kind::punctuation || mark == other.mark ||
           normalized(mark, true) == normalized(other.mark, true);
}

// The pause: one waiting thread per layer, shared with it; the thread reaches the layer only
// through a weak reference.
struct PauseTimer {
    std::mutex mutex;
    std::condition_variable wake;
    bool armed = false;
    bool forever = false;  // a pause longer than the clock can count never runs out
    SteadyClock::time_point deadline;
    std::uint64_t generation = 0;
    bool stop = false;
    std::thread thread;
};

struct PunctuationCommitLayer::Impl : std::enable_shared_from_this<Impl> {
    double debounceTimeout = 0;
    std::uint64_t pauseNanoseconds = 0;
    std::set<std::string> punctuationMarks;
    std::vector<std::string> searchForms;  // each mark composed and decomposed
    bool commitOnTimeout = false;

    mutable std::mutex mutex;
    std::string committedText;
    std::string ghostText;
    std::uint64_t debounceGeneration = 0;
    UpdateCallback updateCallback;
    Characters characters;  // used under the lock

    // Updates in the order they were made, handed to the callback one at a time.
    std::condition_variable delivered;
    std::deque<std::pair<std::uint64_t, CommitLayerUpdate>> outbox;
    std::uint64_t madeCount = 0;
    std::uint64_t deliveredCount = 0;
    bool delivering = false;
    std::thread::id deliverer;

    std::shared_ptr<PauseTimer> timer = std::make_shared<PauseTimer>();

    ~Impl() {
        {
            std::lock_guard lock(timer->mutex);
            timer->stop = true;
        }
        timer->wake.notify_all();
        if (timer->thread.joinable()) {
            // The pause's own thread may hold the last reference while it commits: it cannot
            // wait for itself, and ends on its own once it sees the stop.
            if (timer->thread.get_id() == std::this_thread::get_id()) {
                timer->thread.detach();
            } else {
                timer->thread.join();
            }
        }
    }

    CommitLayerUpdate build(std::optional<CommitReason> reason) const {
        CommitLayerUpdate u;
        u.committedText = committedText;
        u.ghostText = ghostText;
        u.totalText = ghostText.empty()       ? committedText
                      : committedText.empty() ? ghostText
                                              : committedText + ghostText;
        u.lastCommitReason = std::move(reason);
        u.timestamp = std::chrono::system_clock::now();
        return u;
    }

    // With the lock held: queues the update; then, without it, sees it delivered (in order).
    void publish(std::unique_lock<std::mutex>& lock, CommitLayerUpdate update) {
        const std::uint64_t ticket = ++madeCount;
        outbox.emplace_back(ticket, std::move(update));
        if (delivering) {
            if (deliverer == std::this_thread::get_id()) {
                return;  // called from a callback: delivered as soon as that callback returns
            }
            delivered.wait(lock, [&] { return deliveredCount >= ticket || !delivering; });
            if (deliveredCount >= ticket) {
                return;
            }
        }
        delivering = true;
        deliverer = std::this_thread::get_id();
        while (!outbox.empty()) {
            auto [number, next] = std::move(outbox.front());
            outbox.pop_front();
            const UpdateCallback callback = updateCallback;
            lock.unlock();
            if (callback) {
                callback(next);
            }
            lock.lock();
            deliveredCount = number;
            delivered.notify_all();
        }
        delivering = false;
        deliverer = {};
        delivered.notify_all();
    }

    void cancelDebounce() {
        ++debounceGeneration;  // wraps at 2^64
        {
            std::lock_guard lock(timer->mutex);
            timer->armed = false;
        }
        timer->wake.notify_all();
    }

    void scheduleDebounce() {
        cancelDebounce();
        const std::uint64_t g = debounceGeneration;
        {
            std::lock_guard lock(timer->mutex);
            timer->armed = true;
            timer->generation = g;
            const auto now = SteadyClock::now();
            const auto room = static_cast<std::uint64_t>((SteadyClock::time_point::max() - now) /
                                                         std::chrono::nanoseconds(1));
            timer->forever = pauseNanoseconds >= room;
            if (!timer->forever) {
                timer->deadline =
                    now + std::chrono::nanoseconds(static_cast<std::int64_t>(pauseNanoseconds));
            }
            if (!timer->thread.joinable()) {
                timer->thread = std::thread(runTimer, timer, weak_from_this(), commitOnTimeout);
            }
        }
        timer->wake.notify_all();
    }

    static void runTimer(std::shared_ptr<PauseTimer> t, std::weak_ptr<Impl> layer,
                         bool commitOnTimeout) {
        std::unique_lock lock(t->mutex);
        for (;;) {
            t->wake.wait(lock, [&] { return t->stop || t->armed; });
            if (t->stop) {
                return;
            }
            const std::uint64_t g = t->generation;
            const auto superseded = [&] { return t->stop || !t->armed || t->generation != g; };
            if (t->forever) {
                t->wake.wait(lock, superseded);
                continue;
            }
            if (t->wake.wait_until(lock, t->deadline, superseded)) {
                continue;  // cancelled, superseded or stopped before it ran out
            }
            t->armed = false;
            if (!commitOnTimeout) {
                continue;
            }
            lock.unlock();
            if (auto impl = layer.lock()) {
                impl->pauseRanOut(g);
            }
            lock.lock();
        }
    }

    void pauseRanOut(std::uint64_t g) {
        std::unique_lock lock(mutex);
        // A pause superseded after it woke finds another generation and does nothing.
        if (debounceGeneration != g || ghostText.empty()) {
            return;
        }
        joinGhostText();
        publish(lock, build(CommitReason::debounceTimeout()));
    }

    // An end of utterance or a manual commit: reported with its reason even when there was no
    // ghost text to commit.
    CommitLayerUpdate commitNow(CommitReason reason) {
        std::unique_lock lock(mutex);
        cancelDebounce();
        if (!ghostText.empty()) {
            joinGhostText();
        }
        CommitLayerUpdate update = build(std::move(reason));
        publish(lock, update);
        return update;
    }

    void joinGhostText() {
        if (!committedText.empty()) {
            characters.setText(committedText);
            if (!startsWithWhiteSpace(committedText, characters.lastStart())) {
                committedText += ' ';
            }
        }
        committedText += ghostText;
        ghostText.clear();
    }

    // The byte range of the last mark in `text`, as a whole character.
    std::optional<std::pair<std::size_t, std::size_t>> lastMark(const std::string& text) {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        if (text.empty() || searchForms.empty()) {
            return best;
        }
        characters.setText(text);
        for (const std::string& form : searchForms) {
            std::size_t from = std::string::npos;
            while (true) {
                const std::size_t at = lastOccurrence(text, form, from);
                if (at == std::string::npos || (best && at <= best->first)) {
                    break;
                }
                if (characters.isBoundary(static_cast<std::int64_t>(at)) &&
                    characters.isBoundary(static_cast<std::int64_t>(at + form.size()))) {
                    best = std::pair{at, form.size()};
                    break;
                }
                if (at == 0) {
                    break;
                }
                from = at - 1;
            }
        }
        return best;
    }
};

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(
    double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout) {
    const double nanoseconds = debounceTimeout * 1e9;
    // 2^64: a pause must be a whole number of nanoseconds a 64-bit clock can count.
    if (!std::isfinite(debounceTimeout) || debounceTimeout < 0 ||
        !(nanoseconds < 18446744073709551616.0)) {
        throw std::invalid_argument(
            "The commit layer's pause must be a finite number of seconds, at least 0 and below "
            "2^64 nanoseconds");
    }
    auto impl = std::make_shared<Impl>();
    impl->debounceTimeout = debounceTimeout;
    impl->pauseNanoseconds = static_cast<std::uint64_t>(nanoseconds);
    impl->commitOnTimeout = commitOnTimeout;
    for (const std::string& mark : punctuationMarks) {
        if (mark.empty()) {
            continue;
        }
        for (const std::string& form : {mark, normalized(mark, true), normalized(mark, false)}) {
            if (std::find(impl->searchForms.begin(), impl->searchForms.end(), form) ==
                impl->searchForms.end()) {
                impl->searchForms.push_back(form);
            }
        }
    }
    impl->punctuationMarks = std::move(punctuationMarks);
    return std::shared_ptr<PunctuationCommitLayer>(new PunctuationCommitLayer(std::move(impl)));
}

PunctuationCommitLayer::PunctuationCommitLayer(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

PunctuationCommitLayer::~PunctuationCommitLayer() = default;

double PunctuationCommitLayer::debounceTimeout() const noexcept {
    return impl_->debounceTimeout;
}
bool PunctuationCommitLayer::commitOnTimeout() const noexcept {
    return impl_->commitOnTimeout;
}
std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->committedText;
}
std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ghostText;
}
bool PunctuationCommitLayer::pausePending() const {
    std::lock_guard lock(impl_->timer->mutex);
    return impl_->timer->armed;
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    UpdateCallback previous;
    {
        std::lock_guard lock(impl_->mutex);
        previous = std::exchange(impl_->updateCallback, std::move(callback));
    }
    // Released here, outside the lock: its captures may reach back into the layer.
}

CommitLayerUpdate PunctuationCommitLayer::processText(const std::string& text) {
    Impl& m = *impl_;
    std::unique_lock lock(m.mutex);
    m.cancelDebounce();
    CommitLayerUpdate update;
    if (const auto mark = m.lastMark(text)) {
        const auto [p, length] = *mark;
        const std::size_t a = p + length;
        std::size_t s = a;
        while (s < text.size() && startsWithWhiteSpace(text, static_cast<std::int64_t>(s))) {
            s = static_cast<std::size_t>(m.characters.next(static_cast<std::int64_t>(s)));
        }
        const std::string separator = s > a ? text.substr(a, s - a) : std::string(" ");
        m.committedText.append(text, 0, a);
        m.committedText += separator;
        m.ghostText = text.substr(s);
        update = m.build(CommitReason::punctuation(text.substr(p, length)));
    } else {
        m.ghostText = text;
        m.scheduleDebounce();
        update = m.build(std::nullopt);
    }
    m.publish(lock, update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::handleEndOfUtterance() {
    return impl_->commitNow(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::forceCommit() {
    return impl_->commitNow(CommitReason::manualCommit());
}

void PunctuationCommitLayer::reset() {
    Impl& m = *impl_;
    std::unique_lock lock(m.mutex);
    m.cancelDebounce();
    m.committedText.clear();
    m.ghostText.clear();
    m.publish(lock, m.build(std::nullopt));
}

}  // namespace murmeltide
