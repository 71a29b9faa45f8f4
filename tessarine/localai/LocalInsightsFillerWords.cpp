#include "localai/LocalInsightsFillerWords.h"

#include <QRandomGenerator>
#include <QUuid>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "foundation/Json.h"

namespace tessarine::LocalInsightsSpec {

namespace {

QSet<QString> toSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// The line with each lone surrogate replaced by U+FFFD, and in composed form, so that a word
// typed with combining accents compares equal to the configured one ("voilà").
QString prepared(QStringView line) {
    QString text = line.toString();
    if (!text.isValidUtf16()) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else if (text[i].isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
    }
    return text.normalized(QString::NormalizationForm_C);
}

// The line as the tokeniser reads it: itself when every code unit is below U+0300 (such a text
// is composed already and holds no surrogate), else its prepared copy in `storage`.
QStringView preparedView(QStringView line, QString& storage) {
    const bool plain =
        std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() < 0x300; });
    if (plain)
        return line;
    storage = prepared(line);
    return storage;
}

// What each character can be in a token, for the ASCII range; the rest asks QChar.
enum : quint8 { Letter = 1, Digit = 2, WordTail = 4, Mark = 8 };

constexpr std::array<quint8, 128> asciiClasses = [] {
    std::array<quint8, 128> classes{};
    for (char c = 'a'; c <= 'z'; ++c) {
        classes[size_t(c)] = Letter | WordTail;
        classes[size_t(c - 'a' + 'A')] = Letter | WordTail;
    }
    for (char c = '0'; c <= '9'; ++c)
        classes[size_t(c)] = Digit | WordTail;
    classes[size_t('_')] = WordTail;
    classes[size_t('\'')] = WordTail;
    for (const char c : {',', '.', '?', '!', ';', ':'})
        classes[size_t(c)] = Mark;
    return classes;
}();

// The code point at `i` and its length in code units (a lone surrogate stands for itself).
char32_t codePointAt(QStringView text, qsizetype i, qsizetype& units) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    units = 1;
    return c;
}

// A letter of any script (\p{L}).
bool isLetter(char32_t c) {
    return c < 128 ? (asciiClasses[c] & Letter) != 0 : QChar::isLetter(c);
}

// A word's later characters: letters, combining marks, decimal digits of any script, "_" and
// both apostrophes.
bool continuesWord(char32_t c) {
    if (c < 128)
        return (asciiClasses[c] & WordTail) != 0;
    return c == 0x2019 || QChar::isLetter(c) || QChar::isMark(c) || QChar::isDigit(c);
}

// The value of a decimal digit of any script (\d), else -1.
int decimalDigit(char32_t c) {
    if (c < 128)
        return (asciiClasses[c] & Digit) != 0 ? int(c - '0') : -1;
    return QChar::isDigit(c) ? QChar::digitValue(c) : -1;
}

// Digits read from `i` on as an integer that stops growing at the largest 64-bit value instead of
// wrapping; none when there is no digit.
std::optional<qint64> decimalRun(QStringView text, qsizetype& i) {
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    std::optional<qint64> value;
    while (i < text.size()) {
        qsizetype units = 1;
        const int digit = decimalDigit(codePointAt(text, i, units));
        if (digit < 0)
            break;
        const qint64 sofar = value.value_or(0);
        value = sofar > (largest - digit) / 10 ? largest : sofar * 10 + digit;
        i += units;
    }
    return value;
}

// One token as the scan keeps it: the text a view into the line, words with the number of their
// lower-cased form in the vocabulary (-1 when it is none of its words).
struct Token {
    FillerToken::Kind kind = FillerToken::Kind::Word;
    double seconds = 0;
    QStringView text;
    int word = -1;
};

bool isWordToken(const Token& token) {
    return token.kind == FillerToken::Kind::Word;
}
bool isWordToken(const FillerToken& token) {
    return token.kind == FillerToken::Kind::Word;
}
QStringView tokenText(const Token& token) {
    return token.text;
}
QStringView tokenText(const FillerToken& token) {
    return token.text;
}

