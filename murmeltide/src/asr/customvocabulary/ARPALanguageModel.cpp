// The ARPA reader: a streamed line reader over a regular file, the layout rules and back-off.
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>
#include <vector>

#include "TermText.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

namespace {

const AppLogger& logger() {
    static const AppLogger log("ARPALanguageModel");
    return log;
}

bool asciiBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// White space and line breaks off both ends; the Unicode ones only when a line holds any (then
// the result lives in `scratch`).
std::string_view trimmed(std::string_view line, std::string& scratch) {
    std::size_t from = 0;
    std::size_t to = line.size();
    while (from < to && asciiBlank(static_cast<unsigned char>(line[from]))) {
        ++from;
    }
    while (to > from && asciiBlank(static_cast<unsigned char>(line[to - 1]))) {
        --to;
    }
    line = line.substr(from, to - from);
    // Bytes from 0x80 up belong to characters outside ASCII, so only then can an edge be a Unicode
    // blank and the copy be worth making.
    if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                          static_cast<unsigned char>(line.back()) >= 0x80)) {
        scratch = termtext::trimmed(line);
        return scratch;
    }
    return line;
}

// One open regular file, read in chunks and split at line feeds.
class ARPALineReader {
public:
    // Serves as the size of one read and as the amount of used text that compact() lets gather.
    static constexpr std::size_t chunkSize = 65536;

    explicit ARPALineReader(const std::filesystem::path& file) {
        // Non-blocking, so that opening a FIFO without a writer returns at once; only regular
        // files are read.
        path_ = file.string();
        fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            // The destructor does not run when a constructor throws, so the descriptor has to be
            // closed here.
            close();
            throw ARPAError::cannotOpen(file.string());
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~ARPALineReader() { close(); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    // The next line trimmed, or none at the end and at a line that is not UTF-8. The text stays
    // valid until the next call: lines are views into the read buffer, not copies.
    std::optional<std::string_view> readLine() {
        // Done at the start of a call because it moves the buffer's text: the view handed out by
        // the previous call has expired by now.
        compact();
        for (;;) {
            // Searching resumes at scanned_, so a line that spans several chunks is not searched
            // from its beginning after each read.
            const auto at = buffer_.find('\n', scanned_);
            if (at != std::string::npos) {
                const std::string_view raw(buffer_.data() + start_, at - start_);
                start_ = scanned_ = at + 1;
                return decoded(raw);
            }
            scanned_ = buffer_.size();
            if (eof_) {
                if (start_ >= buffer_.size()) {
                    return std::nullopt;
                }
                // A final line without a line feed is copied out so that the buffer can be
                // emptied. The next call then finds nothing left and reports the end.
                last_.assign(buffer_, start_, buffer_.size() - start_);
                buffer_.clear();
                start_ = scanned_ = 0;
                return decoded(last_);
            }
            fill();
        }
    }

private:
    std::optional<std::string_view> decoded(std::string_view raw) {
        if (!StringUtils::isValidUtf8(raw)) {
            return std::nullopt;
        }
        return trimmed(raw, scratch_);
    }
    // Erasing moves all remaining text to the front, so it waits until more than one chunk is used
    // up and does not happen for each line. Both offsets shift by the same amount.
    void compact() {
        if (start_ > chunkSize) {
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
    }
    // Appends up to one chunk behind the text still unread. Growing the buffer may move it, so
    // readLine makes its view only after the line feed is found.
    void fill() {
        const std::size_t old = buffer_.size();
        buffer_.resize(old + chunkSize);
        ssize_t n;
        do {
            // A read interrupted by a signal is repeated, since it says nothing about the file.
            n = ::read(fd_, buffer_.data() + old, chunkSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Saved first because later calls may overwrite errno.
            const int error = errno;
            buffer_.resize(old);
            throw ARPAError::readFailed(path_, std::generic_category().message(error));
        }
        // Cuts off the part the read did not fill. A short read is not the end; only a read of
        // zero bytes is.
        buffer_.resize(old + static_cast<std::size_t>(n));
        eof_ = n == 0;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);  // an error of the close changes nothing read
            fd_ = -1;
        }
    }

    int fd_ = -1;
    std::string path_;
    std::string buffer_;
    std::string last_;         // the last line of a file without a final line feed
    std::string scratch_;      // a line trimmed of Unicode blanks
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // bytes already searched for a line feed
    bool eof_ = false;
};

// A field's number: plain decimals (a digit first, or "-" and a digit) through std::from_chars,
// correctly rounded as the C reader is, so to the same value; everything else ("+", ".5",
// "inf", hexadecimal, a value beyond the float range) through the C-locale reader.
std::optional<float> number(std::string_view field) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!field.empty() &&
        (digit(field.front()) || (field.size() > 1 && field.front() == '-' && digit(field[1])))) {
        float value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // The whole field must be consumed: for "1.5x" the conversion stops at the x, and the
        // field goes on to the other reader.
        if (error == std::errc() && end == field.data() + field.size()) {
            return value;
        }
    }
    return parseFloatC(field);
}

