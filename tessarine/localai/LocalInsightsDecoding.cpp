/*
 * Turns the text reply of a language model into the meeting insights document. A reply passes
 * through three stages: its JSON object is cut out of the surrounding text and repaired, it is
 * parsed into raw records whose fields may each be absent, and those records are mapped onto the
 * document with fallbacks for what is missing or unknown. The two parse functions cover the first
 * two stages and makeInsightsResponse the third, so the raw records are the only thing passed
 * between them. Nothing is kept from one call to the next, and a reply that cannot be read comes
 * back as an empty optional rather than as an exception.
 */
#include "localai/LocalInsightsDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/Json.h"

namespace tessarine::LocalInsightsSpec {

// --- raw records
// ----------------------------------------------------------------------------------

namespace {

// The list under `key` when it is an array of objects only; absent otherwise.
template <typename Raw>
std::optional<QList<Raw>> recordList(const QJsonObject& object, QStringView key) {
    const std::optional<QJsonArray> items = json::array(object, key);
    if (!items)
        return std::nullopt;
    QList<Raw> records;
    records.reserve(items->size());
    for (const QJsonValue& item : *items) {
        // One element that is no object discards the whole list, not just itself: [{"text": "a"},
        // 3] reads as absent. An empty array is still a list, with no records in it.
        std::optional<Raw> record = Raw::fromJson(item);
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// A missing key gives an undefined value, which is no object, so a missing, null or wrongly typed
// record all come out as absent.
template <typename Raw>
std::optional<Raw> record(const QJsonObject& object, QStringView key) {
    return Raw::fromJson(object.value(key));
}

}  // namespace

// Like its siblings below, refuses only a value that is no object. An empty object is accepted and
// gives a record with no field set, so a caller has to check the fields as well as the record.
std::optional<RawClassification> RawClassification::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    return RawClassification{json::string(o, u"meeting_type"), json::string(o, u"meeting_role")};
}

std::optional<RawAgenda> RawAgenda::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The values are matched to the members by position, not by name, so their order here must
    // follow the order in which the struct declares them.
    return RawAgenda{json::boolean(o, u"had_agenda"), json::number(o, u"timestamp"),
                     json::string(o, u"agenda_text"), json::string(o, u"clarity"),
                     json::string(o, u"assessment"),  json::string(o, u"coaching_note")};
}

std::optional<RawActionItem> RawActionItem::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    return RawActionItem{json::string(o, u"text"), json::number(o, u"timestamp")};
}

std::optional<RawClose> RawClose::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // A malformed action item costs only the list of action items; the flags, the texts and the
    // time of the close are still read.
    return RawClose{
        json::boolean(o, u"had_summary"),    json::boolean(o, u"had_action_items"),
        json::boolean(o, u"had_next_steps"), json::number(o, u"close_timestamp"),
        json::string(o, u"close_text"),      recordList<RawActionItem>(o, u"action_items"),
        json::string(o, u"assessment"),      json::string(o, u"coaching_note")};
}

std::optional<RawEvidence> RawEvidence::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    return RawEvidence{json::number(o, u"timestamp"), json::string(o, u"quote"),
                       json::string(o, u"takeaway")};
}

std::optional<RawDynamicBlock> RawDynamicBlock::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The evidence list is absent as a whole when one of its entries is no object, while the block
    // itself stays.
    return RawDynamicBlock{json::string(o, u"id"),         json::string(o, u"title"),
                           json::string(o, u"assessment"), json::number(o, u"score"),
                           json::string(o, u"summary"),    recordList<RawEvidence>(o, u"evidence"),
                           json::string(o, u"next_step")};
}

std::optional<RawRecommendation> RawRecommendation::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The priority stays a floating-point number at this stage, so that makeRecommendations can
    // still order 1.2 before 1.4 although both round to 1.
    return RawRecommendation{json::string(o, u"type"),     json::number(o, u"priority"),
                             json::string(o, u"title"),    json::string(o, u"body"),
                             json::string(o, u"icon"),     json::string(o, u"style"),
                             json::number(o, u"timestamp")};
}

