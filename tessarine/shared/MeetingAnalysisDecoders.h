/*
 * Turns the JSON value of a chapter analysis into a MeetingAnalysis by descending through it:
 * decode and decodeIfPresent hand the value to decodeDocument, which calls one function per
 * record, and these call the single-value and list helpers. Each function checks that it holds an
 * object and then fetches members by key, so the order of members in the JSON has no bearing on
 * the named fields. A DecodingError travels up to the nearest holder that catches it: lenientList
 * for an element, optionalRecord for a nested record, decodeIssueTree for its answer,
 * decodeIfPresent for the whole document. The functions share no state, but a few steps inside
 * them depend on earlier ones, such as the clearing of chapters once unanalyzable has been read.
 */
#pragma once

// Reading the chapter-analysis document, written once for both JSON views and instantiated for
// each in a source of its own (MeetingAnalysisDecoding.cpp for Qt's values,
// MeetingAnalysisSimdDecoding.cpp for simdjson's), which keeps each compile to one view's code.
// Lenient records never throw once their value is an object; strict records throw DecodingError
// and whoever holds them leaves them out. Lists go through lenientList, which drops bad elements
// and reports once per list.
//
// Issue-tree nodes nest to any depth and are read recursively; both parsers refuse text nested
// deeper than 1024 levels, which bounds the recursion at some five hundred nodes.

#include "foundation/JsonView.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine::analysis_decoding {

using decoding::failType;
using decoding::isMissing;
using decoding::requiredInteger;
using decoding::requiredNumber;
using decoding::requiredText;
using decoding::requireObject;
using decoding::strictFlag;
using decoding::strictInteger;
using decoding::strictNumber;
using decoding::strictText;
using MA = MeetingAnalysis;
using Text = CanonicalText;
using Texts = QList<CanonicalText>;

// --- single values ---------------------------------------------------------------------------

template <typename V>
std::optional<Text> text(const V& v) {
    // There is no conversion from other JSON types: the number 5 gives nothing, not "5". An empty
    // text counts as present.
    if (v.isString())
        return Text(v.string());
    return std::nullopt;
}

// The fallback stands in for a missing key, a null or a wrong type, but not for an empty text: a
// status of "" stays "" and does not become "unknown".
template <typename V>
Text textOr(const V& v, const QString& fallback) {
    if (v.isString())
        return Text(v.string());
    return Text(fallback);
}

// The strict counterpart of lenientTexts, for records that fail whole: ["a", 3] throws here and
// costs the record that holds it, whereas lenientTexts would keep "a" and report the 3.
template <typename V>
std::optional<Texts> strictTexts(const V& o, const char* key) {
    const V v = o.member(key);
    // A missing or null list is allowed even in a strict record; it stays apart from an empty
    // list, which is returned as present and empty.
    if (isMissing(v))
        return std::nullopt;
    if (!v.isArray())
        failType(key, "a list of texts", v);
    Texts out;
    out.reserve(v.elementCount());
    v.forEachElement([&](const V& item) {
        // The throw leaves through forEachElement, so the texts gathered so far are discarded with
        // it.
        if (!item.isString())
            failType(key, "a list of texts", item);
        out.append(Text(item.string()));
    });
    return out;
}

// A map whose every value is a text; anything else gives nothing.
template <typename V>
std::optional<QMap<QString, Text>> textMap(const V& v) {
    if (!v.isObject())
        return std::nullopt;
    QMap<QString, Text> map;
    // The callback returns nothing that could end the walk, so after the first bad value the flag
    // turns the remaining calls into no-ops and the partial map is thrown away below.
    bool ok = true;
    v.forEachMember([&](const QString& key, const V& value) {
        if (!ok)
            return;
        if (!value.isString()) {
            ok = false;
            return;
        }
        // insert replaces the value of an equal key, so the value visited last stands for a
        // repeated key. An object without members gives an empty map, which is still a present
        // one.
        map.insert(key, Text(value.string()));
    });
    if (!ok)
        return std::nullopt;
    return map;
}