// Every word of one vocabulary, numbered, with what each may be; phrases as the numbers of their
// words, more words first (the configured order among equals). Words compare by number.
//
// Words are looked up in a table of our own hash of their code units: Qt's seeded string hash,
// run for every word of a transcript, cost more than all the rest of the scan.
class Vocabulary {
public:
    struct Word {
        QString text;
        bool filler = false;
        bool likeSkip = false;
        bool needsTrailingPunct = false;
    };
    struct Phrase {
        QString text;
        std::vector<int> words;
    };

    explicit Vocabulary(const FillerLocaleConfig& config) {
        QList<QStringList> phraseWords;
        qsizetype total = config.words.size() + config.likeSkipPredecessors.size() +
                          config.requireTrailingPunct.size();
        for (const QString& phrase : config.phrases) {
            phraseWords.append(phrase.split(u' '));
            total += phraseWords.back().size();
        }
        slots_.assign(std::bit_ceil(size_t(total) * 4 + 1), -1);
        for (qsizetype k = 0; k < config.phrases.size(); ++k) {
            Phrase phrase{config.phrases[k], {}};
            for (const QString& word : phraseWords[k])
                phrase.words.push_back(add(word));
            phrases_.push_back(std::move(phrase));
        }
        std::stable_sort(phrases_.begin(), phrases_.end(), [](const Phrase& a, const Phrase& b) {
            return a.words.size() > b.words.size();
        });
        for (const QString& word : config.words)
            words_[size_t(add(word))].filler = true;
        for (const QString& word : config.likeSkipPredecessors)
            words_[size_t(add(word))].likeSkip = true;
        for (const QString& word : config.requireTrailingPunct)
            words_[size_t(add(word))].needsTrailingPunct = true;
        like_ = find(u"like");
    }

    // The number of the word's lower-cased form, -1 when it is no word of the vocabulary. A word
    // of ASCII letters is lower-cased in place; only others take QString's case mapping.
    int number(QStringView word) const {
        char16_t lowered[32];
        if (word.size() <= qsizetype(std::size(lowered))) {
            bool ascii = true;
            for (qsizetype k = 0; k < word.size() && ascii; ++k) {
                const char16_t c = word[k].unicode();
                ascii = c < 128;
                lowered[k] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
            }
            if (ascii)
                return word.size() > longest_ ? -1 : find(QStringView(lowered, word.size()));
        }
        return find(word.toString().toLower());
    }

    const Word& word(int number) const { return words_[size_t(number)]; }
    const std::vector<Phrase>& phrases() const { return phrases_; }
    int like() const { return like_; }

private:
    static size_t hashOf(QStringView text) {
        size_t hash = 14695981039346656037u;  // FNV-1a
        for (const QChar c : text)
            hash = (hash ^ c.unicode()) * 1099511628211u;
        return hash;
    }

    // The slot of `text`: the one holding it, else the empty one where it belongs.
    size_t slotOf(QStringView text) const {
        const size_t mask = slots_.size() - 1;
        size_t at = hashOf(text) & mask;
        while (slots_[at] >= 0 && words_[size_t(slots_[at])].text != text)
            at = (at + 1) & mask;
        return at;
    }

    int find(QStringView text) const { return slots_[slotOf(text)]; }

    int add(const QString& word) {
        const size_t at = slotOf(word);
        if (slots_[at] >= 0)
            return slots_[at];
        slots_[at] = int(words_.size());
        words_.push_back({word});
        longest_ = std::max(longest_, word.size());
        return slots_[at];
    }

    std::vector<int> slots_;  // word numbers, -1 where empty; never more than a quarter full
    std::vector<Word> words_;
    std::vector<Phrase> phrases_;
    qsizetype longest_ = 0;
    int like_ = -1;
};