std::optional<RawAnalysis> RawAnalysis::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The four parts are read independently: one that is missing or malformed is absent without
    // affecting the other three.
    return RawAnalysis{record<RawAgenda>(o, u"agenda_setting"),
                       record<RawClose>(o, u"meeting_close"),
                       recordList<RawDynamicBlock>(o, u"dynamic_blocks"),
                       recordList<RawRecommendation>(o, u"recommendations")};
}

// --- repairs of the reply text
// --------------------------------------------------------------------

namespace {

const QString fence = QStringLiteral("```");

// What \s matches in the common (ICU) regular-expression syntax: [\t\n\f\r\p{Z}].
bool isPatternSpace(QChar c) {
    // The three separator categories cover \p{Z}, the no-break space included. Tab, line feed,
    // form feed and carriage return are control characters in Unicode, so they need the test of
    // their own below.
    switch (c.category()) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    }
}

// The decimal digit (of any script, what \d matches) at `i`: its value and its length in code
// units, or a length of 0 when there is none.
struct Digit {
    int value = 0;
    qsizetype length = 0;
};

Digit digitAt(QStringView text, qsizetype i) {
    if (i >= text.size())
        return {};
    char32_t c = text[i].unicode();
    qsizetype length = 1;
    // Digits outside the basic plane take two code units, and the returned length tells the caller
    // how far to step. A surrogate without its partner keeps its own category, which is not that
    // of a digit, and is refused below.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        length = 2;
    }
    if (QChar::category(c) != QChar::Number_DecimalDigit)
        return {};
    return {QChar::digitValue(c), length};
}

// Exactly `count` digits at `i`: their value, and `i` moved past them; none otherwise.
std::optional<int> digitsAt(QStringView text, qsizetype& i, int count) {
    int value = 0;
    // Works on a copy of the position, so that a failure half way leaves the caller's index where
    // it was.
    qsizetype at = i;
    for (int k = 0; k < count; ++k) {
        const Digit d = digitAt(text, at);
        if (d.length == 0)
            return std::nullopt;
        // Leading zeros are harmless: "07" gives 0 * 10 + 7 = 7.
        value = value * 10 + d.value;
        at += d.length;
    }
    i = at;
    return value;
}

// Letters of ASCII and the underscore only. A key with a digit or a hyphen in it ends the run
// before its closing quote, so timeAt does not take it for a time key.
bool isKeyLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

// A time at `start` (a double quote) in the manner of the expression
//   ("[A-Za-z_]*timestamp[A-Za-z_]*"\s*:\s*)"?(\d{1,2}):(\d{2})(?::(\d{2}))?"?
// The key's letters run up to its closing quote, so the key is the whole run, and a run without
// "timestamp" fails at once: a scan that stays linear where the expression, backtracking over
// long runs of letters, need not. Gives the end of the match and its replacement.
struct TimeMatch {
    qsizetype end = 0;
    QString replacement;
};