// An optional sign and ASCII digits, nothing else, inside the 64-bit range.
inline std::optional<qint64> wholeNumberFromText(const QString& s) {
    // "7", "+7" and "-7" are read as 7, 7 and -7; "3.5", "7a" and " 7" give nothing.
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Reached by the empty text and by a lone sign, neither of which has a digit for the loop
    // below to check.
    if (i == s.size())
        return std::nullopt;
    // The check comes before the conversion because toLongLong by itself would also accept white
    // space around the number.
    for (qsizetype j = i; j < s.size(); ++j) {
        if (s[j] < u'0' || s[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = QStringView(s).toLongLong(&ok, 10);
    // With only a sign and digits left, the conversion fails just for values out of range, such as
    // "9223372036854775808", which is one above the largest qint64.
    if (!ok)
        return std::nullopt;
    return value;
}

// --- lists -----------------------------------------------------------------------------------

template <typename V>
void reportList(const DecodingError& error, const char* key) {
    // V does not appear in the parameters, so callers have to name it, as in reportList<V>. The
    // meeting's id is not known at this depth, so list reports go out without one; the detail for
    // the key "turns" is "array:turns".
    MA::reportDecodeFailure(error, QStringLiteral("array:") + QLatin1String(key), std::nullopt);
}

// Absent or null give nothing; a value that is not a list gives nothing and is reported; bad
// elements are skipped and the first of their errors is reported once.
template <typename Container, typename V, typename F>
std::optional<Container> lenientList(const V& o, const char* key, F&& decodeElement) {
    // Container may be a QList or a std::vector: the code below uses just reserve, push_back and
    // empty, which both have. Callers whose field is not optional add value_or with an empty list,
    // and so give up the difference between an absent and an empty list.
    const V list = o.member(key);
    if (isMissing(list))
        return std::nullopt;
    if (!list.isArray()) {
        reportList<V>(DecodingError(QStringLiteral("key \"%1\": expected a list, found %2")
                                        .arg(QLatin1String(key), QLatin1String(list.kindName()))),
                      key);
        return std::nullopt;
    }
    Container out;
    out.reserve(list.elementCount());
    // Holds the first failure for the single report after the loop, so a list with a thousand bad
    // elements makes one log entry, not a thousand.
    std::optional<DecodingError> first;
    qsizetype index = 0;
    list.forEachElement([&](const V& item) {
        // The catch sits inside the callback so that a bad element ends its own decoding and not
        // the walk over the list. Only DecodingError is caught; another exception, such as a
        // failed allocation, still leaves the function.
        try {
            out.push_back(decodeElement(item));
        } catch (const DecodingError& e) {
            if (!first) {
                // The index counts from 0 and refers to the list in the JSON, not to the shortened
                // result: for ["a", 3, "b"] under "degraded" the result is "a", "b" and the report
                // names element 1.
                first = DecodingError(QStringLiteral("key \"%1\", element %2: %3")
                                          .arg(QLatin1String(key))
                                          .arg(index)
                                          .arg(e.description()));
            }
        }
        // Stands after the catch so that skipped elements are counted too; inside the try it would
        // fall behind after the first bad one.
        ++index;
    });
    // Lists nested inside an element have made their own reports by now, since each runs its own
    // lenientList; a bad point is thus reported under "points" and leaves its chapter in
    // "chapters".
    if (first)
        reportList<V>(*first, key);
    // A list whose every element was skipped keeps no storage: Qt 6.4 compares two empty lists
    // of numbers with a memcmp from both data pointers, which is undefined when one is null.
    if (out.empty())
        return Container();
    return out;
}

// Throws where text would give nothing, because a list can leave out an element only when its
// decoder fails.
template <typename V>
Text textElement(const V& v) {
    if (!v.isString()) {
        throw DecodingError(
            QStringLiteral("expected a text, found %1").arg(QLatin1String(v.kindName())));
    }
    return Text(v.string());
}

// Keeps the good texts in their order and closes the gaps, so positions in the result can differ
// from those in the JSON.
template <typename V>
std::optional<Texts> lenientTexts(const V& o, const char* key) {
    return lenientList<Texts>(o, key, [](const V& v) { return textElement(v); });
}

// An attendee: a text, or an object of texts standing for one person ("name", else "email", else
// the member whose key sorts first, so both parsers agree); anything else is the empty text. Of a
// repeated key the last occurrence counts, as in Qt's objects.
template <typename V>
Text lenientString(const V& v) {
    if (v.isString())
        return Text(v.string());
    if (!v.isObject())
        return Text();
    // One member that is not a text makes the whole object unusable: {"name": "x", "age": 3} gives
    // the empty text although a name is present.
    bool allTexts = true;
    std::optional<QString> name, email, firstKey, firstValue;
    v.forEachMember([&](const QString& key, const V& value) {
        if (!value.isString()) {
            allTexts = false;
            return;
        }
        if (key == u"name")
            name = value.string();
        if (key == u"email")
            email = value.string();
        // The comparison includes equality so that a repeated key overwrites its earlier value.
        // For {"title": "x", "phone": "y"} the smaller key is "phone", and the result is "y"
        // whichever member comes first.
        if (!firstKey || key <= *firstKey) {
            firstKey = key;
            firstValue = value.string();
        }
    });
    if (!allTexts)
        return Text();
    // Presence decides, not content: an empty "name" is returned as it is, without a look at
    // "email".
    if (name)
        return Text(*name);
    if (email)
        return Text(*email);
    // firstValue is absent only for an object without members, which gives the empty text.
    return Text(firstValue.value_or(QString()));
}

// --- header records --------------------------------------------------------------------------

MA::Verdict verdictOr(const auto& v, MA::Verdict fallback) {
    // Two cases are kept apart: a verdict that is missing or not a text takes the caller's
    // fallback (CouldImprove for a point, Quiet for a chapter), while a text that
    // verdictFromString does not recognise becomes Unknown, whatever the fallback.
    if (!v.isString())
        return fallback;
    return verdictFromString(v.string()).value_or(MA::Verdict::Unknown);
}

// Strict throughout: one probability that is not a number, or a role note that is not a text,
// fails the record, and decodeDocument then carries on without a classification.
template <typename V>
MA::Classification decodeClassification(const V& o) {
    requireObject(o, "classification");
    MA::Classification c;
    c.meetingType = strictText(o, "meeting_type");
    c.meetingRole = strictText(o, "meeting_role");
    const V probabilities = o.member("type_probabilities");
    if (!isMissing(probabilities)) {
        if (!probabilities.isObject())
            failType("type_probabilities", "a map of numbers", probabilities);
        // Filled aside and moved in after the walk. An empty object gives a present, empty map,
        // which compares unequal to an absent one.
        QMap<QString, double> map;
        probabilities.forEachMember([&](const QString& key, const V& value) {
            if (!value.isNumber())
                failType("type_probabilities", "a map of numbers", value);
            map.insert(key, value.number());
        });
        c.typeProbabilities = std::move(map);
    }
    c.roleProbability = strictNumber(o, "role_probability");
    c.roleNote = strictText(o, "role_note");
    return c;
}

// All fields but the label are required, so a turn without an end time is dropped by the "turns"
// list and the turns around it stay.
template <typename V>
MA::Turn decodeTurn(const V& o) {
    requireObject(o, "turn");
    MA::Turn t;
    t.id = requiredText(o, "id");
    t.speaker = requiredText(o, "speaker");
    t.start = requiredNumber(o, "start");
    t.end = requiredNumber(o, "end");
    t.text = requiredText(o, "text");
    t.label = strictText(o, "label");
    return t;
}

template <typename V>
MA::ChapterMeta decodeChapterMeta(const V& o) {
    requireObject(o, "chapter_meta");
    // The values go into the struct by position and must follow the order in which ChapterMeta
    // declares its fields; model and fallbackReason have the same type, so swapping them would
    // compile unnoticed.
    return {strictText(o, "model"), strictText(o, "fallback_reason"), strictTexts(o, "structure")};
}

template <typename V>
MA::Totals decodeTotals(const V& o) {
    requireObject(o, "totals");
    // Filled by position as well: seconds first, then cost, both of the same type.
    return {strictNumber(o, "seconds"), strictNumber(o, "cost")};
}

// A whole number, else a finite number rounded half away from zero; otherwise absent.
template <typename V>
std::optional<qint64> lenientInteger(const V& v) {
    if (!v.isNumber())
        return std::nullopt;
    // The exact reading comes first because a double holds every whole number only up to 2^53;
    // beyond that, going through number() could change the last digits. Only numbers with no exact
    // whole value reach the rounding: 2.5 gives 3 and -2.5 gives -3.
    if (auto whole = v.exactInteger())
        return whole;
    return json::roundedInteger(v.number());
}

// Needs nothing but an object: {} already decodes to the reason "too_short" with no counts. That
// matters to decodeDocument, where the mere presence of this record empties the chapters.
template <typename V>
MA::Unanalyzable decodeUnanalyzable(const V& o) {
    requireObject(o, "unanalyzable");
    MA::Unanalyzable u;
    u.reason = textOr(o.member("reason"), QStringLiteral("too_short"));
    u.words = lenientInteger(o.member("words"));
    u.turns = lenientInteger(o.member("turns"));
    u.minutes = decoding::optionalNumber(o.member("minutes"));
    return u;
}

// --- judgments and points --------------------------------------------------------------------

template <typename V>
std::optional<Texts> decodeLegend(const V& v) {
    if (v.isArray()) {
        // All or nothing, unlike lenientTexts: leaving out one bad entry would move the later ones
        // to other positions, so a single one that is not a text gives no legend at all.
        Texts out;
        bool ok = true;
        v.forEachElement([&](const V& item) {
            if (!ok)
                return;
            if (!item.isString()) {
                ok = false;
                return;
            }
            out.append(Text(item.string()));
        });
        if (ok)
            return out;
        return std::nullopt;
    }
    // The object form also needs texts throughout; textMap gives nothing for null, for other types
    // and for an object with one value of another type.
    const auto map = textMap(v);
    if (!map)
        return std::nullopt;
    // QMap sorts its keys as texts, which puts "10" before "2". The numbers are therefore
    // collected and sorted by value: {"1": "a", "10": "c", "2": "b"} gives a, b, c. Keys that are
    // not whole numbers are passed over, and an object with no numbered key gives an empty legend,
    // not an absent one.
    QList<qint64> numbers;
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (auto n = wholeNumberFromText(it.key()))
            numbers.append(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    Texts out;
    for (qint64 n : numbers) {
        const auto it = map->constFind(QString::number(n));
        if (it != map->constEnd())
            out.append(*it);
    }
    return out;
}

template <typename V>
MA::Judgment decodeJudgment(const V& o) {
    requireObject(o, "judgment");
    MA::Judgment j;
    j.type = textOr(o.member("type"), QString());
    j.p = decoding::optionalNumber(o.member("p"));
    j.choice = text(o.member("choice"));
    j.score = decoding::optionalNumber(o.member("score"));
    {
        // A level arrives as 3 or as "3", and both give 3; "3.5" gives nothing. The text is tried
        // only when the number reading found none.
        const V level = o.member("level");
        j.level = decoding::optionalInteger(level);
        if (!j.level && level.isString())
            j.level = wholeNumberFromText(level.string());
    }
    j.levels = decoding::optionalInteger(o.member("levels"));
    j.confidence = decoding::optionalNumber(o.member("confidence"));
    j.legend = decodeLegend(o.member("legend"));
    return j;
}

template <typename V>
MA::Point decodePoint(const V& o) {
    requireObject(o, "point");
    MA::Point p;
    p.n = decoding::optionalInteger(o.member("n")).value_or(0);
    p.kind = textOr(o.member("kind"), QStringLiteral("judgment"));
    p.verdict = verdictOr(o.member("verdict"), MA::Verdict::CouldImprove);
    p.label = text(o.member("label"));
    p.judgment = text(o.member("judgment"));
    // Always set, so that an absent list and an empty one decode to equal points; falseClaims
    // below keeps the two apart.
    p.also = lenientTexts(o, "also").value_or(Texts());
    p.headline = text(o.member("headline"));
    p.body = text(o.member("body"));
    p.tryText = text(o.member("try"));
    p.quote = text(o.member("quote"));
    p.at = decoding::optionalNumber(o.member("at"));
    p.falseClaims = lenientTexts(o, "false_claims");
    p.repeatOf = decoding::optionalInteger(o.member("repeat_of"));
    p.model = text(o.member("model"));
    p.reflect = text(o.member("reflect"));
    // Has to follow the reading of both kind and verdict. A reflect point without a verdict would
    // otherwise keep the CouldImprove fallback and look like coaching.
    if (p.isReflect())
        p.verdict = MA::Verdict::Quiet;
    return p;
}

// --- chapter structures ----------------------------------------------------------------------

template <typename V>
MA::Framework::Part decodeFrameworkPart(const V& o) {
    requireObject(o, "part");
    MA::Framework::Part part;
    // The key is the part's identity, so a part without one fails and is left out of the
    // framework; the other fields fall back one by one.
    part.key = requiredText(o, "key");
    part.name = text(o.member("name"));
    part.seconds = decoding::optionalNumber(o.member("seconds"));
    part.share = decoding::optionalNumber(o.member("share"));
    part.status = textOr(o.member("status"), QStringLiteral("unknown"));
    part.snippet = text(o.member("snippet"));
    part.at = decoding::optionalNumber(o.member("at"));
    part.order = decoding::optionalInteger(o.member("order"));
    part.elapsed = decoding::optionalNumber(o.member("elapsed"));
    return part;
}

template <typename V>
MA::Framework decodeFramework(const V& o) {
    requireObject(o, "framework");
    MA::Framework f;
    f.scheme = textOr(o.member("scheme"), QStringLiteral("star"));
    f.name = text(o.member("name"));
    f.question = text(o.member("question"));
    f.answerSeconds = decoding::optionalNumber(o.member("answer_seconds"));
    f.note = text(o.member("note"));
    f.parts = lenientList<QList<MA::Framework::Part>>(o, "parts", [](const V& v) {
                  return decodeFrameworkPart(v);
              }).value_or(QList<MA::Framework::Part>());
    f.caseType = text(o.member("case_type"));
    f.industry = text(o.member("industry"));
    f.format = text(o.member("format"));
    f.setting = text(o.member("setting"));
    // A bad entry is dropped and shortens the list, so code that reads span by position has to
    // check its size first.
    f.span = lenientList<QList<qint64>>(o, "span", [](const V& v) {
        const auto whole = decoding::optionalInteger(v);
        if (!whole) {
            // optionalInteger merely gives nothing; the throw turns that into a failure that
            // lenientList can skip and report.
            throw DecodingError(QStringLiteral("expected a whole number, found %1")
                                    .arg(QLatin1String(v.kindName())));
        }
        return *whole;
    });
    f.orderIssue = text(o.member("order_issue"));
    f.caseStart = decoding::optionalNumber(o.member("case_start"));
    f.caseEnd = decoding::optionalNumber(o.member("case_end"));
    f.quoteAt = decoding::optionalNumber(o.member("quote_at"));
    return f;
}

template <typename V>
MA::IssueTree::Node decodeNode(const V& o) {
    requireObject(o, "node");
    MA::IssueTree::Node node;
    // The label is the one required field. A node without it is dropped together with its whole
    // subtree, while its parent and siblings stay.
    node.label = requiredText(o, "label");
    node.status = textOr(o.member("status"), QStringLiteral("unknown"));
    node.note = text(o.member("note"));
    node.seconds = decoding::optionalNumber(o.member("seconds"));
    node.at = decoding::optionalNumber(o.member("at"));
    node.inStructure = decoding::optionalBool(o.member("in_structure"));
    // Each node adds two levels of JSON nesting, its object and its "children" list, which is why
    // the parsers' limit of 1024 comes to about half as many nodes. The value stays optional so
    // that a node without the key differs from one with an empty list.
    node.children = lenientList<std::vector<MA::IssueTree::Node>>(
        o, "children", [](const V& v) { return decodeNode(v); });
    return node;
}

// Strict, so an "opened" that is not a boolean discards the answer text along with it; the caller
// then keeps the tree and leaves the answer out.
template <typename V>
MA::IssueTree::Answer decodeAnswer(const V& o) {
    requireObject(o, "answer");
    MA::IssueTree::Answer a;
    a.text = requiredText(o, "text");
    a.branch = strictText(o, "branch");
    a.opened = strictFlag(o, "opened");
    a.at = strictNumber(o, "at");
    return a;
}

template <typename V>
MA::IssueTree decodeIssueTree(const V& o) {
    requireObject(o, "issue_tree");
    MA::IssueTree tree;
    tree.root = textOr(o.member("root"), QString());
    tree.nodes = lenientList<QList<MA::IssueTree::Node>>(o, "nodes", [](const V& v) {
                     return decodeNode(v);
                 }).value_or(QList<MA::IssueTree::Node>());
    // Handled apart from the nodes so that a faulty answer cannot discard the branches already
    // read into tree.nodes.
    try {
        const V answer = o.member("answer");
        if (!isMissing(answer))
            tree.answer = decodeAnswer(answer);
    } catch (const DecodingError&) {
        // An unreadable answer leaves the tree without one; nothing is reported.
    }
    tree.note = text(o.member("note"));
    tree.quote = text(o.member("quote"));
    tree.at = decoding::optionalNumber(o.member("at"));
    return tree;
}

template <typename V>
MA::HypothesisTrack decodeHypothesis(const V& o) {
    requireObject(o, "hypothesis");
    MA::HypothesisTrack track;
    // Steps are read field by field and fail only without an object or a "key"; the boxes below
    // need all three of their texts and are dropped if one is missing.
    track.steps = lenientList<QList<MA::HypothesisTrack::Step>>(o, "steps", [](const V& v) {
                      requireObject(v, "step");
                      MA::HypothesisTrack::Step step;
                      step.key = requiredText(v, "key");
                      step.name = text(v.member("name"));
                      step.status = textOr(v.member("status"), QStringLiteral("unknown"));
                      step.note = text(v.member("note"));
                      step.at = decoding::optionalNumber(v.member("at"));
                      return step;
                  }).value_or(QList<MA::HypothesisTrack::Step>());
    track.boxes = lenientList<QList<MA::HypothesisTrack::Box>>(o, "boxes", [](const V& v) {
                      requireObject(v, "box");
                      MA::HypothesisTrack::Box box;
                      box.tone = requiredText(v, "tone");
                      box.title = requiredText(v, "title");
                      box.text = requiredText(v, "text");
                      return box;
                  }).value_or(QList<MA::HypothesisTrack::Box>());
    track.note = text(o.member("note"));
    track.quote = text(o.member("quote"));
    track.at = decoding::optionalNumber(o.member("at"));
    return track;
}

template <typename V>
MA::Ledger decodeLedger(const V& o) {
    requireObject(o, "ledger");
    MA::Ledger ledger;
    ledger.fromNotes = decoding::optionalBool(o.member("from_notes"));
    // An ask with a faulty "at" or "turn" is dropped whole, even when its label and status are
    // readable; the remaining asks and the ledger are kept.
    ledger.raised = lenientList<QList<MA::Ledger::Ask>>(o, "raised", [](const V& v) {
                        requireObject(v, "ask");
                        MA::Ledger::Ask ask;
                        ask.label = requiredText(v, "label");
                        ask.status = requiredText(v, "status");
                        ask.at = strictNumber(v, "at");
                        ask.turn = strictText(v, "turn");
                        return ask;
                    }).value_or(QList<MA::Ledger::Ask>());
    ledger.missed = lenientList<QList<MA::Ledger::Missed>>(o, "missed", [](const V& v) {
                        requireObject(v, "missed item");
                        return MA::Ledger::Missed{requiredText(v, "label")};
                    }).value_or(QList<MA::Ledger::Missed>());
    return ledger;
}

// A nested record that fails to decode leaves its field absent, without a report.
template <typename T, typename V, typename F>
std::optional<T> optionalRecord(const V& v, F&& decode) {
    // The caller cannot tell a missing record from a faulty one, since both come back as nothing.
    // T has to be named at the call because it appears only in the result type.
    if (isMissing(v))
        return std::nullopt;
    try {
        // decode must signal failure with DecodingError; anything else it throws passes through to
        // the caller.
        return decode(v);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// --- chapters --------------------------------------------------------------------------------

template <typename V>
MA::Note decodeNote(const V& o) {
    requireObject(o, "note");
    MA::Note note;
    note.text = requiredText(o, "text");
    note.heading = strictText(o, "heading");
    note.p = strictNumber(o, "p");
    return note;
}

// A chapter is lost only when it is not an object or its "n" cannot be read. Everything else falls
// back on its own or is caught in the nested calls, so a bad point, note or structure leaves the
// chapter in place.
template <typename V>
MA::Chapter decodeChapter(const V& o) {
    requireObject(o, "chapter");
    MA::Chapter c;
    c.n = requiredInteger(o, "n");
    c.kind = text(o.member("kind"));
    c.title = textOr(o.member("title"), QString());
    c.label = text(o.member("label"));
    c.gist = text(o.member("gist"));
    // A missing time becomes 0, which cannot be told from a chapter that really begins or ends at
    // the start of the recording.
    c.start = decoding::optionalNumber(o.member("start")).value_or(0);
    c.end = decoding::optionalNumber(o.member("end")).value_or(0);
    c.startIdx = decoding::optionalInteger(o.member("start_idx"));
    c.endIdx = decoding::optionalInteger(o.member("end_idx"));
    c.meShare = decoding::optionalNumber(o.member("me_share"));
    c.applicable = decoding::optionalBool(o.member("applicable"));
    c.verdict = verdictOr(o.member("verdict"), MA::Verdict::Quiet);
    c.driver = text(o.member("driver"));
    {
        const V judgments = o.member("judgments");
        // The map is kept whole or not at all: {"a": {}, "b": 3} leaves judgments absent, without
        // a report. A value that is an object always decodes, if need be to a judgment of
        // defaults.
        if (judgments.isObject()) {
            QMap<QString, MA::Judgment> map;
            bool ok = true;
            judgments.forEachMember([&](const QString& key, const V& value) {
                if (!ok)
                    return;
                // Checked before decodeJudgment, whose requireObject would otherwise throw here
                // and cost the whole chapter instead of just this map.
                if (!value.isObject()) {
                    ok = false;
                    return;
                }
                map.insert(key, decodeJudgment(value));
            });
            if (ok)
                c.judgments = std::move(map);
        }
    }
    c.questions = textMap(o.member("questions"));
    c.notes = lenientList<QList<MA::Note>>(o, "notes", [](const V& v) { return decodeNote(v); });
    // Each of the four structures goes through its own optionalRecord, so an unusable framework
    // does not take the ledger, issue tree or hypothesis with it.
    c.framework = optionalRecord<MA::Framework>(o.member("framework"),
                                                [](const V& v) { return decodeFramework(v); });
    c.ledger =
        optionalRecord<MA::Ledger>(o.member("ledger"), [](const V& v) { return decodeLedger(v); });
    c.issueTree = optionalRecord<MA::IssueTree>(o.member("issue_tree"),
                                                [](const V& v) { return decodeIssueTree(v); });
    c.hypothesis = optionalRecord<MA::HypothesisTrack>(
        o.member("hypothesis"), [](const V& v) { return decodeHypothesis(v); });
    // Left optional: a chapter without the key differs from one with an empty list, also when
    // chapters are compared.
    c.points =
        lenientList<QList<MA::Point>>(o, "points", [](const V& v) { return decodePoint(v); });
    c.listening = decoding::optionalBool(o.member("listening"));
    return c;
}

// --- practice and voice ----------------------------------------------------------------------

template <typename V>
MA::PracticeScenario decodeScenario(const V& o) {
    requireObject(o, "practice scenario");
    MA::PracticeScenario s;
    // The title is the only required field, yet an optional one of the wrong type also throws.
    // Inside the document that costs this one scenario and a report under "practice".
    s.title = requiredText(o, "title");
    s.description = strictText(o, "description");
    s.characterRole = strictText(o, "character_role");
    s.characterTrait = strictText(o, "character_trait");
    s.openingLine = strictText(o, "opening_line");
    s.brief = strictText(o, "brief");
    s.criteria = strictTexts(o, "criteria");
    s.chapter = strictInteger(o, "chapter");
    return s;
}

// Every field may be absent, so {} decodes to an empty record; a value of the wrong type fails it,
// and the marker then goes without its heard part.
template <typename V>
MA::VoiceAnalysis::Heard decodeHeard(const V& o) {
    requireObject(o, "heard");
    MA::VoiceAnalysis::Heard h;
    h.turn = strictText(o, "turn");
    h.at = strictNumber(o, "at");
    h.end = strictNumber(o, "end");
    h.confidence = strictInteger(o, "confidence");
    h.emotion = strictText(o, "emotion");
    h.sounded = strictText(o, "sounded");
    h.evidence = strictText(o, "evidence");
    return h;
}

template <typename V>
MA::VoiceAnalysis::Marker decodeMarker(const V& o) {
    using Voice = MA::VoiceAnalysis;
    requireObject(o, "marker");
    Voice::Marker m;
    m.kind = text(o.member("kind"));
    m.name = textOr(o.member("name"), QStringLiteral("Moment"));
    {
        const V verdict = o.member("verdict");
        // Unlike verdictOr, this does not separate a missing verdict from an unrecognised text:
        // both become Undercut.
        m.verdict =
            verdict.isString()
                ? momentVerdictFromString(verdict.string()).value_or(Voice::MomentVerdict::Undercut)
                : Voice::MomentVerdict::Undercut;
    }
    m.at = decoding::optionalNumber(o.member("at")).value_or(0);
    // Needs m.at from the line before: a marker at 12.5 without an end gets the end 12.5, a moment
    // of no length, where a fallback of 0 would put the end before the start.
    m.end = decoding::optionalNumber(o.member("end")).value_or(m.at);
    m.turn = text(o.member("turn"));
    m.headline = text(o.member("headline"));
    m.howYouSounded = text(o.member("how_you_sounded"));
    m.howTheyHeard = text(o.member("how_they_heard"));
    m.nextTime = text(o.member("next_time"));
    m.oneLiner = text(o.member("one_liner"));
    m.chips = lenientList<QList<Voice::Chip>>(o, "chips", [](const V& v) {
        // A chip needs both label and value; one without either is dropped and reported under
        // "chips", and the marker keeps the rest.
        requireObject(v, "chip");
        Voice::Chip chip;
        chip.label = requiredText(v, "label");
        chip.value = requiredText(v, "value");
        chip.note = strictText(v, "note");
        return chip;
    });
    m.heard =
        optionalRecord<Voice::Heard>(o.member("heard"), [](const V& v) { return decodeHeard(v); });
    m.quoteMe = text(o.member("quote_me"));
    m.quoteThem = text(o.member("quote_them"));
    return m;
}

template <typename V>
MA::VoiceAnalysis decodeVoice(const V& o) {
    using Voice = MA::VoiceAnalysis;
    requireObject(o, "voice");
    Voice voice;
    // Without a readable flag the voice part counts as unavailable, so the status-only form needs
    // no more than a reason and a start time.
    voice.available = decoding::optionalBool(o.member("available")).value_or(false);
    voice.reason = text(o.member("reason"));
    voice.startedAt = text(o.member("started_at"));
    voice.model = text(o.member("model"));
    voice.hasThemTrack = decoding::optionalBool(o.member("has_them_track"));
    voice.frame = decoding::optionalNumber(o.member("frame"));
    voice.floor = decoding::optionalNumber(o.member("floor"));
    {
        const V series = o.member("series");
        // Any object gives a present series, even {}, whose two level lists are then empty;
        // another type leaves the series absent without a report.
        if (series.isObject()) {
            // A level that is not a number is a gap; the list keeps its length.
            const auto levels = [&](const char* key) {
                // The element decoder gives an absent level instead of throwing, so lenientList
                // skips nothing here: [-20, null, -31] stays three entries long with a gap in the
                // middle. Since frame is the time per entry, dropping the gap would move the later
                // levels to an earlier time.
                return lenientList<QList<std::optional<double>>>(
                           series, key, [](const V& v) { return decoding::optionalNumber(v); })
                    .value_or(QList<std::optional<double>>());
            };
            Voice::Series s;
            s.youDb = levels("you_db");
            s.themDb = levels("them_db");
            voice.series = std::move(s);
        }
    }
    voice.chapterLines = lenientList<QList<Voice::ChapterLine>>(o, "chapter_lines", [](const V& v) {
        requireObject(v, "chapter line");
        // The braces are evaluated from left to right, so when both members are bad the error
        // names "chapter".
        return Voice::ChapterLine{requiredInteger(v, "chapter"), requiredText(v, "line")};
    });
    voice.markers =
        lenientList<QList<Voice::Marker>>(o, "markers", [](const V& v) { return decodeMarker(v); });
    return voice;
}

// --- the document ----------------------------------------------------------------------------

template <typename V>
MA decodeDocument(const V& o) {
    // The one failure that leaves this function as a DecodingError; faults further down are caught
    // by the list and record helpers or replaced by defaults.
    requireObject(o, "the chapter-analysis document");
    MA d;
    d.schemaVersion = decoding::optionalInteger(o.member("schema_version"));
    d.pipelineVersion = text(o.member("pipeline_version"));
    d.ranAt = text(o.member("ran_at"));
    d.meetingId = text(o.member("meeting_id"));
    d.title = textOr(o.member("title"), QString());
    d.createdAt = text(o.member("created_at"));
    d.duration = decoding::optionalNumber(o.member("duration")).value_or(0);
    d.timing = text(o.member("timing"));
    d.classification = optionalRecord<MA::Classification>(
        o.member("classification"), [](const V& v) { return decodeClassification(v); });
    d.storedType = text(o.member("stored_type"));
    d.storedRole = text(o.member("stored_role"));
    // turns and chapters are plain lists in the struct, so a missing key and a value that is not a
    // list both end as an empty list, the latter with a report.
    d.turns = lenientList<QList<MA::Turn>>(o, "turns", [](const V& v) {
                  return decodeTurn(v);
              }).value_or(QList<MA::Turn>());
    d.speakerNames = textMap(o.member("speaker_names"));
    d.transcriptText = text(o.member("transcript_text"));
    d.summary = text(o.member("summary"));
    {
        const V attendees = o.member("attendees");
        // Does not go through lenientList: each element yields an entry, with the empty text for
        // an unusable one, so the list keeps its length and order. A value that is not a list is
        // ignored without a report.
        if (attendees.isArray()) {
            Texts out;
            out.reserve(attendees.elementCount());
            attendees.forEachElement([&](const V& v) { out.append(lenientString(v)); });
            d.attendees = std::move(out);
        }
    }
    d.chapters = lenientList<QList<MA::Chapter>>(o, "chapters", [](const V& v) {
                     return decodeChapter(v);
                 }).value_or(QList<MA::Chapter>());
    d.chapterMeta = optionalRecord<MA::ChapterMeta>(
        o.member("chapter_meta"), [](const V& v) { return decodeChapterMeta(v); });
    d.practice = lenientList<QList<MA::PracticeScenario>>(
        o, "practice", [](const V& v) { return decodeScenario(v); });
    d.voice = optionalRecord<MA::VoiceAnalysis>(o.member("voice"),
                                                [](const V& v) { return decodeVoice(v); });
    d.totals =
        optionalRecord<MA::Totals>(o.member("totals"), [](const V& v) { return decodeTotals(v); });
    d.degraded = lenientTexts(o, "degraded");
    d.listening = decoding::optionalBool(o.member("listening"));
    d.listeningReason = text(o.member("listening_reason"));
    d.speakerLabels = text(o.member("speaker_labels"));
    d.unanalyzable = optionalRecord<MA::Unanalyzable>(
        o.member("unanalyzable"), [](const V& v) { return decodeUnanalyzable(v); });
    // Has to come after both fields are read, and keeps the rule that a document is either
    // chapter-analysed or unanalyzable. An "unanalyzable" of {} is enough to clear the chapters;
    // null or a value that is not an object leaves them.
    if (d.unanalyzable)
        d.chapters.clear();
    return d;
}

}  // namespace tessarine::analysis_decoding

namespace tessarine {

// A value that is not an object throws to the caller, who has to handle the DecodingError;
// decodeIfPresent is the entry that catches and reports it.
template <typename View>
MeetingAnalysis MeetingAnalysis::decode(const View& value) {
    return analysis_decoding::decodeDocument(value);
}

template <typename View>
std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const View& object, const char* key, const std::optional<QString>& meetingId) {
    const View value = object.member(key);
    // Tested before decoding so that a row without an analysis stays silent; without this,
    // requireObject would fail on it and each such row would be reported as faulty.
    if (decoding::isMissing(value))
        return std::nullopt;
    try {
        return analysis_decoding::decodeDocument(value);
    } catch (const DecodingError& e) {
        // The meeting's id serves this report alone; it takes no part in decoding and is not
        // compared with the document's own "meeting_id".
        reportDecodeFailure(e, QStringLiteral("document"), meetingId);
        return std::nullopt;
    }
}

}  // namespace tessarine
