/*
 * Turns the brief exchange into JSON and back, derives the request's figures from a recording, and
 * names meeting types and roles. Decoding runs from decodeResponse down through small typed
 * readers that throw at the first bad key, so a caller gets a whole Response or none. A request
 * has two encoders, toJson() and encoded(), whose keys and conditions must change together. The
 * transcript text and both fingerprints skip tentative lines, so they describe the same finished
 * lines.
 */
#include "livemeeting/LiveBrief.h"

#include <QHash>
#include <QJsonArray>
#include <QLocale>

#include <cmath>

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/JsonWriter.h"
#include "foundation/Text.h"
#include "shared/CalendarContext.h"

namespace tessarine {
namespace livebrief {
namespace {

QJsonArray strings(const QStringList& list) {
    QJsonArray array;
    for (const QString& s : list)
        array.append(s);
    return array;
}

// Being noreturn lets the readers go on after a failed check without a return of their own. The
// message holds the bare key and not its path: a bad "text" reads the same from whichever item it
// came.
[[noreturn]] void fail(QStringView key, QStringView what) {
    throw DecodingError(QStringLiteral("The live brief reply's \"%1\" is %2.").arg(key, what));
}

// Only an absent key is "missing". A key holding null gets through and is refused by the caller's
// type check, so {"headline": null} ends as "not a text".
QJsonValue required(const QJsonObject& object, QStringView key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(key, u"missing");
    return *it;
}

QString text(const QJsonObject& object, QStringView key) {
    const QJsonValue v = required(object, key);
    if (!v.isString())
        fail(key, u"not a text");
    return v.toString();
}

double number(const QJsonObject& object, QStringView key) {
    const QJsonValue v = required(object, key);
    if (!v.isDouble())
        fail(key, u"not a number");
    return v.toDouble();
}

// Two failures are told apart: a text such as "12" already fails in number(), while a number that
// json::exactInteger gives no value for fails here.
qint64 integer(const QJsonObject& object, QStringView key) {
    const auto value = json::exactInteger(number(object, key));
    if (!value)
        fail(key, u"not a whole number");
    return *value;
}

QJsonObject objectAt(const QJsonObject& object, QStringView key) {
    const QJsonValue v = required(object, key);
    if (!v.isObject())
        fail(key, u"not an object");
    return v.toObject();
}

QJsonArray arrayAt(const QJsonObject& object, QStringView key) {
    const QJsonValue v = required(object, key);
    if (!v.isArray())
        fail(key, u"not a list");
    return v.toArray();
}

// One element of another type refuses the whole list. An empty list is accepted, an absent one is
// not.
QStringList textList(const QJsonObject& object, QStringView key) {
    QStringList out;
    for (const QJsonValue& v : arrayAt(object, key)) {
        if (!v.isString())
            fail(key, u"not a list of texts");
        out.append(v.toString());
    }
    return out;
}

// Absent and null are the same: no value.
std::optional<QString> optionalText(const QJsonObject& object, QStringView key) {
    // Reads with value() and not required(), because an absent key then comes back as undefined
    // instead of throwing. A present value of another type still throws.
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        fail(key, u"not a text");
    return v.toString();
}

// The key is that of the surrounding list, as an element has none of its own.
QJsonObject elementObject(const QJsonValue& v, QStringView key) {
    if (!v.isObject())
        fail(key, u"not a list of objects");
    return v.toObject();
}

// The names may be null but their probabilities must be there as numbers, even when no type or
// role was found.
Classification decodeClassification(const QJsonObject& o) {
    return {optionalText(o, u"meetingType"), number(o, u"typeProbability"),
            optionalText(o, u"meetingRole"), number(o, u"roleProbability")};
}

Usage decodeUsage(const QJsonObject& o) {
    Usage usage;
    for (const QJsonValue& v : arrayAt(o, u"calls")) {
        const QJsonObject c = elementObject(v, u"calls");
        usage.calls.append({text(c, u"name"), text(c, u"model"), integer(c, u"tokensIn"),
                            integer(c, u"tokensOut"), integer(c, u"latencyMs"), number(c, u"cost"),
                            optionalText(c, u"note")});
    }
    // The total is read from its own key; it is neither summed from the calls nor compared with
    // them.
    usage.cost = number(o, u"cost");
    return usage;
}

}  // namespace

Brief decodeBrief(const QJsonObject& o) {
    Brief brief;
    brief.headline = text(o, u"headline");
    for (const QJsonValue& v : arrayAt(o, u"now")) {
        const QJsonObject item = elementObject(v, u"now");
        // The kind is taken as any text, so code that uses it must cope with kinds it does not
        // know.
        brief.now.append({text(item, u"kind"), text(item, u"text"), text(item, u"why")});
    }
    brief.summary = textList(o, u"summary");
    const QJsonObject t = objectAt(o, u"tracked");
    brief.tracked = {textList(t, u"todos"), textList(t, u"questions"), textList(t, u"decisions"),
                     textList(t, u"deadlines")};
    return brief;
}

std::optional<Response> decodeResponse(const QJsonValue& body) {
    if (body.isNull() || body.isUndefined())
        return std::nullopt;
    if (!body.isObject())
        throw DecodingError(QStringLiteral("The live brief reply is not an object."));
    const QJsonObject o = body.toObject();
    Response r;
    r.classification = decodeClassification(objectAt(o, u"classification"));
    // A reply without a brief is still a reply: absent or null leaves r.brief empty while the
    // classification and usage count. Only a value of another type throws.
    if (const QJsonValue b = o.value(u"brief"); !b.isUndefined() && !b.isNull()) {
        if (!b.isObject())
            fail(u"brief", u"not an object");
        r.brief = decodeBrief(b.toObject());
    }
    r.usage = decodeUsage(objectAt(o, u"usage"));
    r.warnings = textList(o, u"warnings");
    return r;
}

QJsonObject toJson(const Brief& brief) {
    QJsonArray now;
    for (const NowItem& item : brief.now)
        now.append(
            QJsonObject{{u"kind"_qs, item.kind}, {u"text"_qs, item.text}, {u"why"_qs, item.why}});
    return {
        {u"headline"_qs, brief.headline},
        {u"now"_qs, now},
        {u"summary"_qs, strings(brief.summary)},
        {u"tracked"_qs, QJsonObject{{u"todos"_qs, strings(brief.tracked.todos)},
                                    {u"questions"_qs, strings(brief.tracked.questions)},
                                    {u"decisions"_qs, strings(brief.tracked.decisions)},
                                    {u"deadlines"_qs, strings(brief.tracked.deadlines)}}},
    };
}

QJsonObject Request::toJson() const {
    QJsonObject o{{u"transcript"_qs, transcript},
                  {u"title"_qs, title},
                  {u"notes"_qs, notes},
                  {u"elapsedSeconds"_qs, elapsedSeconds},
                  {u"locked"_qs, locked},
                  {u"lockType"_qs, lockType},
                  {u"sessionId"_qs, json::uuidString(sessionId).toUpper()}};
    // The tests on optionals ask for presence, not value: a held 0 is written as 0, and an empty
    // optional leaves its key out.
    if (attendeeCount)
        o.insert(u"attendeeCount", *attendeeCount);
    if (scheduledMinutes)
        o.insert(u"scheduledMinutes", *scheduledMinutes);
    if (meetingType)
        o.insert(u"meetingType", *meetingType);
    if (meetingRole)
        o.insert(u"meetingRole", *meetingRole);
    if (previous)
        o.insert(u"previous", livebrief::toJson(*previous));
    return o;
}

namespace {

void writeStrings(json::BodyWriter& w, const QStringList& list) {
    w.beginArray();
    for (const QString& s : list)
        w.string(s);
    w.endArray();
}

}  // namespace

// Keys in the order Qt's writer sorts them, so both forms are the same bytes.
QByteArray Request::encoded() const {
    // The transcript is counted at one byte per UTF-16 unit, the title and notes at three, the
    // most a unit can take in UTF-8. With 1000, 10 and 100 units this gives 1000 + 30 + 300 + 4096
    // = 5426. It is an estimate, as `previous` is not counted and a transcript beyond ASCII takes
    // more.
    json::BodyWriter w(transcript.size() + title.size() * 3 + notes.size() * 3 + 4096);
    w.beginObject();
    if (attendeeCount)
        w.key("attendeeCount").number(*attendeeCount);
    w.key("elapsedSeconds").number(elapsedSeconds);
    // "lockType" comes before "locked" because capital T sorts before small e. A new field has to
    // go in at its sorted place here, and into toJson() as well.
    w.key("lockType").boolean(lockType);
    w.key("locked").boolean(locked);
    if (meetingRole)
        w.key("meetingRole").string(*meetingRole);
    if (meetingType)
        w.key("meetingType").string(*meetingType);
    w.key("notes").string(notes);
    if (previous) {
        w.key("previous").beginObject();
        w.key("headline").string(previous->headline);
        w.key("now").beginArray();
        for (const NowItem& item : previous->now) {
            w.beginObject();
            w.key("kind").string(item.kind);
            w.key("text").string(item.text);
            w.key("why").string(item.why);
            w.endObject();
        }
        w.endArray();
        w.key("summary");
        writeStrings(w, previous->summary);
        w.key("tracked").beginObject();
        // Sorted order again, the reverse of how Tracked declares its lists; each name must stay
        // paired with its own list.
        w.key("deadlines");
        writeStrings(w, previous->tracked.deadlines);
        w.key("decisions");
        writeStrings(w, previous->tracked.decisions);
        w.key("questions");
        writeStrings(w, previous->tracked.questions);
        w.key("todos");
        writeStrings(w, previous->tracked.todos);
        w.endObject();
        w.endObject();
    }
    if (scheduledMinutes)
        w.key("scheduledMinutes").number(*scheduledMinutes);
    // Upper case here as in toJson(), or the two forms would differ.
    w.key("sessionId").string(json::uuidString(sessionId).toUpper());
    w.key("title").string(title);
    w.key("transcript").string(transcript);
    w.endObject();
    return w.take();
}

// Lines "Hi" from Me, a tentative "uh" and "Yes" from the other side give "Me: Hi\nThem: Yes".
// Every speaker other than Me is written as "Them".
QString finishedTranscript(const QList<LiveTranscriptLine>& lines) {
    QString out;
    bool first = true;
    for (const LiveTranscriptLine& line : lines) {
        if (line.isTentative)
            continue;
        // The flag follows the lines written, not the index, so a tentative line at the start
        // leaves no empty line behind.
        if (!first)
            out += u'\n';
        first = false;
        out += line.speaker == TranscriptSegment::Speaker::Me ? u"Me: "_qs : u"Them: "_qs;
        out += line.text;
    }
    return out;
}

qint64 elapsedSeconds(const std::optional<QDateTime>& start, const QDateTime& now) {
    if (!start || !start->isValid())
        return 0;
    // 90,999 ms is 90.999 s and becomes 90. When the conversion has no value to give, the result
    // is 0, as without a start.
    return json::truncatedInteger(double(start->msecsTo(now)) / 1000.0).value_or(0);
}

std::optional<qint64> scheduledMinutes(const std::optional<CalendarContext>& context) {
    if (!context || !context->scheduledStart || !context->scheduledEnd)
        return std::nullopt;
    // An event from 10:00 to 10:45 is 2,700,000 ms, so 45. One of 30 seconds passes the check
    // below and gives 0, so a present value may be 0 but not negative.
    const qint64 ms = context->scheduledStart->msecsTo(*context->scheduledEnd);
    if (ms <= 0)
        return std::nullopt;
    return json::truncatedInteger(double(ms) / 1000.0 / 60.0);
}

std::optional<qint64> attendeeCount(const std::optional<CalendarContext>& context) {
    if (!context || context->attendees.isEmpty())
        return std::nullopt;
    return context->attendees.size();
}

QString formatProbability(double value) {
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The shortest form of 1 is "1" and becomes "1.0"; 0.75 has its point already. A form with an
    // exponent stays as it is, since ".0" after it would not be a number, and so do infinity and
    // NaN.
    if (std::isfinite(value) && !s.contains(u'.') && !s.contains(u'e'))
        s += u".0";
    return s;
}

}  // namespace livebrief

// Only two totals are kept, so transcripts with equal line and character counts compare equal
// whatever their words or speakers.
TranscriptFingerprint TranscriptFingerprint::of(const QList<LiveTranscriptLine>& lines) {
    TranscriptFingerprint f;
    for (const LiveTranscriptLine& line : lines) {
        if (line.isTentative)
            continue;
        ++f.lines;
        f.characters += graphemeCount(line.text);
    }
    return f;
}

TranscriptFingerprint TranscriptFingerprintCounter::of(const QList<LiveTranscriptLine>& lines) {
    TranscriptFingerprint f;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isTentative)
            continue;
        ++f.lines;
        // The slot is the position in the whole list, tentative lines included, so a line keeps
        // its slot when one before it turns from tentative to finished.
        f.characters += graphemes_.at(i, lines[i].text,
                                      [](const QString& text) { return graphemeCount(text); });
    }
    graphemes_.keep(lines.size());
    return f;
}