// The key, its colon and the space after it are kept and only the value is rewritten: "timestamp":
// "1:02:03" becomes "timestamp": 3723, without quotes, from 1 * 3600 + 2 * 60 + 3. A value that is
// already a plain number has no colon after its digits and does not match.
std::optional<TimeMatch> timeAt(QStringView text, qsizetype start) {
    const qsizetype n = text.size();
    qsizetype i = start + 1;
    while (i < n && isKeyLetter(text[i]))
        ++i;
    // The run must end in the closing quote and contain the word in lower case, so
    // "close_timestamp" qualifies and "time" does not.
    if (i >= n || text[i] != u'"' || !text.mid(start + 1, i - start - 1).contains(u"timestamp"))
        return std::nullopt;
    ++i;
    while (i < n && isPatternSpace(text[i]))
        ++i;
    if (i >= n || text[i] != u':')
        return std::nullopt;
    ++i;
    while (i < n && isPatternSpace(text[i]))
        ++i;
    // Taken before the optional opening quote, which leaves that quote out of the kept part; the
    // replacement then reads as a number and not as a string.
    const qsizetype keyEnd = i;
    if (i < n && text[i] == u'"')
        ++i;

    // One or two digits, then the colon (three digits never match).
    std::optional<int> first = digitsAt(text, i, 1);
    if (!first)
        return std::nullopt;
    // The second digit is optional, so 5:30 and 05:30 both give 330 seconds.
    if (const Digit second = digitAt(text, i); second.length != 0) {
        first = *first * 10 + second.value;
        i += second.length;
    }
    if (i >= n || text[i] != u':')
        return std::nullopt;
    ++i;
    const std::optional<int> middle = digitsAt(text, i, 2);
    if (!middle)
        return std::nullopt;
    std::optional<int> last;
    if (i < n && text[i] == u':') {
        // The seconds are tried on a separate index, and the match grows past the second colon
        // only when two digits follow it.
        qsizetype after = i + 1;
        if ((last = digitsAt(text, after, 2)))
            i = after;
    }
    if (i < n && text[i] == u'"')
        ++i;

    // Two parts are minutes and seconds, three are hours, minutes and seconds. The parts are not
    // held below 60, so 90:15 is 90 * 60 + 15 = 5415.
    const qint64 seconds =
        last ? qint64(*first) * 3600 + *middle * 60 + *last : qint64(*first) * 60 + *middle;
    return TimeMatch{i, text.mid(start, keyEnd - start).toString() + QString::number(seconds)};
}

// Where the scanners of a reply stand after a stretch of it.
struct Nesting {
    std::vector<char16_t> closers;  // the expected closing brackets, innermost last
    bool inString = false;
    // An index into the scanned text, whose character there is itself kept. It starts at 0, the
    // opening brace, so text without any cut point shrinks to that brace.
    qsizetype cut = 0;  // the last cut point seen
};

// The cut-point scan over `text` (which starts at its first "{"): the closing quote of a string,
// a comma and a closing bracket are cut points; a closing bracket pops its opener only when it
// matches it.
Nesting scanNesting(QStringView text) {
    Nesting state;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (state.inString) {
            // The character after a backslash is passed over whatever it is, so an escaped quote
            // does not end the string and an escaped backslash does not escape what follows it.
            if (escaped) {
                escaped = false;
            } else if (c == u'\\') {
                escaped = true;
            } else if (c == u'"') {
                state.inString = false;
                state.cut = i;
            }
            continue;
        }
        switch (c.unicode()) {
            case u'[':
                state.closers.push_back(u']');
                break;
            case u'{':
                state.closers.push_back(u'}');
                break;
            case u']':
            case u'}':
                // A bracket of the wrong kind leaves the stack alone, so the openers still waiting
                // keep their closers, but it counts as a cut point all the same.
                if (!state.closers.empty() && state.closers.back() == c.unicode())
                    state.closers.pop_back();
                state.cut = i;
                break;
            case u',':
                state.cut = i;
                break;
            case u'"':
                state.inString = true;
                break;
            default:
                break;
        }
    }
    return state;
}

}  // namespace

// Returns the first balanced object and ignores the text before and after it. Braces inside
// strings do not count: from Sure: {"a": "}"} done it takes {"a": "}"}. An object that never
// closes gives none, which sends parseReply on to closeTruncatedJSON.
std::optional<QString> extractJSONObject(const QString& reply) {
    QString text = reply.trimmed();
    if (text.startsWith(fence)) {
        // The whole first line goes, because a language word may follow the fence. A fenced reply
        // of a single line therefore leaves nothing to search.
        const qsizetype lineFeed = text.indexOf(u'\n');
        text = lineFeed < 0 ? QString() : text.mid(lineFeed + 1);
        // The opening fence is already gone here, so the last one found is the closing one; a
        // reply that broke off before it is left as long as it is.
        if (const qsizetype closing = text.lastIndexOf(fence); closing >= 0)
            text.truncate(closing);
    }
    const qsizetype start = text.indexOf(u'{');
    if (start < 0)
        return std::nullopt;
    qsizetype depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'{') {
            // Only braces are counted. The scan starts on one, so the depth is at least 1 before a
            // closing brace can bring it to 0.
            ++depth;
        } else if (c == u'}' && --depth == 0) {
            return text.mid(start, i - start + 1);
        }
    }
    return std::nullopt;
}

