// Writing the chapter-analysis document, its derived views, the voice part's clock and the report
// of what decoding had to drop. Decoding is in MeetingAnalysisDecoding.cpp.

#include "shared/MeetingAnalysis.h"

#include <QJsonArray>

#include <algorithm>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "platform/CrashReporter.h"

namespace tessarine {

using MA = MeetingAnalysis;

// Turns the in-memory chapter analysis into its JSON document and answers questions about it.
// Writing starts in MeetingAnalysis::toJson and goes down the tree through the encode overloads:
// each builds one object with a Writer, whose set overloads call encode again for nested records.
// The derived views are computed afresh on each call from the chapters, points and turns, and
// return copies, so the stored document never changes under them. The voice part judges by its
// timestamps whether an unfinished analysis has been running too long. Enum spellings come in
// pairs of functions that must stay mirror images.
QString toString(MA::Verdict verdict) {
    switch (verdict) {
        case MA::Verdict::WentWell:
            return QStringLiteral("went_well");
        case MA::Verdict::CouldImprove:
            return QStringLiteral("could_improve");
        case MA::Verdict::Quiet:
            return QStringLiteral("quiet");
        case MA::Verdict::Unknown:
            return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. The switch has
    // no default label, so compilers can warn when a new enumerator lacks a case.
    return QStringLiteral("unknown");
}

// Exact, case-sensitive match. "unknown" gives the Unknown verdict, while an unrecognised or empty
// string gives nullopt, so a caller can tell a stated unknown from a spelling it does not know.
std::optional<MA::Verdict> verdictFromString(QStringView raw) {
    if (raw == u"went_well")
        return MA::Verdict::WentWell;
    if (raw == u"could_improve")
        return MA::Verdict::CouldImprove;
    if (raw == u"quiet")
        return MA::Verdict::Quiet;
    if (raw == u"unknown")
        return MA::Verdict::Unknown;
    return std::nullopt;
}

QString toString(MA::VoiceAnalysis::MomentVerdict verdict) {
    switch (verdict) {
        case MA::VoiceAnalysis::MomentVerdict::For:
            return QStringLiteral("for");
        case MA::VoiceAnalysis::MomentVerdict::Undercut:
            return QStringLiteral("undercut");
        case MA::VoiceAnalysis::MomentVerdict::Against:
            return QStringLiteral("against");
    }
    // This enum has no unknown member, so an out-of-range value is written as the middle verdict
    // rather than as a string momentVerdictFromString would refuse.
    return QStringLiteral("undercut");
}

// Must accept exactly the strings the toString above writes; anything else is nullopt, with no
// fallback to Undercut.
std::optional<MA::VoiceAnalysis::MomentVerdict> momentVerdictFromString(QStringView raw) {
    if (raw == u"for")
        return MA::VoiceAnalysis::MomentVerdict::For;
    if (raw == u"undercut")
        return MA::VoiceAnalysis::MomentVerdict::Undercut;
    if (raw == u"against")
        return MA::VoiceAnalysis::MomentVerdict::Against;
    return std::nullopt;
}

// --- encoding --------------------------------------------------------------------------------

namespace {

using Text = CanonicalText;
using Texts = QList<CanonicalText>;

// These declarations must come before Writer. Its templates find encode by ordinary lookup where
// they are defined, and argument-dependent lookup does not reach into an unnamed namespace. A new
// record type therefore needs a line here as well as a definition below.
QJsonObject encode(const MA::Classification& c);
QJsonObject encode(const MA::Turn& t);
QJsonObject encode(const MA::ChapterMeta& m);
QJsonObject encode(const MA::Totals& t);
QJsonObject encode(const MA::Unanalyzable& u);
QJsonObject encode(const MA::Judgment& j);
QJsonObject encode(const MA::Point& p);
QJsonObject encode(const MA::Framework::Part& p);
QJsonObject encode(const MA::Framework& f);
QJsonObject encode(const MA::IssueTree::Node& n);
QJsonObject encode(const MA::IssueTree::Answer& a);
QJsonObject encode(const MA::IssueTree& t);
QJsonObject encode(const MA::HypothesisTrack::Step& s);
QJsonObject encode(const MA::HypothesisTrack::Box& b);
QJsonObject encode(const MA::HypothesisTrack& t);
QJsonObject encode(const MA::Ledger::Ask& a);
QJsonObject encode(const MA::Ledger::Missed& m);
QJsonObject encode(const MA::Ledger& l);
QJsonObject encode(const MA::Note& n);
QJsonObject encode(const MA::Chapter& c);
QJsonObject encode(const MA::PracticeScenario& s);
QJsonObject encode(const MA::VoiceAnalysis::Series& s);
QJsonObject encode(const MA::VoiceAnalysis::ChapterLine& l);
QJsonObject encode(const MA::VoiceAnalysis::Chip& c);
QJsonObject encode(const MA::VoiceAnalysis::Heard& h);
QJsonObject encode(const MA::VoiceAnalysis::Marker& m);
QJsonObject encode(const MA::VoiceAnalysis& v);

// An object written key by key; optional values only when present.
class Writer {
public:
    // Every other overload ends here. Inserting a key twice keeps the last value, and QJsonObject
    // sorts its keys, so the order of the set calls does not affect the written JSON.
    Writer& set(const char* key, const QJsonValue& value) {
        o_.insert(QLatin1String(key), value);
        return *this;
    }
    Writer& set(const char* key, const Text& value) {
        return set(key, QJsonValue(value.toString()));
    }
    Writer& set(const char* key, double value) { return set(key, QJsonValue(value)); }
    // Kept apart from the double overload so that whole numbers stay integers in the JSON value
    // instead of passing through floating point, which is exact only up to 2^53.
    Writer& set(const char* key, qint64 value) { return set(key, QJsonValue(value)); }
    // A bare string literal passed as the value would land here, because pointer to bool is a
    // standard conversion and beats the user-defined ones; it would be written as true. Wrap such
    // text in a QJsonValue first, as the verdict strings are.
    Writer& set(const char* key, bool value) { return set(key, QJsonValue(value)); }
    // Preferred over the QList template below because it is not a template; CanonicalText has no
    // encode of its own. An empty list is written as [], not left out.
    Writer& set(const char* key, const Texts& values) {
        QJsonArray a;
        for (const Text& t : values)
            a.append(t.toString());
        return set(key, QJsonValue(a));
    }
    Writer& set(const char* key, const QList<qint64>& values) {
        QJsonArray a;
        for (qint64 v : values)
            a.append(v);
        return set(key, QJsonValue(a));
    }
    // Text values become a nested object under the map's own keys; an empty map is written as {}.
    Writer& set(const char* key, const QMap<QString, Text>& map) {
        QJsonObject m;
        for (auto it = map.begin(); it != map.end(); ++it)
            m.insert(it.key(), it->toString());
        return set(key, QJsonValue(m));
    }
    Writer& set(const char* key, const QMap<QString, double>& map) {
        QJsonObject m;
        for (auto it = map.begin(); it != map.end(); ++it)
            m.insert(it.key(), *it);
        return set(key, QJsonValue(m));
    }
    // For lists of records: list order is kept, and each element goes through the encode overload
    // for its type.
    template <typename T>
    Writer& set(const char* key, const QList<T>& records) {
        QJsonArray a;
        for (const T& r : records)
            a.append(encode(r));
        return set(key, QJsonValue(a));
    }
    template <typename T>
    Writer& set(const char* key, const std::vector<T>& records) {
        QJsonArray a;
        for (const T& r : records)
            a.append(encode(r));
        return set(key, QJsonValue(a));
    }
    // Absent means no key at all, never null. A present value is sent back through overload
    // resolution by its own type, so an optional holding false writes false and one holding an
    // empty text writes "".
    template <typename T>
    Writer& set(const char* key, const std::optional<T>& value) {
        if (value)
            set(key, *value);
        return *this;
    }
    // The constraint limits this to types that have an encode. Without it the template would be an
    // exact match for types such as QString or QJsonArray, win over the conversion to QJsonValue
    // and then fail to compile.
    template <typename T>
        requires requires(const T& t) { encode(t); }
    Writer& set(const char* key, const T& record) {
        return set(key, QJsonValue(encode(record)));
    }

    // Moves the object out and leaves the writer spent, so it has to be the last call of a chain.
    QJsonObject take() { return std::move(o_); }

private:
    QJsonObject o_;
};

// The key strings here and in the functions below are the stored format. A C++ member can be
// renamed freely, but a changed key no longer matches documents already written.
QJsonObject encode(const MA::Classification& c) {
    return Writer()
        .set("meeting_type", c.meetingType)
        .set("meeting_role", c.meetingRole)
        .set("type_probabilities", c.typeProbabilities)
        .set("role_probability", c.roleProbability)
        .set("role_note", c.roleNote)
        .take();
}

QJsonObject encode(const MA::Turn& t) {
    return Writer()
        .set("id", t.id)
        .set("speaker", t.speaker)
        .set("start", t.start)
        .set("end", t.end)
        .set("text", t.text)
        .set("label", t.label)
        .take();
}

QJsonObject encode(const MA::ChapterMeta& m) {
    return Writer()
        .set("model", m.model)
        .set("fallback_reason", m.fallbackReason)
        .set("structure", m.structure)
        .take();
}

QJsonObject encode(const MA::Totals& t) {
    return Writer().set("seconds", t.seconds).set("cost", t.cost).take();
}

QJsonObject encode(const MA::Unanalyzable& u) {
    return Writer()
        .set("reason", u.reason)
        .set("words", u.words)
        .set("turns", u.turns)
        .set("minutes", u.minutes)
        .take();
}

QJsonObject encode(const MA::Judgment& j) {
    return Writer()
        .set("type", j.type)
        .set("p", j.p)
        .set("choice", j.choice)
        .set("score", j.score)
        .set("level", j.level)
        .set("levels", j.levels)
        .set("confidence", j.confidence)
        .set("legend", j.legend)
        .take();
}

// The verdict is always written, even as "unknown", and is wrapped in QJsonValue to select the
// plain overload. "n" is the stored number, not the one orderedPoints gives its copies. The member
// behind "try" is tryText because try is a C++ keyword.
QJsonObject encode(const MA::Point& p) {
    return Writer()
        .set("n", p.n)
        .set("kind", p.kind)
        .set("verdict", QJsonValue(toString(p.verdict)))
        .set("label", p.label)
        .set("judgment", p.judgment)
        .set("also", p.also)
        .set("headline", p.headline)
        .set("body", p.body)
        .set("try", p.tryText)
        .set("quote", p.quote)
        .set("at", p.at)
        .set("false_claims", p.falseClaims)
        .set("repeat_of", p.repeatOf)
        .set("model", p.model)
        .set("reflect", p.reflect)
        .take();
}

QJsonObject encode(const MA::Framework::Part& p) {
    return Writer()
        .set("key", p.key)
        .set("name", p.name)
        .set("seconds", p.seconds)
        .set("share", p.share)
        .set("status", p.status)
        .set("snippet", p.snippet)
        .set("at", p.at)
        .set("order", p.order)
        .set("elapsed", p.elapsed)
        .take();
}

QJsonObject encode(const MA::Framework& f) {
    return Writer()
        .set("scheme", f.scheme)
        .set("name", f.name)
        .set("question", f.question)
        .set("answer_seconds", f.answerSeconds)
        .set("note", f.note)
        .set("parts", f.parts)
        .set("case_type", f.caseType)
        .set("industry", f.industry)
        .set("format", f.format)
        .set("setting", f.setting)
        .set("span", f.span)
        .set("order_issue", f.orderIssue)
        .set("case_start", f.caseStart)
        .set("case_end", f.caseEnd)
        .set("quote_at", f.quoteAt)
        .take();
}

QJsonObject encode(const MA::IssueTree::Node& n) {
    return Writer()
        .set("label", n.label)
        .set("status", n.status)
        .set("note", n.note)
        .set("seconds", n.seconds)
        .set("at", n.at)
        .set("children", n.children)
        .set("in_structure", n.inStructure)
        .take();
}

QJsonObject encode(const MA::IssueTree::Answer& a) {
    return Writer()
        .set("text", a.text)
        .set("branch", a.branch)
        .set("opened", a.opened)
        .set("at", a.at)
        .take();
}

QJsonObject encode(const MA::IssueTree& t) {
    return Writer()
        .set("root", t.root)
        .set("nodes", t.nodes)
        .set("answer", t.answer)
        .set("note", t.note)
        .set("quote", t.quote)
        .set("at", t.at)
        .take();
}

QJsonObject encode(const MA::HypothesisTrack::Step& s) {
    return Writer()
        .set("key", s.key)
        .set("name", s.name)
        .set("status", s.status)
        .set("note", s.note)
        .set("at", s.at)
        .take();
}

QJsonObject encode(const MA::HypothesisTrack::Box& b) {
    return Writer().set("tone", b.tone).set("title", b.title).set("text", b.text).take();
}

QJsonObject encode(const MA::HypothesisTrack& t) {
    return Writer()
        .set("steps", t.steps)
        .set("boxes", t.boxes)
        .set("note", t.note)
        .set("quote", t.quote)
        .set("at", t.at)
        .take();
}

QJsonObject encode(const MA::Ledger::Ask& a) {
    return Writer()
        .set("label", a.label)
        .set("status", a.status)
        .set("at", a.at)
        .set("turn", a.turn)
        .take();
}

QJsonObject encode(const MA::Ledger::Missed& m) {
    return Writer().set("label", m.label).take();
}

QJsonObject encode(const MA::Ledger& l) {
    return Writer()
        .set("from_notes", l.fromNotes)
        .set("raised", l.raised)
        .set("missed", l.missed)
        .take();
}

QJsonObject encode(const MA::Note& n) {
    return Writer().set("text", n.text).set("heading", n.heading).set("p", n.p).take();
}

// Uses a named writer instead of one chain because the judgments in the middle need their own
// loop.
QJsonObject encode(const MA::Chapter& c) {
    Writer w;
    w.set("n", c.n)
        .set("kind", c.kind)
        .set("title", c.title)
        .set("label", c.label)
        .set("gist", c.gist)
        .set("start", c.start)
        .set("end", c.end)
        .set("start_idx", c.startIdx)
        .set("end_idx", c.endIdx)
        .set("me_share", c.meShare)
        .set("applicable", c.applicable)
        .set("verdict", QJsonValue(toString(c.verdict)))
        .set("driver", c.driver);
    // Writer has no overload for a map of records, so the object is built by hand under the same
    // rule as other optionals: absent judgments give no key, an empty map gives {}.
    if (c.judgments) {
        QJsonObject judgments;
        for (auto it = c.judgments->begin(); it != c.judgments->end(); ++it) {
            judgments.insert(it.key(), encode(*it));
        }
        w.set("judgments", QJsonValue(judgments));
    }
    // Continues on the same writer, so these keys join those set above; take then empties it.
    return w.set("questions", c.questions)
        .set("notes", c.notes)
        .set("framework", c.framework)
        .set("ledger", c.ledger)
        .set("issue_tree", c.issueTree)
        .set("hypothesis", c.hypothesis)
        .set("points", c.points)
        .set("listening", c.listening)
        .take();
}

QJsonObject encode(const MA::PracticeScenario& s) {
    return Writer()
        .set("title", s.title)
        .set("description", s.description)
        .set("character_role", s.characterRole)
        .set("character_trait", s.characterTrait)
        .set("opening_line", s.openingLine)
        .set("brief", s.brief)
        .set("criteria", s.criteria)
        .set("chapter", s.chapter)
        .take();
}

// A missing level becomes null instead of being skipped, so each value keeps its index: -20,
// absent, -18 is written as [-20, null, -18]. Dropping the gap would shift every later value.
QJsonArray levels(const QList<std::optional<double>>& values) {
    QJsonArray a;
    for (const auto& v : values)
        a.append(v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
    return a;
}

// Both lists are converted by levels first, since their optional elements have no encode for the
// list template to call.
QJsonObject encode(const MA::VoiceAnalysis::Series& s) {
    return Writer()
        .set("you_db", QJsonValue(levels(s.youDb)))
        .set("them_db", QJsonValue(levels(s.themDb)))
        .take();
}

QJsonObject encode(const MA::VoiceAnalysis::ChapterLine& l) {
    return Writer().set("chapter", l.chapter).set("line", l.line).take();
}

QJsonObject encode(const MA::VoiceAnalysis::Chip& c) {
    return Writer().set("label", c.label).set("value", c.value).set("note", c.note).take();
}

QJsonObject encode(const MA::VoiceAnalysis::Heard& h) {
    return Writer()
        .set("turn", h.turn)
        .set("at", h.at)
        .set("end", h.end)
        .set("confidence", h.confidence)
        .set("emotion", h.emotion)
        .set("sounded", h.sounded)
        .set("evidence", h.evidence)
        .take();
}

// As with points, the verdict is always present and goes through its exact spelling, here the one
// for moments.
QJsonObject encode(const MA::VoiceAnalysis::Marker& m) {
    return Writer()
        .set("kind", m.kind)
        .set("name", m.name)
        .set("verdict", QJsonValue(toString(m.verdict)))
        .set("at", m.at)
        .set("end", m.end)
        .set("turn", m.turn)
        .set("headline", m.headline)
        .set("how_you_sounded", m.howYouSounded)
        .set("how_they_heard", m.howTheyHeard)
        .set("next_time", m.nextTime)
        .set("one_liner", m.oneLiner)
        .set("chips", m.chips)
        .set("heard", m.heard)
        .set("quote_me", m.quoteMe)
        .set("quote_them", m.quoteThem)
        .take();
}

QJsonObject encode(const MA::VoiceAnalysis& v) {
    return Writer()
        .set("available", v.available)
        .set("reason", v.reason)
        .set("started_at", v.startedAt)
        .set("has_them_track", v.hasThemTrack)
        .set("frame", v.frame)
        .set("floor", v.floor)
        .set("series", v.series)
        .set("chapter_lines", v.chapterLines)
        .set("markers", v.markers)
        .set("model", v.model)
        .take();
}

}  // namespace

// Gives other source files access to the scenario's encoding, since encode itself is local to this
// one.
QJsonObject MA::PracticeScenario::toJson() const {
    return encode(*this);
}

// Writes the fields as stored, not the derived views: "duration" is the raw value rather than
// effectiveDuration, and the chapters keep their points in stored order with stored numbers.
QJsonObject MeetingAnalysis::toJson() const {
    return Writer()
        .set("schema_version", schemaVersion)
        .set("pipeline_version", pipelineVersion)
        .set("ran_at", ranAt)
        .set("meeting_id", meetingId)
        .set("title", title)
        .set("created_at", createdAt)
        .set("duration", duration)
        .set("timing", timing)
        .set("classification", classification)
        .set("stored_type", storedType)
        .set("stored_role", storedRole)
        .set("turns", turns)
        .set("speaker_names", speakerNames)
        .set("transcript_text", transcriptText)
        .set("summary", summary)
        .set("attendees", attendees)
        .set("chapters", chapters)
        .set("chapter_meta", chapterMeta)
        .set("practice", practice)
        .set("voice", voice)
        .set("totals", totals)
        .set("degraded", degraded)
        .set("listening", listening)
        .set("listening_reason", listeningReason)
        .set("speaker_labels", speakerLabels)
        .set("unanalyzable", unanalyzable)
        .take();
}

// --- points and chapters ---------------------------------------------------------------------

const QStringList& MA::Point::structureKinds() {
    // Built once, on the first call, and alive until the program ends, so the returned reference
    // stays valid. The four kinds are spelled like the chapter keys that hold the matching
    // structures.
    static const QStringList kinds{QStringLiteral("framework"), QStringLiteral("ledger"),
                                   QStringLiteral("issue_tree"), QStringLiteral("hypothesis")};
    return kinds;
}

bool MA::Point::isStructurePoint() const {
    return structureKinds().contains(kind.toString());
}

// False when the points are absent or empty. It is not the opposite of hasNonReflectPoint: with
// mixed points both are true, with no points both are false.
bool MA::Chapter::hasReflectPoint() const {
    return points && std::any_of(points->begin(), points->end(),
                                 [](const Point& p) { return p.isReflect(); });
}

bool MA::Chapter::hasNonReflectPoint() const {
    return points && std::any_of(points->begin(), points->end(),
                                 [](const Point& p) { return !p.isReflect(); });
}

// Works on a copy: structure points first, then the others, each group by time. A point without a
// time counts as 0 and so leads its group; equal times keep their stored order because the sort is
// stable. For example, an ordinary point at 50, a ledger point at 90 and an ordinary one without a
// time come out as ledger, no time, 50.
QList<MA::Point> MA::Chapter::orderedPoints() const {
    QList<Point> ordered = points.value_or(QList<Point>());
    std::stable_sort(ordered.begin(), ordered.end(), [](const Point& a, const Point& b) {
        const bool structureA = a.isStructurePoint();
        const bool structureB = b.isStructurePoint();
        // The group decides before the time does, so a late structure point still precedes an
        // early ordinary one.
        if (structureA != structureB)
            return structureA;
        return a.at.value_or(0) < b.at.value_or(0);
    });
    // Renumbers from 1 to match the new order. Only the copies change, so these numbers can differ
    // from the "n" that toJson writes.
    for (qsizetype i = 0; i < ordered.size(); ++i)
        ordered[i].n = i + 1;
    return ordered;
}

// The quiet-or-unknown check comes first and overrides any points the chapter holds.
bool MA::Chapter::isCoached() const {
    if (isQuietOrUnknown())
        return false;
    // Having no points does not disqualify a chapter that passed the first check.
    if (!points || points->isEmpty())
        return true;
    // With points present, at least one must be something other than a reflect point; a chapter
    // holding only reflect points is not coached.
    return hasNonReflectPoint();
}

// Returns copies in stored order with their stored numbers; absent points give an empty list.
QList<MA::Point> MA::Chapter::reflectPoints() const {
    QList<Point> out;
    for (const Point& p : points.value_or(QList<Point>())) {
        if (p.isReflect())
            out.append(p);
    }
    return out;
}

// --- derived views of the document -----------------------------------------------------------

double MeetingAnalysis::effectiveDuration() const {
    // The largest of 1, the stored duration and every chapter's end. With a duration of 0 and
    // chapters ending at 300 and 620 the result is 620; with no chapters it is 1. The result is
    // thus at least 1, so it can serve as a divisor, and no chapter ends beyond it.
    double longest = std::max(1.0, duration);
    for (const Chapter& c : chapters)
        longest = std::max(longest, c.end);
    return longest;
}

QList<MA::Chapter> MeetingAnalysis::coachedChapters() const {
    QList<Chapter> out;
    for (const Chapter& c : chapters) {
        if (c.isCoached())
            out.append(c);
    }
    return out;
}

// Counts points of every chapter, coached or not, and includes reflect points. Subtracting
// reflectPointCount leaves the others.
qint64 MeetingAnalysis::pointCount() const {
    qint64 total = 0;
    for (const Chapter& c : chapters)
        total += c.points ? c.points->size() : 0;
    return total;
}

qint64 MeetingAnalysis::reflectPointCount() const {
    qint64 total = 0;
    for (const Chapter& c : chapters)
        total += c.reflectPoints().size();
    return total;
}

// Intervals include their start and exclude their end, so with chapters 0 to 60 and 60 to 120,
// time 60 belongs to the second. Where chapters overlap, the first in the list wins.
std::optional<MA::Chapter> MeetingAnalysis::chapter(double at) const {
    for (const Chapter& c : chapters) {
        if (c.start <= at && at < c.end)
            return c;
    }
    // In a gap, the next chapter; before all of them, the first.
    for (const Chapter& c : chapters) {
        // Has to be a second pass: an exact hit anywhere in the list must win before the nearest
        // later chapter is considered. With chapters 0 to 60 and 90 to 120, time 70 gives the
        // second. It relies on the list being in time order to find the next one.
        if (c.end > at)
            return c;
    }
    // The time is at or after the end of every chapter, or there are no chapters.
    return std::nullopt;
}

QString MeetingAnalysis::speakerName(const Turn& turn,
                                     const std::optional<QMap<QString, QString>>& overrides) const {
    // Decided before any name is looked up, so neither map can rename the user's own side.
    if (turn.speaker.is(u"Me"))
        return QStringLiteral("You");
    if (!turn.label || turn.label->isEmpty())
        return QStringLiteral("Them");
    const QString& label = turn.label->toString();
    // The caller's names come before the document's. An empty override counts as none: with label
    // "S1", an override of "" and a document name of "Host", the result is "Host".
    if (overrides && !overrides->isEmpty()) {
        const auto it = overrides->constFind(label);
        if (it != overrides->constEnd() && !it->isEmpty())
            return *it;
    }
    // The document's own name is used whenever the label has an entry; only a label without one is
    // shown as it is.
    if (speakerNames && !speakerNames->isEmpty()) {
        const auto it = speakerNames->constFind(label);
        if (it != speakerNames->constEnd())
            return it->toString();
    }
    return label;
}

// Prefers the stored text when it holds more than whitespace. It is returned untrimmed, and the
// overrides then have no effect because its speaker names are already part of the text.
QString MeetingAnalysis::plainTranscript(
    const std::optional<QMap<QString, QString>>& overrides) const {
    if (transcriptText && !transcriptText->toString().trimmed().isEmpty())
        return transcriptText->toString();
    // Otherwise the text is rebuilt with one "name: text" entry per turn, in stored order. No
    // turns give an empty string.
    QStringList lines;
    lines.reserve(turns.size());
    for (const Turn& t : turns)
        lines.append(speakerName(t, overrides) + QStringLiteral(": ") + t.text.toString());
    return lines.join(u'\n');
}

// Estimated times do not count as real ones, whatever the turns contain.
bool MeetingAnalysis::hasTurnTimes() const {
    if (isEstimatedTiming())
        return false;
    // Turns that are all zero count as having no times. The end is checked too, so a single turn
    // from 0 to 4 is enough.
    return std::any_of(turns.begin(), turns.end(),
                       [](const Turn& t) { return t.start > 0 || t.end > 0; });
}

// --- voice part ------------------------------------------------------------------------------

MA::VoiceAnalysis::VoiceAnalysis(bool available, std::optional<Text> reason,
                                 std::optional<Text> startedAt)
    : available(available), reason(std::move(reason)), startedAt(std::move(startedAt)) {}

// Tries the strict whole-second form first. The fallback cuts the fraction out, has the same
// parser check the rest, and adds the milliseconds back. It expects the dot at index 19, right
// after the seconds, and at least 22 characters: 19, the dot, one digit and a zone.
std::optional<QDateTime> MA::VoiceAnalysis::parseTimestamp(const QString& text) {
    if (auto whole = json::parseInternetDateTime(text))
        return whole;
    // The same with a fraction of a second after the seconds.
    if (text.size() < 22 || text.at(19) != u'.')
        return std::nullopt;
    // Ends just past the last fraction digit. The 0x80 test is needed because isDigit also accepts
    // the digits of other scripts.
    qsizetype end = 20;
    while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 0x80)
        ++end;
    // A dot with no digit after it is refused.
    if (end == 20)
        return std::nullopt;
    // Joins the first 19 characters to whatever follows the digits: a time of 10:20:30.1234Z is
    // parsed as 10:20:30Z. The parser thus still checks the date, the time and the zone.
    const auto whole =
        json::parseInternetDateTime(QStringView(text).left(19).toString() + text.mid(end));
    if (!whole)
        return std::nullopt;
    // Keeps at most three digits, cutting rather than rounding: .98765 gives 987 ms.
    QString millis = text.mid(20, std::min<qsizetype>(3, end - 20));
    // Pads on the right because the digits are a fraction: .5 becomes "500", which is 500 ms and
    // not 5.
    while (millis.size() < 3)
        millis.append(u'0');
    return whole->addMSecs(millis.toInt());
}

QString MA::VoiceAnalysis::timestamp(const QDateTime& date) {
    return json::formatIso8601(date, false);
}

// True only for an analysis that is unavailable because it is still "analyzing" and has no usable
// recent start. A finished one, or one that is unavailable for another reason, is never stale.
bool MA::VoiceAnalysis::isStale(const QDateTime& now) const {
    if (available)
        return false;
    if (!reason || !reason->is(u"analyzing"))
        return false;
    // Without a start time the wait could never run out, so it counts as already over; an
    // unreadable time below is treated the same way.
    if (!startedAt)
        return true;
    const auto started = parseTimestamp(startedAt->toString());
    if (!started)
        return true;
    // staleAfter is in seconds and msecsTo in milliseconds, hence the factor. Exactly at the limit
    // is not yet stale, and a start later than now gives a negative span, so that is not stale
    // either.
    return started->msecsTo(now) > staleAfter * 1000;
}

// --- reports ---------------------------------------------------------------------------------

void MeetingAnalysis::reportDecodeFailure(const DecodingError& error, const QString& detail,
                                          const std::optional<QString>& meetingId) {
    // The failure goes to the log first, then to the crash reporter.
    logLine(u"MeetingAnalysis", QStringLiteral("Decode failed (") + detail + QStringLiteral("): ") +
                                    error.description());
    // The "detail" entry holds the error's description. The detail argument itself travels
    // separately, as the value paired with "meeting_analysis_decode" in the scope below.
    QVariantMap context{{QStringLiteral("detail"), error.description()}};
    // Without a known meeting id the key is left out rather than sent empty.
    if (meetingId)
        context.insert(QStringLiteral("meeting_id"), *meetingId);
    CrashReporter::captureError(
        error, CrashReporter::Scope{{{QStringLiteral("meeting_analysis_decode"), detail}},
                                    QStringLiteral("meeting_analysis_decode"),
                                    context});
}

}  // namespace tessarine
