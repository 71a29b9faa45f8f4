// What the notes are written from: the tuning, the clean-up and relabelling of transcript
// lines, and the speakers' names as the transcript proves them.

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "foundation/StrictJson.h"
#include "foundation/Text.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalSummarizer.h"

namespace tessarine {

namespace {

// --- tuning

std::mutex tuningMutex;
// The holder is built on first use, with the defaults. It is returned by reference so that
// setTuning can replace the pointer; callers must hold tuningMutex for as long as they use that
// reference.
std::shared_ptr<const LocalSummarizer::Tuning>& currentTuning() {
    static std::shared_ptr<const LocalSummarizer::Tuning> value =
        std::make_shared<const LocalSummarizer::Tuning>();
    return value;
}

// Reads a wide integer first and checks the range before narrowing. 3000000000 fits a qint64 but
// lies above the int limit of 2147483647, so it is reported under its key and not cast to some
// other number.
int readInt(const QJsonObject& object, QStringView key, int fallback) {
    const std::optional<qint64> value = json::strict::integer(object, key);
    if (!value)
        return fallback;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        json::strict::fail(key, u"is out of range");
    return int(*value);
}

float readFloat(const QJsonObject& object, QStringView key, float fallback) {
    const std::optional<double> value = json::strict::number(object, key);
    return value ? float(*value) : fallback;
}

// --- identification

constexpr qsizetype excerptLength = 9000;
// Counted in graphemes, like the excerpt, so a cut never splits an accented letter or an emoji.
constexpr qsizetype userContextLength = 1500;
constexpr int identificationMaxTokens = 200;
constexpr float identificationTemperature = 0.1f;
// How many leading graphemes of an evidence line must be found in the excerpt; a shorter line is
// compared whole.
constexpr qsizetype evidenceMatchLength = 24;

// The list under `key` when every element is text; anything else counts as no list.
QStringList textList(const QJsonObject& object, const QString& key) {
    // One element of another type empties the whole list. Names and evidence are paired by
    // position, so skipping an element would move the later ones: with ["Ana", null, "Ben"]
    // shortened to two, "Ben" would be checked against the second evidence line and not the third.
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return {};
        out.append(item.toString());
    }
    return out;
}

// A JSON null, a number or a missing key all come back as no value; the word "null" sent as text
// passes here and is turned away by validatedName.
std::optional<QString> textValue(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Builds the text added to later system prompts, for example: "Me" is Ana. "Them" is Ben and Cy. A
// readable answer that proves no name still gets a text, with the rule for the unnamed
// participant; the prompt stays empty only where identifyParticipants returns early.
QString participantsPrompt(const std::optional<QString>& me, const QStringList& them) {
    QStringList sentences;
    if (me)
        sentences.append(QStringLiteral("\"Me\" is ") + *me + u'.');
    if (!them.isEmpty())
        sentences.append(QStringLiteral("\"Them\" is ") + them.join(QStringLiteral(" and ")) +
                         u'.');
    else
        sentences.append(
            QStringLiteral("The other participant's name is not stated. Refer to them as \"the "
                           "other participant\" or by "
                           "role if the transcript makes it clear; never assign them a name that "
                           "belongs to someone "
                           "merely mentioned."));
    return QStringLiteral("\n\nParticipants: ") + sentences.join(u' ') +
           QStringLiteral(
               " Always use these names. Never call anyone \"the prospect\", \"the speaker\", "
               "\"the interviewer\", or \"the user\" in place of their name.");
}

// --- noise

// Spaces and tabs, Unicode's spaces included (no-break, thin, ...), but no line break.
bool isBlank(QChar c) {
    // The tab needs its own test because Unicode files it under control characters, not space
    // separators. Line feed and carriage return are control characters too, and so are not blanks
    // here.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Used in place of QString::trimmed, which would strip line breaks as well. For text made only of
// blanks the two ends meet and the result is empty.
QString trimmedOfBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Runs of letters and hyphens; a combining mark stays with the letter it sits on, so a
// decomposed "é" does not cut a word in two.
QStringList letterWords(const QString& lowered) {
    QStringList words;
    qsizetype start = -1;
    // Steps by code point: a surrogate pair is joined into one character and next moves past both
    // halves. Letters outside the basic plane are thus recognised, and no word is cut inside a
    // pair.
    for (qsizetype at = 0, next = 0; at < lowered.size(); at = next) {
        char32_t c = lowered[at].unicode();
        next = at + 1;
        if (QChar::isHighSurrogate(c) && next < lowered.size() && lowered[next].isLowSurrogate())
            c = QChar::surrogateToUcs4(lowered[at], lowered[next++]);
        // A mark only continues a word and cannot open one. "mm-hmm, 5 ok" gives "mm-hmm" and
        // "ok": the hyphen joins, while comma, digit and space separate.
        const bool inWord = QChar::isLetter(c) || c == U'-' || (start >= 0 && QChar::isMark(c));
        if (inWord && start < 0) {
            start = at;
        } else if (!inWord && start >= 0) {
            words.append(lowered.mid(start, at - start));
            start = -1;
        }
    }
    // A word that runs to the end of the text meets no separator, so it is added here.
    if (start >= 0)
        words.append(lowered.mid(start));
    return words;
}

}  // namespace

// --- tuning

LocalSummarizer::Tuning LocalSummarizer::Tuning::fromJson(const QJsonObject& object) {
    namespace strict = json::strict;
    // Starts from the defaults and passes each field's own value as the fallback, so the defaults
    // stand only in the struct. A new field needs a line here and one in toJson, or it is lost on
    // a round trip.
    Tuning t;
    t.sectionTargetLength = readInt(object, u"sectionTargetLength", t.sectionTargetLength);
    t.singlePassThreshold = readInt(object, u"singlePassThreshold", t.singlePassThreshold);
    t.mapMaxTokens = readInt(object, u"mapMaxTokens", t.mapMaxTokens);
    t.mapTemperature = readFloat(object, u"mapTemperature", t.mapTemperature);
    t.reduceMaxTokens = readInt(object, u"reduceMaxTokens", t.reduceMaxTokens);
    t.notesMaxTokens = readInt(object, u"notesMaxTokens", t.notesMaxTokens);
    t.notesTemperature = readFloat(object, u"notesTemperature", t.notesTemperature);
    t.tightenEnabled = strict::flag(object, u"tightenEnabled").value_or(t.tightenEnabled);
    t.skipReduceWhenSectionsAtMost =
        readInt(object, u"skipReduceWhenSectionsAtMost", t.skipReduceWhenSectionsAtMost);
    // Overrides have no fallback: no value already means that the built-in instruction applies.
    t.systemPromptOverride = strict::text(object, u"systemPromptOverride");
    t.formattingRulesOverride = strict::text(object, u"formattingRulesOverride");
    t.mapInstructionsOverride = strict::text(object, u"mapInstructionsOverride");
    t.reduceInstructionsOverride = strict::text(object, u"reduceInstructionsOverride");
    t.relabelSpeakersWithNames =
        strict::flag(object, u"relabelSpeakersWithNames").value_or(t.relabelSpeakersWithNames);
    t.verifyPassEnabled = strict::flag(object, u"verifyPassEnabled").value_or(t.verifyPassEnabled);
    t.stripTranscriptNoise =
        strict::flag(object, u"stripTranscriptNoise").value_or(t.stripTranscriptNoise);
    return t;
}

QJsonObject LocalSummarizer::Tuning::toJson() const {
    // Widening a float to double is exact, so although 0.2f is not quite 0.2 as a double,
    // narrowing it again in fromJson gives the same float and the tuning compares equal after a
    // round trip.
    QJsonObject o{
        {QStringLiteral("sectionTargetLength"), sectionTargetLength},
        {QStringLiteral("singlePassThreshold"), singlePassThreshold},
        {QStringLiteral("mapMaxTokens"), mapMaxTokens},
        {QStringLiteral("mapTemperature"), double(mapTemperature)},
        {QStringLiteral("reduceMaxTokens"), reduceMaxTokens},
        {QStringLiteral("notesMaxTokens"), notesMaxTokens},
        {QStringLiteral("notesTemperature"), double(notesTemperature)},
        {QStringLiteral("tightenEnabled"), tightenEnabled},
        {QStringLiteral("skipReduceWhenSectionsAtMost"), skipReduceWhenSectionsAtMost},
        {QStringLiteral("relabelSpeakersWithNames"), relabelSpeakersWithNames},
        {QStringLiteral("verifyPassEnabled"), verifyPassEnabled},
        {QStringLiteral("stripTranscriptNoise"), stripTranscriptNoise},
    };
    // An unset override leaves its key out, and fromJson reads the missing key as unset again.
    json::strict::putIfPresent(o, QStringLiteral("systemPromptOverride"), systemPromptOverride);
    json::strict::putIfPresent(o, QStringLiteral("formattingRulesOverride"),
                               formattingRulesOverride);
    json::strict::putIfPresent(o, QStringLiteral("mapInstructionsOverride"),
                               mapInstructionsOverride);
    json::strict::putIfPresent(o, QStringLiteral("reduceInstructionsOverride"),
                               reduceInstructionsOverride);
    return o;
}

// The copy is made while the lock is held, so a replacement cannot fall in the middle of it; the
// caller then owns a value that later calls to setTuning do not touch.
LocalSummarizer::Tuning LocalSummarizer::tuning() {
    std::lock_guard lock(tuningMutex);
    return *currentTuning();
}

void LocalSummarizer::setTuning(const Tuning& tuning) {
    // Copied before the lock is taken, which leaves only the pointer exchange inside it and keeps
    // readers waiting briefly.
    auto replacement = std::make_shared<const Tuning>(tuning);
    std::lock_guard lock(tuningMutex);
    currentTuning() = std::move(replacement);
}

// --- transcript lines

bool LocalSummarizer::hasSpeakerLabels(const QString& transcript) {
    return transcript.contains(QStringLiteral("Me:"), Qt::CaseSensitive);
}

QString LocalSummarizer::prepareTranscript(const QString& transcript, bool labelled,
                                           const std::optional<QString>& me,
                                           const QStringList& them) {
    // One snapshot decides both steps. Noise removal leaves the label at the start of each line it
    // keeps, so relabelling still finds it afterwards.
    const Tuning t = tuning();
    const QString text = t.stripTranscriptNoise ? removeNoiseLines(transcript) : transcript;
    if (labelled && t.relabelSpeakersWithNames)
        return relabelSpeakers(text, me, them);
    return text;
}

// Entries must be lowercase, since cleanNoiseLine looks for them in a lowercased line. They are
// cut out wherever they occur, and the rest of the line is then judged on its own.
const QStringList LocalSummarizer::noisePhrases{
    QStringLiteral("thank you for watching"),
    QStringLiteral("thanks for watching"),
    QString::fromUtf8(u8"mbc \ub274\uc2a4 \uc774\ub355\uc601\uc785\ub2c8\ub2e4"),
    QStringLiteral("please subscribe"),
    QStringLiteral("like and subscribe"),
};

// The lookup is exact, so both the entries and the argument must be lowercase. Ordinary words such
// as "for", "all" and "the" may be listed because a line goes only when all its words are here:
// "thank you all for watching" is dropped, "thank you all for the budget" is kept.
bool LocalSummarizer::isNoiseWord(const QString& lowercasedWord) {
    static const QSet<QString> words{
        "thank",    "thanks",  "you",     "okay",   "ok",      "yeah",     "yes",    "yep",
        "no",       "mm",      "hmm",     "mm-hmm", "uh-huh",  "right",    "sure",   "amen",
        "bye",      "bye-bye", "hello",   "hi",     "gracias", "obrigado", "tchau",  "for",
        "watching", "all",     "alright", "good",   "great",   "cool",     "gotcha", "um",
        "uh",       "so",      "and",     "the",    "a",       "oh",       "wow",    "sorry",
    };
    return words.contains(lowercasedWord);
}

// Cuts the stock phrases, then judges what follows the label. "Me: okay, yeah" has only noise
// words and is dropped; "Me: okay, Friday" is kept whole, fillers included; "Them: thanks for
// watching" loses the phrase, has no words left and stays as a bare label.
std::optional<QString> LocalSummarizer::cleanNoiseLine(const QString& line) {
    const QString lowered = line.toLower();
    QString cut = line;
    for (const QString& phrase : noisePhrases) {
        if (lowered.contains(phrase))
            cut.remove(phrase, Qt::CaseInsensitive);
    }
    // Only the text after the first colon is judged. Otherwise the label would count as a word,
    // and since "me" is not a noise word, no labelled line could ever be dropped.
    const qsizetype colon = cut.indexOf(u':');
    const QString body = colon < 0 ? cut : cut.mid(colon + 1);
    const QStringList words = letterWords(body.toLower());
    if (!words.isEmpty()) {
        for (const QString& word : words) {
            if (!isNoiseWord(word))
                return cut;
        }
        return std::nullopt;
    }
    // No word at all: a bare label or a line of digits stays, a blank line stays blank.
    return trimmedOfBlanks(cut).isEmpty() ? QString() : cut;
}

QString LocalSummarizer::removeNoiseLines(const QString& text) {
    QStringList kept;
    // An empty result is still a value, so blank lines survive and paragraphs stay apart; only a
    // line without a value disappears, together with its line break. The order of lines does not
    // change.
    for (const QString& line : text.split(u'\n')) {
        if (std::optional<QString> cleaned = cleanNoiseLine(line))
            kept.append(*cleaned);
    }
    return kept.join(u'\n');
}

QString LocalSummarizer::relabelSpeakers(const QString& transcript,
                                         const std::optional<QString>& me,
                                         const QStringList& them) {
    static const QString meLabel = QStringLiteral("Me:");
    static const QString themLabel = QStringLiteral("Them:");
    // Without a proven name the user's lines keep "Me:", so a failed identification still leaves
    // the two sides distinct.
    const QString userLabel = me ? *me + u':' : meLabel;
    // With two or more names the line does not say which of them spoke, so the label stays. For
    // "Them: hi", the list ["Ben"] gives "Ben: hi", ["Ben", "Cy"] leaves it alone, and an empty
    // list gives "Other participant: hi".
    const QString otherLabel = them.isEmpty()     ? QStringLiteral("Other participant:")
                               : them.size() == 1 ? them.first() + u':'
                                                  : themLabel;
    QStringList lines = transcript.split(u'\n');
    for (QString& line : lines) {
        // Only a label at the very start is replaced, so "Me:" quoted inside a sentence is
        // untouched. The else keeps a line whose label was just replaced from being tested for the
        // second one.
        if (line.startsWith(meLabel))
            line.replace(0, meLabel.size(), userLabel);
        else if (line.startsWith(themLabel))
            line.replace(0, themLabel.size(), otherLabel);
    }
    return lines.join(u'\n');
}

// --- participants

const QString LocalSummarizer::identificationInstruction = QStringLiteral(
    "Identify the people who are actually speaking in this meeting transcript. \"Me\" is the user; "
    "\"Them\" is everyone else who speaks.\n"
    "A name belongs to a speaker only if that speaker introduces themselves with it (\"I'm Sam\") "
    "or "
    "another speaker addresses them by it (\"Thanks, Sam\"). A person who is merely mentioned or "
    "talked "
    "about is NOT a participant, even if named many times. Never guess.\n"
    "Respond with a single JSON object and nothing else:\n"
    "{\"me\": \"first name or null\", \"me_evidence\": \"exact transcript line that proves it, or "
    "null\", "
    "\"them\": [\"first name\", ...], \"them_evidence\": [\"exact transcript line that proves each "
    "name\", "
    "...]}\n"
    "Use null and empty lists when no name is stated.");

// Each test can only reject. Name "Sam" with evidence "Them: Thanks, Sam" passes when "them:
// thanks, sam" occurs in the excerpt: that line has 17 graphemes, under the limit of 24, so all of
// it must match. The excerpt must come in lowercased, as the evidence is lowered here before the
// search.
std::optional<QString> LocalSummarizer::validatedName(const std::optional<QString>& name,
                                                      const std::optional<QString>& evidence,
                                                      const QString& excerptLowercased) {
    if (!name)
        return std::nullopt;
    const QString trimmedName = name->trimmed();
    // Models sometimes write the word null as a string where JSON null was asked for, so it is
    // refused in any case of letters.
    if (trimmedName.isEmpty() || trimmedName.toLower() == u"null")
        return std::nullopt;
    if (!evidence)
        return std::nullopt;
    const QString trimmedEvidence = evidence->trimmed();
    // Evidence of three graphemes or fewer, such as the bare name "Sam", would prove nothing
    // beyond the name itself.
    if (graphemeCount(trimmedEvidence) <= 3)
        return std::nullopt;
    const QString loweredEvidence = trimmedEvidence.toLower();
    if (!loweredEvidence.contains(trimmedName.toLower()))
        return std::nullopt;
    // Only the opening must match, so a long quote that strays from the transcript after 24
    // graphemes is still accepted. The name itself may stand anywhere in the evidence.
    if (!excerptLowercased.contains(firstGraphemes(loweredEvidence, evidenceMatchLength)))
        return std::nullopt;
    return trimmedName;
}

// Asks the model for names with evidence, then keeps only what validatedName can confirm in the
// text that was sent. The caller gets the empty value for a failed call or an unreadable answer,
// and the notes go on without names.
QCoro::Task<LocalSummarizer::Participants> LocalSummarizer::identifyParticipants(
    QStringList sections, std::optional<QStringList> attendees, QString userContext,
    CancellationToken token) {
    QString system = identificationInstruction;
    if (attendees && !attendees->isEmpty())
        system += QStringLiteral("\nCalendar attendees: ") + attendees->join(QStringLiteral(", "));
    if (!userContext.isEmpty())
        system += QStringLiteral("\nThe user (\"Me\") is described here:\n") +
                  firstGraphemes(userContext, userContextLength);
    // The system text must be complete before this, as the room is worked out from it. With no
    // limit reported the excerpt may have 9000 graphemes; a room of 4000 gives 4000, and one of
    // 20000 still gives 9000.
    const qsizetype room = std::min<qsizetype>(
        excerptLength,
        BYOKEngine::transcriptRoom(system, identificationMaxTokens).value_or(excerptLength));
    // At most the first two sections are used, and fewer are fine. Evidence is later checked
    // against this excerpt, so a name spoken only after it cannot be confirmed.
    const QString excerpt = firstGraphemes(sections.mid(0, 2).join(u'\n'), room);

    QString reply;
    try {
        reply = co_await BYOKEngine::generate(QStringLiteral("summary"), system, excerpt,
                                              identificationMaxTokens, identificationTemperature,
                                              false, token);
    } catch (const std::exception&) {
        // Without names the notes keep the plain labels; the notes call reports any lasting fault.
        co_return Participants{};
    }

    const std::optional<QString> object = LocalInsightsSpec::extractJSONObject(reply);
    if (!object)
        co_return Participants{};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(object->toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return Participants{};
    const QJsonObject answer = document.object();

    Participants participants;
    // Lowered once here and shared by the checks on all the names.
    const QString loweredExcerpt = excerpt.toLower();
    participants.me =
        validatedName(textValue(answer, QStringLiteral("me")),
                      textValue(answer, QStringLiteral("me_evidence")), loweredExcerpt);
    const QStringList proposed = textList(answer, QStringLiteral("them"));
    const QStringList evidence = textList(answer, QStringLiteral("them_evidence"));
    // Names and evidence go by index. With three names and two evidence lines the third has no
    // proof and is rejected; a rejected name does not shift the pairs after it.
    for (qsizetype i = 0; i < proposed.size(); ++i) {
        const std::optional<QString> line =
            i < evidence.size() ? std::optional<QString>(evidence[i]) : std::nullopt;
        if (std::optional<QString> name = validatedName(proposed[i], line, loweredExcerpt))
            participants.them.append(*name);
    }
    // Built last, from the confirmed names only, so a proposal that failed its check never reaches
    // the later prompts.
    participants.prompt = participantsPrompt(participants.me, participants.them);
    co_return participants;
}

}  // namespace tessarine