// Drops the unfinished tail and closes what is still open. In {"a":[1,2 the last cut point is the
// comma, since the 2 might be the start of a longer number; {"a":[1 is kept and becomes {"a":[1]}.
std::optional<QString> closeTruncatedJSON(const QString& reply) {
    QString text = reply.trimmed();
    if (text.startsWith(fence)) {
        // No closing fence is looked for, because backticks are no cut points and fall away with
        // the tail. Without a line feed the text stays whole, and the search for the brace skips
        // the fence.
        if (const qsizetype lineFeed = text.indexOf(u'\n'); lineFeed >= 0)
            text = text.mid(lineFeed + 1);
    }
    const qsizetype start = text.indexOf(u'{');
    if (start < 0)
        return std::nullopt;
    const QStringView object = QStringView(text).mid(start);
    const Nesting whole = scanNesting(object);
    // With each bracket and string closed there is nothing to repair.
    if (whole.closers.empty() && !whole.inString)
        return std::nullopt;

    QString closed = object.left(whole.cut + 1).toString();
    // A comma left at the end would need another element after it, so it goes before the closers
    // are added.
    if (closed.endsWith(u','))
        closed.chop(1);
    // Scanned again because the cut may have dropped brackets that the first scan saw open:
    // {"x":[1,{ has three open, but the kept {"x":[1 needs only two closers.
    const Nesting kept = scanNesting(closed);
    closed.reserve(closed.size() + 1 + qsizetype(kept.closers.size()));
    if (kept.inString)
        closed += u'"';
    // The innermost bracket was pushed last and has to be closed first, hence the reverse order.
    for (auto it = kept.closers.rbegin(); it != kept.closers.rend(); ++it)
        closed += QChar(*it);
    return closed;
}

// Has to run on the text, before it is parsed: a bare 1:02 is not valid JSON and would make the
// parser refuse the whole reply.
QString normalizeTimestamps(const QString& json) {
    QString out;
    qsizetype copied = 0;  // json[0, copied) is in `out` or replaced there
    // Each double quote is tried as the start of a key. After a match the search goes on behind
    // the replaced time, otherwise one character further, so it advances on every round.
    for (qsizetype i = json.indexOf(u'"'); i >= 0; i = json.indexOf(u'"', i)) {
        const std::optional<TimeMatch> match = timeAt(json, i);
        if (!match) {
            ++i;
            continue;
        }
        if (out.isEmpty())
            out.reserve(json.size());
        out += QStringView(json).mid(copied, i - copied);
        out += match->replacement;
        copied = i = match->end;
    }
    // A match ends beyond the start of the text, so 0 can only mean that nothing was replaced and
    // the input goes back unchanged.
    if (copied == 0)
        return json;
    out += QStringView(json).mid(copied);
    return out;
}

// Removes a comma that has only space between it and a closing bracket, together with that space:
// [1, 2, ] becomes [1, 2].
QString removeTrailingCommas(const QString& json) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = json.indexOf(u','); i >= 0; i = json.indexOf(u',', i)) {
        qsizetype next = i + 1;
        while (next < json.size() && isPatternSpace(json[next]))
            ++next;
        if (next < json.size() && (json[next] == u'}' || json[next] == u']')) {
            out += QStringView(json).mid(copied, i - copied);
            copied = next;  // the bracket itself stays
        }
        // Goes on from the first character that is not space, which may itself be the next comma.
        i = next;
    }
    if (copied == 0)
        return json;
    out += QStringView(json).mid(copied);
    return out;
}

// --- decoding
// -------------------------------------------------------------------------------------