namespace LiveBriefTaxonomy {
namespace {

// The list keeps the order in which the types are offered; the hash holds only types that have
// roles.
struct Table {
    QList<Pair> types;
    QHash<QString, QList<Pair>> roles;
};

const Table& table() {
    // Built once at the first call and not changed afterwards, which is why meetingTypes() and
    // roles() can hand out references into it.
    static const Table t = [] {
        Table t;
        const auto add = [&](const char* id, const char* label, QList<Pair> roles) {
            t.types.append({QString::fromUtf8(id), QString::fromUtf8(label)});
            if (!roles.isEmpty())
                t.roles.insert(QString::fromUtf8(id), std::move(roles));
        };
        add("interview", "Interview",
            {{"interviewer", "Interviewing"}, {"interviewee", "Being interviewed"}});
        add("one_on_one", "One on one", {{"manager", "Manager"}, {"report", "Report"}});
        add("weekly_team_meeting", "Team meeting",
            {{"facilitator", "Running it"}, {"participant", "Taking part"}});
        add("standup", "Standup",
            {{"facilitator", "Running it"}, {"participant", "Giving an update"}});
        add("all_hands", "All hands", {{"presenter", "Presenting"}, {"attendee", "Attending"}});
        add("sales_call", "Sales call", {{"seller", "Selling"}, {"prospect", "Buying"}});
        add("customer_meeting", "Customer meeting",
            {{"account_owner", "Account owner"}, {"customer", "Customer"}});
        add("pipeline_review", "Pipeline review",
            {{"presenter", "Presenting deals"}, {"reviewer", "Reviewing"}});
        add("onboarding_call", "Onboarding call",
            {{"onboarder", "Onboarding them"}, {"customer", "Being onboarded"}});
        add("research", "Research", {{"researcher", "Researcher"}, {"participant", "Participant"}});
        add("brainstorm", "Brainstorm",
            {{"facilitator", "Running it"}, {"participant", "Contributing"}});
        add("general", "General", {});
        return t;
    }();
    return t;
}

QString spaced(QString id) {
    return id.replace(u'_', u' ');
}

}  // namespace

const QList<Pair>& meetingTypes() {
    return table().types;
}

const QList<Pair>& roles(const QString& type) {
    // A static empty list, because the function returns a reference and a local one would be gone
    // by then.
    static const QList<Pair> none;
    const auto it = table().roles.constFind(type);
    return it == table().roles.constEnd() ? none : *it;
}

QString typeLabel(const std::optional<QString>& type) {
    if (!type)
        return {};
    for (const Pair& p : table().types)
        if (p.first == *type)
            return p.second;
    // A type outside the table is still shown, its underscores turned to spaces: "design_review"
    // becomes "design review".
    return spaced(*type);
}

// The type is needed because a role's label depends on it: "participant" is "Giving an update" in
// a standup but "Contributing" in a brainstorm.
QString roleLabel(const std::optional<QString>& role, const std::optional<QString>& type) {
    if (!role || !type)
        return {};
    for (const Pair& p : roles(*type))
        if (p.first == *role)
            return p.second;
    return spaced(*role);
}

}  // namespace LiveBriefTaxonomy

}  // namespace tessarine