// Splits at spaces and tabs, with runs of them counting as one separator, so no field is empty.
// The fields are views into the line and expire with it; the caller's vector is reused to save
// allocations.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > from) {
            fields.emplace_back(line.data() + from, i - from);
        }
    }
}

}  // namespace

// Turns base-10 logarithms, as ARPA files hold them, into natural ones: -2 becomes about -4.605.
float ARPALanguageModel::ln10() {
    static const float value = std::log(10.0f);
    return value;
}

// Reads the file line by line and keeps unigrams and bigrams with natural-log values. Reading
// stops at the end marker, at the end of the file or at a line that is not UTF-8, and the entries
// gathered so far are returned.
ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    ARPALineReader reader(file);
    ARPALanguageModel model;
    enum class Section { other, unigrams, bigrams } section = Section::other;
    std::vector<std::string_view> fields;
    const float ln10 = ARPALanguageModel::ln10();
    while (auto line = reader.readLine()) {
        if (line->empty() || line->starts_with("\\data\\")) {
            continue;
        }
        if (*line == "\\end\\") {
            break;
        }
        // Each other header, such as that of the 3-grams, selects Section::other, whose lines are
        // parsed but not stored. Without that change they would be taken for entries of the
        // section before.
        if (line->front() == '\\') {
            section = *line == "\\1-grams:"   ? Section::unigrams
                      : *line == "\\2-grams:" ? Section::bigrams
                                              : Section::other;
            continue;
        }
        // The declared counts are skipped and not compared with the entries read.
        if (line->starts_with("ngram ")) {
            continue;
        }
        splitFields(*line, fields);
        // A trimmed line that is not empty has at least one field, so front() is valid here.
        const auto logProb = number(fields.front());
        if (!logProb) {
            logger().warning("Skipping malformed ARPA line: " + std::string(*line));
            continue;
        }
        // The back-off weight is optional. A missing or unreadable one becomes 0, which adds
        // nothing to a log score.
        const auto backoffAt = [&](std::size_t index) {
            if (fields.size() <= index) {
                return 0.0f;
            }
            const auto b = number(fields[index]);
            return b ? *b * ln10 : 0.0f;
        };
        // Fields are the log probability, the word and perhaps the back-off: "-2 hello -1" stores
        // about -4.605 and -2.303 for hello. A repeated word takes the values of its last line.
        if (section == Section::unigrams && fields.size() >= 2) {
            model.unigrams.insert_or_assign(std::string(fields[1]),
                                            Entry{*logProb * ln10, backoffAt(2)});
        } else if (section == Section::bigrams && fields.size() >= 3) {
            model.bigrams.insert_or_assign(fields[1], fields[2],
                                           Entry{*logProb * ln10, backoffAt(3)});
        }
    }
    return model;
}

// Prefers the bigram's own value; otherwise it adds the back-off of the previous word to the
// unigram value of this one. A back-off of -0.5 and a unigram of -3 give -3.5. An unknown previous
// word adds 0, and an unknown word takes oovLogProb, still with the back-off added.
float ARPALanguageModel::score(const std::string& word,
                               const std::optional<std::string>& previous) const {
    float backoff = 0;
    if (previous) {
        if (const Entry* pair = bigrams.find(*previous, word)) {
            return pair->logProb;
        }
        if (const auto unigram = unigrams.find(*previous); unigram != unigrams.end()) {
            backoff = unigram->second.backoff;
        }
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : oovLogProb);
}

// ---- the flat bigram map ----------------------------------------------------------------------