namespace {

// An object without keys passes, so a caller that needs a particular key has to ask for it
// separately, as onlySchemaWords does for "type".
bool keysWithin(const QJsonObject& object, const QStringList& allowed) {
    const QStringList keys = object.keys();
    return std::all_of(keys.begin(), keys.end(),
                       [&](const QString& key) { return allowed.contains(key); });
}

// A field or object described in schema words alone.
bool onlySchemaWords(const QJsonObject& object) {
    static const QStringList words{u"type"_qs,
                                   u"description"_qs,
                                   u"enum"_qs,
                                   u"items"_qs,
                                   u"properties"_qs,
                                   u"required"_qs,
                                   u"minItems"_qs,
                                   u"maxItems"_qs,
                                   u"minimum"_qs,
                                   u"maximum"_qs,
                                   u"additionalProperties"_qs};
    return object.contains(u"type") && keysWithin(object, words);
}

// The choice a field description makes: its one "enum" value.
std::optional<QJsonValue> chosenValue(const QJsonObject& object) {
    // A missing "enum" reads as an empty array and so as no choice. {"type": "string", "enum":
    // ["a"]} gives "a"; with two entries left nothing has been chosen.
    const QJsonArray choices = object.value(u"enum").toArray();
    if (onlySchemaWords(object) && choices.size() == 1 && !choices.first().isObject() &&
        !choices.first().isArray())
        return choices.first();
    return std::nullopt;
}

// The schema given back with nothing chosen: descriptions all the way down. It answers nothing,
// so it is no reply to read (the analysis is asked once more).
bool isSchemaEcho(const QJsonValue& value) {
    // A plain value anywhere in the description is an answer, and it makes the whole object one.
    // {"type": "object", "properties": {"a": {"type": "string"}}} is an echo; with "a": "x" in its
    // place it is not.
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    if (!onlySchemaWords(object) || chosenValue(object))
        return false;
    if (object.contains(u"properties")) {
        const QJsonObject properties = object.value(u"properties").toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            // The list of required names, given back one level too deep.
            const bool misplacedRequired = it.key() == u"required" && it.value().isArray();
            if (!misplacedRequired && !isSchemaEcho(it.value()))
                return false;
        }
    }
    // Values given as a list under "items" are an array and no description, so they too make the
    // object an answer.
    return !object.contains(u"items") || isSchemaEcho(object.value(u"items"));
}

// A small model shown the schema sometimes answers in the schema's own shape: an object's values
// under "properties", a list under "items", a field as {"type": "string", "value": ...} or as the
// one choice left of its "enum". Those wrappers come off so that the values it gave are read. No
// answer of these schemas has such a field itself (a recommendation's "type" is a category, never
// "object" or "array", and it has no "value").
QJsonValue withoutSchemaWrappers(const QJsonValue& value) {
    // Works from the outside in and calls itself on what it uncovers, so nested wrappers come off
    // in one pass: {"type": "object", "properties": {"a": {"type": "string", "value": "x"}}}
    // becomes {"a": "x"}.
    if (value.isArray()) {
        QJsonArray items;
        for (const QJsonValue& item : value.toArray())
            items.append(withoutSchemaWrappers(item));
        return items;
    }
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    const QJsonValue type = object.value(u"type");
    // Unwrapped only when "properties" really holds an object; the list below asks the same of its
    // "items".
    if (type == u"object"_qs && object.value(u"properties").isObject())
        return withoutSchemaWrappers(object.value(u"properties"));
    if (type == u"array"_qs && object.value(u"items").isArray())
        return withoutSchemaWrappers(object.value(u"items"));
    if (std::optional<QJsonValue> chosen = chosenValue(object))
        return *chosen;
    static const QStringList valueWords{u"type"_qs, u"value"_qs, u"description"_qs, u"enum"_qs};
    // Any key beyond these four marks an object with content of its own, which is kept and only
    // searched further down.
    if (type.isString() && object.contains(u"value") && keysWithin(object, valueWords))
        return withoutSchemaWrappers(object.value(u"value"));
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = withoutSchemaWrappers(it.value());
    return object;
}

template <typename Raw>
std::optional<Raw> decodeRecord(const QString& json) {
    // The echo test comes before the unwrapping, which would strip the very words it goes by and
    // leave an empty answer looking like a real one. A top-level array is refused, as the records
    // are read from an object.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        isSchemaEcho(document.object()))
        return std::nullopt;
    return Raw::fromJson(withoutSchemaWrappers(document.object()));
}