// The tokens of a prepared line, left to right, as the token pattern would match them: at each
// place a timestamp, else a word, else a punctuation mark, else the next character.
void tokenize(QStringView text, const Vocabulary* vocabulary, std::vector<Token>& tokens) {
    tokens.clear();
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (c == u'[') {
            qsizetype at = i + 1;
            const auto minutes = decimalRun(text, at);
            if (minutes && at < text.size() && text[at] == u':') {
                ++at;
                const auto seconds = decimalRun(text, at);
                if (seconds && at < text.size() && text[at] == u']') {
                    tokens.push_back({FillerToken::Kind::Timestamp,
                                      double(*minutes) * 60 + double(*seconds),
                                      {},
                                      -1});
                    i = at + 1;
                    continue;
                }
            }
            ++i;
            continue;
        }
        if (c < 128 && (asciiClasses[c] & Mark) != 0) {
            tokens.push_back({FillerToken::Kind::Punct, 0, text.sliced(i, 1), -1});
            ++i;
            continue;
        }
        qsizetype units = 1;
        if (!isLetter(codePointAt(text, i, units))) {
            i += units;
            continue;
        }
        qsizetype end = i + units;
        while (end < text.size() && continuesWord(codePointAt(text, end, units)))
            end += units;
        const QStringView word = text.sliced(i, end - i);
        tokens.push_back(
            {FillerToken::Kind::Word, 0, word, vocabulary ? vocabulary->number(word) : -1});
        i = end;
    }
}

// The nearest five words before `index`, the `wordCount` words from `index` on and the next five
// words after those, joined by blanks.
template <class T>
QString contextOf(const T& tokens, qsizetype index, qsizetype wordCount) {
    constexpr qsizetype context = 5;
    const qsizetype size = qsizetype(tokens.size());
    qsizetype first = index;
    for (qsizetype i = index - 1, seen = 0; i >= 0 && seen < context; --i) {
        if (isWordToken(tokens[i])) {
            first = i;
            ++seen;
        }
    }
    QVarLengthArray<QStringView, 16> words;
    for (qsizetype i = first; i < index; ++i) {
        if (isWordToken(tokens[i]))
            words.append(tokenText(tokens[i]));
    }
    for (qsizetype i = index, left = wordCount + context; i < size && left > 0; ++i) {
        if (isWordToken(tokens[i])) {
            words.append(tokenText(tokens[i]));
            --left;
        }
    }
    qsizetype length = words.isEmpty() ? 0 : words.size() - 1;
    for (const QStringView word : words)
        length += word.size();
    QString text;
    text.reserve(length);
    for (const QStringView word : words) {
        if (!text.isEmpty())
            text += u' ';
        text += word;
    }
    return text;
}

// The scan of a transcript's lines: the tokens (kept between lines, so their room is reused) and
// what it finds. Fillers are counted by their number while scanning and handed to the counts and
// the order of first appearance by `finish`.
class LineScanner {
public:
    LineScanner(const Vocabulary& vocabulary, QList<FillerInstance>& instances,
                QHash<QString, qint64>& counts, QStringList& order)
        : vocabulary_(vocabulary), instances_(instances), counts_(counts), order_(order) {}

    void finish() {
        for (const auto& [text, count] : counted_) {
            qint64& total = counts_[*text];
            if (total == 0)
                order_.append(*text);
            total += count;
        }
        counted_.clear();
        countedAt_.clear();
    }

    void scan(QStringView line) {
        tokenize(preparedView(line, storage_), &vocabulary_, tokens_);
        double timestamp = 0;
        const qsizetype size = qsizetype(tokens_.size());
        qsizetype i = 0;
        while (i < size) {
            const Token& token = tokens_[size_t(i)];
            if (token.kind != FillerToken::Kind::Word || token.word < 0) {
                // A word outside the vocabulary starts no phrase and is no filler.
                if (token.kind == FillerToken::Kind::Timestamp)
                    timestamp = token.seconds;
                ++i;
                continue;
            }
            if (const auto* phrase = phraseAt(i)) {
                record(-1 - int(phrase - vocabulary_.phrases().data()), phrase->text, timestamp, i,
                       qsizetype(phrase->words.size()));
                i += qsizetype(phrase->words.size());
                continue;
            }
            const Vocabulary::Word& word = vocabulary_.word(token.word);
            if (word.filler && !(token.word == vocabulary_.like() && likeFollowsSkipWord(i)) &&
                (!word.needsTrailingPunct || closedByPunct(i)))
                record(token.word, word.text, timestamp, i, 1);
            ++i;
        }
    }

private:
    const Vocabulary::Phrase* phraseAt(qsizetype i) const {
        for (const Vocabulary::Phrase& phrase : vocabulary_.phrases()) {
            const auto n = qsizetype(phrase.words.size());
            if (i + n > qsizetype(tokens_.size()))
                continue;
            bool all = true;
            for (qsizetype k = 0; k < n && all; ++k) {
                const Token& token = tokens_[size_t(i + k)];
                all = isWordToken(token) && token.word == phrase.words[size_t(k)];
            }
            if (all)
                return &phrase;
        }
        return nullptr;
    }

