// The ARPA reader: a streamed line reader over a regular file, the layout rules and back-off.
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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
    static constexpr std::size_t chunkSize = 65536;

    explicit ARPALineReader(const std::filesystem::path& file) {
        // Non-blocking, so that opening a FIFO without a writer returns at once; only regular
        // files are read.
        fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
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
        compact();
        for (;;) {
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
    void compact() {
        if (start_ > chunkSize) {
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
    }
    void fill() {
        const std::size_t old = buffer_.size();
        buffer_.resize(old + chunkSize);
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.data() + old, chunkSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int error = errno;
            buffer_.resize(old);
            throw std::system_error(error, std::generic_category(), "Reading the ARPA file failed");
        }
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
    std::string buffer_;
    std::string last_;     // the last line of a file without a final line feed
    std::string scratch_;  // a line trimmed of Unicode blanks
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // bytes already searched for a line feed
    bool eof_ = false;
};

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

float ARPALanguageModel::ln10() {
    static const float value = std::log(10.0f);
    return value;
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    ARPALineReader reader(file);
    ARPALanguageModel model;
    enum class Section { other, unigrams, bigrams } section = Section::other;
    std::vector<std::string_view> fields;
    const float ln10 = ARPALanguageModel::ln10();
    // Bigram lines come grouped by their first word: its table is looked up once per group.
    std::string previousFirst;
    std::unordered_map<std::string, Entry>* followers = nullptr;
    while (auto line = reader.readLine()) {
        if (line->empty() || line->starts_with("\\data\\")) {
            continue;
        }
        if (*line == "\\end\\") {
            break;
        }
        if (line->front() == '\\') {
            section = *line == "\\1-grams:" ? Section::unigrams
                      : *line == "\\2-grams:" ? Section::bigrams
                                               : Section::other;
            continue;
        }
        if (line->starts_with("ngram ")) {
            continue;
        }
        splitFields(*line, fields);
        const auto logProb = parseFloatC(fields.front());
        if (!logProb) {
            logger().warning("Skipping malformed ARPA line: " + std::string(*line));
            continue;
        }
        const auto backoffAt = [&](std::size_t index) {
            if (fields.size() <= index) {
                return 0.0f;
            }
            const auto b = parseFloatC(fields[index]);
            return b ? *b * ln10 : 0.0f;
        };
        if (section == Section::unigrams && fields.size() >= 2) {
            model.unigrams.insert_or_assign(std::string(fields[1]),
                                            Entry{*logProb * ln10, backoffAt(2)});
        } else if (section == Section::bigrams && fields.size() >= 3) {
            if (!followers || fields[1] != previousFirst) {
                previousFirst.assign(fields[1]);
                followers = &model.bigrams[previousFirst];
            }
            followers->insert_or_assign(std::string(fields[2]), Entry{*logProb * ln10, backoffAt(3)});
        }
    }
    return model;
}

float ARPALanguageModel::score(const std::string& word,
                               const std::optional<std::string>& previous) const {
    float backoff = 0;
    if (previous) {
        if (const auto first = bigrams.find(*previous); first != bigrams.end()) {
            if (const auto pair = first->second.find(word); pair != first->second.end()) {
                return pair->second.logProb;
            }
        }
        if (const auto unigram = unigrams.find(*previous); unigram != unigrams.end()) {
            backoff = unigram->second.backoff;
        }
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : oovLogProb);
}

}  // namespace murmeltide