// The steps common to both replies. Closing a truncated object is tried only when no balanced one
// was found; an object that is balanced but does not parse gets no such second attempt.
template <typename Raw>
std::optional<Raw> parseReply(const QString& reply) {
    std::optional<QString> json = extractJSONObject(reply);
    if (!json)
        json = closeTruncatedJSON(reply);
    if (!json)
        return std::nullopt;
    const QString normalized = normalizeTimestamps(*json);
    if (std::optional<Raw> raw = decodeRecord<Raw>(normalized))
        return raw;
    // Trailing commas are touched only after the text failed to decode with them, so a reply that
    // reads at the first attempt is not altered by this step.
    return decodeRecord<Raw>(removeTrailingCommas(normalized));
}

}  // namespace

// An object without the expected fields still counts as a reply, with those fields absent; none
// means that no object could be read.
std::optional<RawClassification> parseClassification(const QString& reply) {
    return parseReply<RawClassification>(reply);
}

// Each part of the result may be absent on its own, which makeInsightsResponse allows for.
std::optional<RawAnalysis> parseAnalysis(const QString& reply) {
    return parseReply<RawAnalysis>(reply);
}

// --- mapping onto the insights document
// -----------------------------------------------------------

namespace {

// The accepted value of an enumerated text, or the fallback.
template <typename E>
E accepted(const std::optional<QString>& raw, E fallback) {
    // A missing text and one that names no known value are treated alike.
    if (raw) {
        if (const std::optional<E> value = fromString<E>(*raw))
            return *value;
    }
    return fallback;
}

// A time the document can show: finite and after the start.
std::optional<double> positiveTime(const std::optional<double>& raw) {
    // The finite test refuses infinity as well as NaN. A time of 0 counts as no time.
    if (raw && std::isfinite(*raw) && *raw > 0)
        return raw;
    return std::nullopt;
}

}  // namespace

// No record gives no analysis, whereas a record with no field set gives one that says the agenda
// was missing.
std::optional<AgendaSettingAnalysis> makeAgendaSetting(const std::optional<RawAgenda>& raw) {
    if (!raw)
        return std::nullopt;
    AgendaSettingAnalysis agenda;
    agenda.hadAgenda = raw->had_agenda.value_or(false);
    if (agenda.hadAgenda) {
        // The time and the text are used only when the reply says there was an agenda; without
        // that they are dropped even if given.
        agenda.agendaMoment =
            AgendaMoment{raw->timestamp.value_or(0), raw->agenda_text.value_or(QString()),
                         accepted(raw->clarity, AgendaClarity::None)};
    }
    // An assessment the reply names is taken as it is, even against the flag. The flag decides
    // only when there is none or it is unknown.
    agenda.assessment = accepted(
        raw->assessment, agenda.hadAgenda ? AgendaAssessment::Present : AgendaAssessment::Missing);
    agenda.suggestion = raw->coaching_note.value_or(QString());
    return agenda;
}

std::optional<MeetingCloseAnalysis> makeMeetingClose(const std::optional<RawClose>& raw) {
    if (!raw)
        return std::nullopt;
    MeetingCloseAnalysis close;
    close.hadSummary = raw->had_summary.value_or(false);
    close.hadActionItems = raw->had_action_items.value_or(false);
    close.hadNextSteps = raw->had_next_steps.value_or(false);
    const double time = raw->close_timestamp.value_or(0);
    const QString text = raw->close_text.value_or(QString());
    // Either a time or a text is enough for a moment; the other then stays at 0 or empty.
    if (time != 0 || !text.isEmpty())
        close.closeMoment = CloseMoment{time, text};
    if (raw->action_items) {
        // The raw items carry no id, so each gets a new one here, and mapping the same reply twice
        // gives different ids.
        for (const RawActionItem& item : *raw->action_items)
            close.actionItems.append(
                {json::newUuidString(), item.text.value_or(QString()), item.timestamp.value_or(0)});
    }
    const bool anyElement = close.hadSummary || close.hadActionItems || close.hadNextSteps;
    close.assessment =
        accepted(raw->assessment, anyElement ? CloseAssessment::Adequate : CloseAssessment::Abrupt);
    close.suggestion = raw->coaching_note.value_or(QString());
    return close;
}