    // "looks like", "I would like": the nearest word before, timestamps and marks passed over.
    bool likeFollowsSkipWord(qsizetype i) const {
        for (qsizetype p = i - 1; p >= 0; --p) {
            const Token& token = tokens_[size_t(p)];
            if (isWordToken(token))
                return token.word >= 0 && vocabulary_.word(token.word).likeSkip;
        }
        return false;
    }

    // The first token after `i` that is no timestamp is one of , . ? !
    bool closedByPunct(qsizetype i) const {
        for (auto next = size_t(i + 1); next < tokens_.size(); ++next) {
            const Token& token = tokens_[next];
            if (token.kind == FillerToken::Kind::Timestamp)
                continue;
            if (token.kind != FillerToken::Kind::Punct)
                return false;
            const char16_t mark = token.text.front().unicode();
            return mark == u',' || mark == u'.' || mark == u'?' || mark == u'!';
        }
        return false;
    }

    // `key` is the word's number, or -1 - the phrase's.
    void record(int key, const QString& filler, double timestamp, qsizetype at,
                qsizetype wordCount) {
        instances_.append({filler, timestamp, contextOf(tokens_, at, wordCount)});
        qsizetype& slot = countedAt_[key];
        if (slot == 0) {
            counted_.push_back({&filler, 0});
            slot = qsizetype(counted_.size());
        }
        ++counted_[size_t(slot - 1)].second;
    }

    const Vocabulary& vocabulary_;
    QList<FillerInstance>& instances_;
    QHash<QString, qint64>& counts_;
    QStringList& order_;
    std::vector<Token> tokens_;
    QString storage_;
    std::vector<std::pair<const QString*, qint64>> counted_;  // in order of first appearance
    std::map<int, qsizetype> countedAt_;                      // key to its place in counted_, + 1
};

// Fresh random (version 4) UUIDs in their text form, from one draw of the system's generator
// rather than one per identifier.
QStringList randomUuidStrings(qsizetype count) {
    static_assert(sizeof(QUuid) == 16);
    std::vector<quint32> random(size_t(count) * 4);
    QRandomGenerator::system()->fillRange(random.data(), qsizetype(random.size()));
    QStringList ids;
    ids.reserve(count);
    for (qsizetype k = 0; k < count; ++k) {
        QUuid uuid;
        std::memcpy(static_cast<void*>(&uuid), random.data() + 4 * k, sizeof uuid);
        uuid.data3 = ushort((uuid.data3 & 0x0FFF) | 0x4000);   // random
        uuid.data4[0] = uchar((uuid.data4[0] & 0x3F) | 0x80);  // the RFC 4122 variant
        ids.append(json::uuidString(uuid));
    }
    return ids;
}

}  // namespace