namespace {

// Spreads both halves of a pair key over all bits. A slot is chosen by the low bits alone, and
// unmixed these come from the second word, so all pairs ending in the same word would start at the
// same slot.
std::uint64_t mixed(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return key;
}

// The first id fills the upper 32 bits and the second the lower, so different pairs have different
// keys and order matters: (1, 2) gives 4294967298, (2, 1) gives 8589934593.
std::uint64_t pairKey(std::uint32_t first, std::uint32_t second) {
    return static_cast<std::uint64_t>(first) << 32 | second;
}

}  // namespace

// All words lie end to end in text_, and each begins where the one before ends. After "the" and
// "cat" the ends are 3 and 6, so id 1 covers bytes 3 to 5. The view may dangle once intern()
// appends another word.
std::string_view ARPALanguageModel::BigramMap::word(std::uint32_t id) const {
    const std::size_t from = id == 0 ? 0 : wordEnd_[id - 1];
    return std::string_view(text_).substr(from, wordEnd_[id] - from);
}

std::uint32_t ARPALanguageModel::BigramMap::wordId(std::string_view text) const {
    if (wordSlots_.empty()) {
        return kNoWord;
    }
    const std::size_t mask = wordSlots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    // Probes slot after slot until the word or a free slot turns up. The search ends because
    // intern() keeps at least half of the slots free, and the mask works because the size is a
    // power of two.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t id = wordSlots_[slot];
        if (id == kNoWord) {
            return kNoWord;
        }
        // Comparing the stored hashes first avoids most text comparisons in a run of occupied
        // slots.
        if (wordHash_[id] == hash && word(id) == text) {
            return id;
        }
    }
}

// Doubles the table from a start of 64 slots and places the ids anew from their stored hashes. The
// words are known to be different, so finding a free slot is enough.
void ARPALanguageModel::BigramMap::growWords() {
    const std::size_t capacity = std::max<std::size_t>(64, wordSlots_.size() * 2);
    wordSlots_.assign(capacity, kNoWord);
    const std::size_t mask = capacity - 1;
    for (std::uint32_t id = 0; id < wordCount(); ++id) {
        std::size_t slot = wordHash_[id] & mask;
        while (wordSlots_[slot] != kNoWord) {
            slot = (slot + 1) & mask;
        }
        wordSlots_[slot] = id;
    }
}

std::uint32_t ARPALanguageModel::BigramMap::intern(std::string_view text) {
    if (const std::uint32_t id = wordId(text); id != kNoWord) {
        return id;
    }
    // Keeps the ids below kNoWord, which marks a free slot and a failed lookup.
    if (wordCount() >= kNoWord - 1) {
        throw ARPAError::tooManyWords();
    }
    // Grows before the slot is computed, as the mask changes with the size. With 64 slots the 32nd
    // word still fits and the 33rd doubles the table.
    if (2 * (wordCount() + 1) > wordSlots_.size()) {
        growWords();
    }
    const auto id = static_cast<std::uint32_t>(wordCount());
    const std::size_t hash = std::hash<std::string_view>{}(text);
    // The new id is the index into wordEnd_, wordHash_ and followers_, so the three must grow
    // together. A word starts with no followers and may stay so if it appears only in second
    // place.
    text_.append(text);
    wordEnd_.push_back(text_.size());
    wordHash_.push_back(hash);
    followers_.push_back(0);
    const std::size_t mask = wordSlots_.size() - 1;
    std::size_t slot = hash & mask;
    while (wordSlots_[slot] != kNoWord) {
        slot = (slot + 1) & mask;
    }
    wordSlots_[slot] = id;
    return id;
}

// Returns the slot that holds the key or the free one where it belongs; the caller must check
// which. It needs a table that is allocated and not full, or the loop would not end.
std::size_t ARPALanguageModel::BigramMap::entrySlot(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t slot = mixed(key) & mask;; slot = (slot + 1) & mask) {
        if (keys_[slot] == key || keys_[slot] == kEmpty) {
            return slot;
        }
    }
}

void ARPALanguageModel::BigramMap::growEntries() {
    // The old arrays are moved aside first because entrySlot() works on keys_, which must already
    // be the larger, empty table when the pairs are placed again.
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<Entry> values = std::move(values_);
    const std::size_t capacity = std::max<std::size_t>(64, keys.size() * 2);
    keys_.assign(capacity, kEmpty);
    values_.assign(capacity, Entry{});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != kEmpty) {
            const std::size_t slot = entrySlot(keys[i]);
            keys_[slot] = keys[i];
            values_[slot] = values[i];
        }
    }
}