// Keeps the order of the reply, not that of the request, and lets through only blocks whose id was
// requested, each id once. Without specs the result is empty whatever the reply holds.
QList<MeetingDynamicInsightBlock> makeDynamicBlocks(
    const std::optional<QList<RawDynamicBlock>>& raw, const QList<DynamicBlockSpec>& specs) {
    QList<MeetingDynamicInsightBlock> blocks;
    if (!raw || specs.isEmpty())
        return blocks;
    // Should two specs share an id, the later one replaces the earlier, and its label is the one
    // used.
    QHash<QString, DynamicBlockSpec> byId;
    for (const DynamicBlockSpec& requested : specs)
        byId.insert(requested.id, requested);

    // The first block with an id wins. It uses up the id even when it is not applicable and is
    // removed later, so a second block with that id does not step in.
    QSet<QString> taken;
    for (const RawDynamicBlock& block : *raw) {
        const QString key = block.id.value_or(QString());
        const auto requested = byId.constFind(key);
        if (requested == byId.cend() || taken.contains(key))
            continue;
        taken.insert(key);

        MeetingDynamicInsightBlock out;
        out.id = key;
        out.assessment = accepted(block.assessment, DynamicInsightAssessment::Mixed);
        if (block.evidence) {
            // The first two entries are taken before blank ones are dropped, so a blank one among
            // them is not made up for by the third.
            for (const RawEvidence& item : block.evidence->mid(0, 2)) {
                DynamicInsightEvidence evidence{positiveTime(item.timestamp).value_or(0),
                                                item.quote.value_or(QString()),
                                                item.takeaway.value_or(QString())};
                if (!evidence.quote.isEmpty() || !evidence.takeaway.isEmpty())
                    out.evidence.append(std::move(evidence));
            }
        }
        // A title of spaces alone falls back to the label of the spec; any other title is kept
        // with its spaces.
        out.title =
            block.title && !block.title->trimmed().isEmpty() ? *block.title : requested->label;
        // The finite test must come before the clamp, because NaN compares false with both bounds
        // and would pass through it. With the bounds 7.2 becomes 5 and 0 becomes 1.
        if (out.assessment != DynamicInsightAssessment::NotApplicable && block.score &&
            std::isfinite(*block.score)) {
            // Held to 1..5 before it becomes an integer, so a score beyond the 64-bit range is 5.
            out.score = json::roundedInteger(std::clamp(*block.score, 1.0, 5.0));
        }
        out.summary = block.summary.value_or(QString());
        out.nextStep = block.next_step.value_or(QString());
        blocks.append(std::move(out));
    }
    return blocks;
}

Recommendation makeRecommendation(const RawRecommendation& raw) {
    Recommendation out;
    out.id = json::newUuidString();
    out.type = accepted(raw.type, RecommendationType::Tip);
    // A priority whose nearest whole number leaves the 64-bit range reads as 0, like one that is
    // not finite.
    out.priority = raw.priority ? json::roundedInteger(*raw.priority).value_or(0) : 0;
    out.title = raw.title.value_or(QString());
    out.body = raw.body.value_or(QString());
    // An empty icon stays absent, so a reader of the result need not test for empty text as well.
    if (raw.icon && !raw.icon->isEmpty())
        out.icon = raw.icon;
    out.style = accepted(raw.style, RecommendationStyle::Neutral);
    // The time decides the action too: only a recommendation with a usable moment offers playback,
    // the others have no action and no label.
    out.timestamp = positiveTime(raw.timestamp);
    if (out.timestamp) {
        out.actionLabel = QStringLiteral("Listen");
        out.actionType = RecommendationActionType::Play;
    } else {
        out.actionType = RecommendationActionType::None;
    }
    return out;
}