// "%.1f" of the C locale, so 0.25 gives "0.2" where QString::number rounds the half up.
QString oneDecimal(double value) {
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

const QHash<QString, FillerLocaleConfig>& fillerLocaleConfigs() {
    static const QHash<QString, FillerLocaleConfig> configs{
        {QStringLiteral("en"),
         {{u"you know"_qs, u"i mean"_qs, u"sort of"_qs, u"kind of"_qs},
          {u"um"_qs, u"umm"_qs, u"uh"_qs, u"uhh"_qs, u"er"_qs, u"err"_qs, u"ah"_qs, u"hmm"_qs,
           u"mm"_qs, u"like"_qs, u"basically"_qs, u"actually"_qs, u"literally"_qs, u"right"_qs},
          toSet({u"look"_qs,      u"looks"_qs,    u"looked"_qs,  u"looking"_qs, u"feel"_qs,
                 u"feels"_qs,     u"felt"_qs,     u"feeling"_qs, u"seem"_qs,    u"seems"_qs,
                 u"seemed"_qs,    u"seeming"_qs,  u"sound"_qs,   u"sounds"_qs,  u"sounded"_qs,
                 u"sounding"_qs,  u"smell"_qs,    u"smells"_qs,  u"smelled"_qs, u"smelling"_qs,
                 u"taste"_qs,     u"tastes"_qs,   u"tasted"_qs,  u"tasting"_qs, u"act"_qs,
                 u"acts"_qs,      u"acted"_qs,    u"acting"_qs,  u"i"_qs,       u"you"_qs,
                 u"we"_qs,        u"they"_qs,     u"he"_qs,      u"she"_qs,     u"it"_qs,
                 u"don't"_qs,     u"doesn't"_qs,  u"didn't"_qs,  u"won't"_qs,   u"wouldn't"_qs,
                 u"not"_qs,       u"really"_qs,   u"to"_qs,      u"would"_qs,   u"will"_qs,
                 u"might"_qs,     u"may"_qs,      u"can"_qs,     u"could"_qs,   u"should"_qs,
                 u"something"_qs, u"anything"_qs, u"nothing"_qs, u"things"_qs,  u"stuff"_qs,
                 u"people"_qs}),
          {u"right"_qs}}},
        {QStringLiteral("es"),
         {{u"o sea"_qs, u"es que"_qs, u"por así decirlo"_qs},
          {u"eh"_qs, u"em"_qs, u"este"_qs, u"pues"_qs, u"bueno"_qs, u"vale"_qs, u"entonces"_qs},
          {},
          {}}},
        {QStringLiteral("fr"),
         {{u"tu vois"_qs, u"tu sais"_qs, u"en fait"_qs, u"genre de"_qs},
          {u"euh"_qs, u"hein"_qs, u"bah"_qs, u"ben"_qs, u"quoi"_qs, u"voilà"_qs, u"genre"_qs},
          {},
          {}}},
        {QStringLiteral("de"),
         {{u"und so"_qs, u"ich meine"_qs},
          {u"äh"_qs, u"ähm"_qs, u"halt"_qs, u"also"_qs, u"quasi"_qs, u"irgendwie"_qs,
           u"sozusagen"_qs},
          {},
          {}}},
    };
    return configs;
}

const FillerLocaleConfig& fillerLocaleConfig(const std::optional<QString>& localeIdentifier) {
    const QHash<QString, FillerLocaleConfig>& configs = fillerLocaleConfigs();
    const FillerLocaleConfig& english = *configs.constFind(QStringLiteral("en"));
    if (!localeIdentifier || localeIdentifier->isEmpty())
        return english;
    const QString language = localeIdentifier->toLower().replace(u'_', u'-').section(u'-', 0, 0);
    const auto found = configs.constFind(language);
    return found != configs.cend() ? *found : english;
}

const QRegularExpression& fillerTokenPattern() {
    // Group 1 and 2 a timestamp, 3 a word, 4 a punctuation mark. Words begin with a letter of
    // any script and go on with letters, combining marks, digits, "_" and both apostrophes, so
    // "voilà", "äh" and "don't" are one token each. The tokeniser reads lines by hand with the
    // same rule; this is the rule written down.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\[(\d+):(\d+)\]|(\p{L}[\p{L}\p{M}\d_'\x{2019}]*)|([,.?!;:]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QList<FillerToken> fillerTokens(const QString& line) {
    QString storage;
    std::vector<Token> scanned;
    tokenize(preparedView(line, storage), nullptr, scanned);
    QList<FillerToken> tokens;
    tokens.reserve(qsizetype(scanned.size()));
    for (const Token& token : scanned)
        tokens.append({token.kind, token.seconds, token.text.toString()});
    return tokens;
}

QString surroundingText(const QList<FillerToken>& tokens, qsizetype index, qsizetype wordCount) {
    return contextOf(tokens, index, wordCount);
}

void countFiller(const QString& filler, QHash<QString, qint64>& counts, QStringList& order) {
    qint64& count = counts[filler];
    if (count == 0)
        order.append(filler);
    ++count;
}

QStringList rankedFillerWords(const QStringList& order, const QHash<QString, qint64>& counts) {
    QStringList ranked = order;
    std::stable_sort(ranked.begin(), ranked.end(), [&](const QString& a, const QString& b) {
        return counts.value(a) > counts.value(b);
    });
    return ranked;
}

void scanFillerLine(const QString& line, const FillerLocaleConfig& config,
                    QList<FillerInstance>& instances, QHash<QString, qint64>& counts,
                    QStringList& order) {
    const Vocabulary vocabulary(config);
    LineScanner scanner(vocabulary, instances, counts, order);
    scanner.scan(line);
    scanner.finish();
}

FillerWordsAnalysis fillerWordsSummary(const QString& transcript,
                                       const std::optional<QString>& localeIdentifier,
                                       double durationSeconds) {
    const FillerLocaleConfig& config = fillerLocaleConfig(localeIdentifier);

    // A line is the user's when it begins with "Me:", at the start or after a line feed.
    const QStringView text(transcript);
    const QStringView me = u"Me:";
    const bool labelled = text.startsWith(me) || text.contains(u"\nMe:");

    const Vocabulary vocabulary(config);
    QList<FillerInstance> instances;
    QHash<QString, qint64> counts;
    QStringList order;
    LineScanner scanner(vocabulary, instances, counts, order);
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype end = text.indexOf(u'\n', from);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(from, end - from);
        from = end + 1;
        if (labelled) {
            if (!line.startsWith(me))
                continue;
            line = line.sliced(me.size());
            while (!line.isEmpty() && line.front().isSpace())
                line = line.sliced(1);
        }
        scanner.scan(line);
    }
    scanner.finish();

    FillerWordsAnalysis analysis;
    const qint64 total = instances.size();
    if (total == 0) {
        analysis.comparisonNote = QStringLiteral("No filler words detected — nice clean delivery.");
        return analysis;
    }
    const double minutes = durationSeconds / 60;
    const double rate = double(total) / (minutes > 1 ? minutes : 1);
    analysis.totalCount = total;
    analysis.countPerMinute = rate;
    analysis.assessment = rate < 2    ? FillerWordAssessment::Low
                          : rate < 5  ? FillerWordAssessment::Moderate
                          : rate < 10 ? FillerWordAssessment::High
                                      : FillerWordAssessment::Excessive;

    QString note = QString::number(total) + u" filler words across the meeting (~"_qs +
                   oneDecimal(rate) + u"/min)."_qs;
    const QStringList top = rankedFillerWords(order, counts).mid(0, 3);
    if (!top.isEmpty()) {
        QStringList quoted;
        for (const QString& filler : top)
            quoted.append(u'"' + filler + u'"');
        note += u" Most common: "_qs + quoted.join(u", ") + u'.';
    }
    switch (analysis.assessment) {
        case FillerWordAssessment::High:
        case FillerWordAssessment::Excessive:
            note += u" Try pausing silently where you’d normally reach for a filler.";
            break;
        case FillerWordAssessment::Moderate:
            note += u" Room to trim the most frequent ones.";
            break;
        case FillerWordAssessment::Low:
            break;
    }
    analysis.comparisonNote = note;

    const QStringList ids = randomUuidStrings(instances.size());
    analysis.instances.reserve(instances.size());
    for (qsizetype k = 0; k < instances.size(); ++k) {
        FillerInstance& instance = instances[k];
        analysis.instances.append({ids[k], std::move(instance.word), instance.timestamp,
                                   std::move(instance.surroundingText)});
    }
    return analysis;
}

}  // namespace tessarine::LocalInsightsSpec