void ARPALanguageModel::BigramMap::insert_or_assign(std::string_view first, std::string_view second,
                                                    const Entry& entry) {
    const std::uint32_t a = intern(first);
    const std::uint32_t b = intern(second);
    // Checked before entrySlot(), which needs a free slot and whose result would not survive a
    // growth. It does not yet know whether the pair is new, so a repeated pair can also trigger
    // it.
    if (2 * (entries_ + 1) > keys_.size()) {
        growEntries();
    }
    const std::uint64_t key = pairKey(a, b);
    const std::size_t slot = entrySlot(key);
    // Only a new pair changes the counts. After "the cat" and "the dog", entries_ is 2, the
    // follower count of "the" is 2 and firstWords_ is 1.
    if (keys_[slot] == kEmpty) {
        keys_[slot] = key;
        ++entries_;
        if (followers_[a]++ == 0) {
            ++firstWords_;
        }
    }
    values_[slot] = entry;  // a later line for the same pair wins
}

const ARPALanguageModel::Entry* ARPALanguageModel::BigramMap::find(std::string_view first,
                                                                   std::string_view second) const {
    // Before the first insertion keys_ has no slots to probe.
    if (entries_ == 0) {
        return nullptr;
    }
    // Looking up does not intern, so unknown words leave the map unchanged and end the search
    // early. The returned pointer is valid until an insertion makes the table grow.
    const std::uint32_t a = wordId(first);
    const std::uint32_t b = a == kNoWord ? kNoWord : wordId(second);
    if (b == kNoWord) {
        return nullptr;
    }
    const std::size_t slot = entrySlot(pairKey(a, b));
    return keys_[slot] == kEmpty ? nullptr : &values_[slot];
}

// Gives 1 or 0, as a map keyed by first words would, and not the number of followers. A word seen
// only in second place gives 0.
std::size_t ARPALanguageModel::BigramMap::count(std::string_view first) const {
    const std::uint32_t a = wordId(first);
    return a != kNoWord && followers_[a] > 0 ? 1 : 0;
}

ARPALanguageModel::BigramMap::Followers ARPALanguageModel::BigramMap::at(
    std::string_view first) const {
    const std::uint32_t a = wordId(first);
    if (a == kNoWord || followers_[a] == 0) {
        throw std::out_of_range("No bigram starts with this word");
    }
    // The result is just a pointer to the map and a word id, so it must not outlive the map.
    return {this, a};
}

std::size_t ARPALanguageModel::BigramMap::Followers::size() const {
    return map_->followers_[first_];
}

const ARPALanguageModel::Entry* ARPALanguageModel::BigramMap::Followers::find(
    std::string_view second) const {
    const std::uint32_t b = map_->wordId(second);
    if (b == kNoWord) {
        return nullptr;
    }
    // No test for an empty table is needed: at() and the iterator give out Followers only for
    // words that begin a bigram.
    const std::size_t slot = map_->entrySlot(pairKey(first_, b));
    return map_->keys_[slot] == kEmpty ? nullptr : &map_->values_[slot];
}

const ARPALanguageModel::Entry& ARPALanguageModel::BigramMap::Followers::at(
    std::string_view second) const {
    if (const Entry* e = find(second)) {
        return *e;
    }
    throw std::out_of_range("No such bigram");
}

// Moves on at once, so that a fresh iterator already stands on a word with followers, or at
// wordCount() when none is left.
ARPALanguageModel::BigramMap::const_iterator::const_iterator(const BigramMap* map,
                                                             std::uint32_t word)
    : map_(map), word_(word) {
    skipToFirstWord();
}

// Words share one id range whether they come first or second in a pair, so those without followers
// are passed over. The order is that in which the words were first interned, not alphabetical.
void ARPALanguageModel::BigramMap::const_iterator::skipToFirstWord() {
    while (word_ < map_->wordCount() && map_->followers_[word_] == 0) {
        ++word_;
    }
}

// The pair is built anew for each call and returned by value; its word is a view into the map's
// text.
ARPALanguageModel::BigramMap::const_iterator::value_type
ARPALanguageModel::BigramMap::const_iterator::operator*() const {
    return {map_->word(word_), Followers(map_, word_)};
}

ARPALanguageModel::BigramMap::const_iterator&
ARPALanguageModel::BigramMap::const_iterator::operator++() {
    ++word_;
    skipToFirstWord();
    return *this;
}

}  // namespace murmeltide