QList<Recommendation> makeRecommendations(const std::optional<QList<RawRecommendation>>& raw) {
    QList<Recommendation> recommendations;
    if (!raw)
        return recommendations;
    // Pointers are sorted in place of the records, which saves moving their texts about. They
    // point into the caller's list, which is not changed while they are in use.
    std::vector<const RawRecommendation*> ordered;
    ordered.reserve(size_t(raw->size()));
    for (const RawRecommendation& item : *raw)
        ordered.push_back(&item);
    // NaN must not reach the sort: it compares false with everything, which breaks the ordering
    // std::stable_sort requires. Like an absent priority it counts as 0 and so comes before 1.
    auto priority = [](const RawRecommendation* item) {
        return item->priority && !std::isnan(*item->priority) ? *item->priority : 0.0;
    };
    // Lower numbers come first, and equal ones keep the order of the reply. The comparison uses
    // the unrounded values.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const RawRecommendation* a, const RawRecommendation* b) {
                         return priority(a) < priority(b);
                     });
    recommendations.reserve(raw->size());
    for (const RawRecommendation* item : ordered)
        recommendations.append(makeRecommendation(*item));
    return recommendations;
}

MeetingInsightsResponse makeInsightsResponse(const RawAnalysis& analysis,
                                             const std::optional<FillerWordsAnalysis>& fillerWords,
                                             const QString& meetingType,
                                             const std::optional<QString>& meetingRole,
                                             const QList<DynamicBlockSpec>& specs,
                                             bool includeAgenda, bool includeClose) {
    constexpr qsizetype maxRecommendations = 6;
    constexpr qsizetype maxEvidence = 2;

    QList<MeetingDynamicInsightBlock> dynamicBlocks =
        makeDynamicBlocks(analysis.dynamic_blocks, specs);
    // Blocks judged not applicable go before the layout is built, so they appear neither in it nor
    // in the list.
    dynamicBlocks.removeIf([](const MeetingDynamicInsightBlock& block) {
        return block.assessment == DynamicInsightAssessment::NotApplicable;
    });
    if (dynamicBlocks.size() > specs.size())
        dynamicBlocks.resize(specs.size());
    for (MeetingDynamicInsightBlock& block : dynamicBlocks) {
        if (block.evidence.size() > maxEvidence)
            block.evidence.resize(maxEvidence);
    }

    std::optional<AgendaSettingAnalysis> agenda;
    // A part that was not asked for stays absent even when the reply contains it.
    if (includeAgenda)
        agenda = makeAgendaSetting(analysis.agenda_setting);
    std::optional<MeetingCloseAnalysis> close;
    if (includeClose)
        close = makeMeetingClose(analysis.meeting_close);

    QList<Recommendation> recommendations = makeRecommendations(analysis.recommendations);
    // Sorted again because rounding can change the order: a priority of 1e30 came last by its raw
    // value but now reads as 0 and belongs before 1. The sort is stable, so 1.2 and 1.4, both now
    // 1, stay as they were.
    std::stable_sort(
        recommendations.begin(), recommendations.end(),
        [](const Recommendation& a, const Recommendation& b) { return a.priority < b.priority; });
    // The cut has to follow the sort, so that the entries dropped are those with the highest
    // numbers.
    if (recommendations.size() > maxRecommendations)
        recommendations.resize(maxRecommendations);

    // What counts is whether the part is there, so one that was not asked for and one the reply
    // left out are hidden alike.
    QSet<QString> hidden;
    if (!agenda)
        hidden.insert(InsightBlockType::agendaSetting);
    if (!close)
        hidden.insert(InsightBlockType::meetingClose);
    if (!fillerWords)
        hidden.insert(InsightBlockType::fillerWords);
    // Needs the final list of dynamic blocks, after the removals above and before the list is
    // moved into the response below.
    QList<InsightBlockDescriptor> blocks = insightBlocks(meetingType, dynamicBlocks, hidden);

    return MeetingInsightsResponse{fillerWords,
                                   agenda,
                                   close,
                                   recommendations,
                                   meetingType,
                                   meetingRole,
                                   std::move(blocks),
                                   std::move(dynamicBlocks)};
}

}  // namespace tessarine::LocalInsightsSpec
