/*
 * Turns the backend's JSON for feedback cycles and their participants into records and back, and
 * derives the texts and counts shown for them. The row readers are templates over a JSON view, so
 * one set of rules serves both Qt's JSON values and text parsed by simdjson. The text route gives
 * nothing when the text is refused or holds no list, which leaves the caller to take the Qt route;
 * a bad row inside a list is a decoding failure on either route. Constant tables tie enumeration
 * values to their backend words and labels, and reading, writing and display share them.
 */
#include "feedback360/Feedback360Records.h"

#include <QJsonArray>
#include <QTimeZone>

#include "foundation/Json.h"
#include "foundation/JsonView.h"
#include "foundation/SimdJsonView.h"

namespace tessarine {
namespace feedback360 {
namespace {

// A small table searched from the top, so the first matching entry wins. N must equal the number
// of entries written: a larger N still compiles, but leaves zeroed entries whose raw pointer is
// null, and the lookups compare raw as a string.
template <typename E, size_t N>
struct Cases {
    struct Entry {
        E value;
        const char* raw;
        const char* label;
    };
    Entry entries[N];

    QString rawOf(E e) const {
        for (const Entry& x : entries)
            if (x.value == e)
                return QString::fromLatin1(x.raw);
        // A value with no entry gives an empty string, so an enumerator added without its table
        // row would be written to JSON as "".
        return {};
    }
    QString labelOf(E e) const {
        for (const Entry& x : entries)
            if (x.value == e)
                return QString::fromUtf8(x.label);
        return {};
    }
    // Matches the backend word exactly, case included: "draft" is found, while "Draft", which is
    // the label, gives nothing.
    std::optional<E> from(const QString& text) const {
        for (const Entry& x : entries)
            if (text == QLatin1String(x.raw))
                return x.value;
        return std::nullopt;
    }
};

using CS = Feedback360CycleStatus;
using PS = Feedback360ParticipantStatus;
using R = Feedback360Role;
using V = Feedback360Visibility;

constexpr Cases<CS, 5> cycleStatuses{{{CS::draft, "draft", "Draft"},
                                      {CS::collecting, "collecting", "Collecting"},
                                      {CS::reviewing, "reviewing", "Reviewing"},
                                      {CS::completed, "completed", "Completed"},
                                      {CS::archived, "archived", "Archived"}}};
constexpr Cases<PS, 6> participantStatuses{{{PS::notSent, "not_sent", "Not Sent"},
                                            {PS::invited, "invited", "Invited"},
                                            {PS::inProgress, "in_progress", "In Progress"},
                                            {PS::submitted, "submitted", "Submitted"},
                                            {PS::skipped, "skipped", "Skipped"},
                                            {PS::reminderSent, "reminder_sent", "Reminder Sent"}}};
constexpr Cases<R, 5> roles{{{R::coworker, "coworker", "Coworker"},
                             {R::friend_, "friend", "Friend"},
                             {R::peer, "peer", "Peer"},
                             {R::directReport, "direct_report", "Direct Report"},
                             {R::managerExec, "manager_exec", "Manager / Exec"}}};
// Two values share the label "Name visible", so a label can't be turned back into a visibility;
// only the raw word tells them apart.
constexpr Cases<V, 3> visibilities{{{V::anonymous, "anonymous", "Anonymous to you"},
                                    {V::managerVisible, "manager_visible", "Name visible"},
                                    {V::ownerVisible, "owner_visible", "Name visible"}}};

using decoding::QtJsonView;

// simdjson's view takes the first of a repeated key, Qt's document the last: rows read from the
// text take the last too, so that both readers give the same records for every answer.
class LastKeyView : public decoding::SimdJsonView {
public:
    LastKeyView() = default;
    explicit LastKeyView(const decoding::SimdJsonView& v) : SimdJsonView(v) {}
    // Hides the base's lookup rather than overriding it, so the rule holds only while the static
    // type stays LastKeyView. Code that takes the row as a plain SimdJsonView gets the base's
    // choice of key again.
    LastKeyView member(const char* key) const {
        if (!isObject())
            return {};
        const std::string_view wanted(key);
        bool found = false;
        decoding::simd::element last;
        // Runs through every field without stopping at a match: {"title":"a","title":"b"} sets
        // last twice and gives "b".
        for (const auto field : decoding::simd::object(element())) {
            if (field.key == wanted) {
                last = field.value;
                found = true;
            }
        }
        return found ? LastKeyView(decoding::SimdJsonView(last)) : LastKeyView();
    }
    bool contains(const char* key) const { return !member(key).isAbsent(); }
    template <typename F>
    void forEachElement(F&& f) const {
        // Wraps each element again, so that objects inside a list keep the last-key rule as well.
        SimdJsonView::forEachElement(
            [&](const decoding::SimdJsonView& item) { f(LastKeyView(item)); });
    }
};

// The instants the backend writes ("2026-03-01T10:00:00.123456+00:00", or with "Z"), read from
// the bytes: the general reader's pattern costs more than the rest of a row. Only texts this reads
// whole and valid are taken; for anything else it gives nothing and the general reader decides,
// so both give the same instant (UTC, fractions truncated to the millisecond) for every text.
std::optional<QDateTime> backendInstant(std::string_view t) {
    size_t i = 0;
    // Reads exactly count digits and moves i only on success. The length is checked first, so a
    // text cut short is refused instead of read past its end. On failure out may hold a partial
    // number, which is why callers return at once.
    const auto digits = [&](size_t count, int& out) {
        if (i + count > t.size())
            return false;
        out = 0;
        for (size_t k = 0; k < count; ++k) {
            const char c = t[i + k];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        i += count;
        return true;
    };
    // Moves on only when the character matches, so alternatives can be tried one after another at
    // the same place.
    const auto take = [&](char c) {
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, year) || !take('-') || !digits(2, month) || !take('-') || !digits(2, day))
        return std::nullopt;
    if (!take('T') && !take(' '))
        return std::nullopt;
    if (!digits(2, hour) || !take(':') || !digits(2, minute) || !take(':') || !digits(2, second))
        return std::nullopt;
    // Only the first three fraction digits count, so a long fraction can't overflow ms: ".123456"
    // gives 123. A short one is padded after the loop: ".5" gives 5, then 50, then 500. A point
    // with no digit after it is refused.
    int ms = 0;
    if (take('.') || take(',')) {
        const size_t from = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (i - from < 3)
                ms = ms * 10 + (t[i] - '0');
            ++i;
        }
        if (i == from)
            return std::nullopt;
        for (size_t n = i - from; n < 3; ++n)
            ms *= 10;
    }
    // Stays 0 for "Z" and also for a text that ends after the seconds or the fraction, which is
    // thus read as UTC.
    int offset = 0;
    if (i < t.size()) {
        if (take('Z') || take('z')) {
        } else if (t[i] == '+' || t[i] == '-') {
            const int sign = t[i] == '-' ? -1 : 1;
            ++i;
            int hh = 0, mm = 0;
            if (!digits(2, hh))
                return std::nullopt;
            // Minutes are optional and so is their colon: "+02", "+0200" and "+02:00" all give
            // 7200 seconds, while "+02:" is refused because two digits must follow.
            if (i < t.size()) {
                take(':');
                if (!digits(2, mm))
                    return std::nullopt;
            }
            // Beyond 14 hours a fixed offset makes no valid zone; the general reader refuses it.
            if (hh > 23 || mm > 59 || hh * 3600 + mm * 60 > 14 * 3600)
                return std::nullopt;
            offset = sign * (hh * 3600 + mm * 60);
        } else {
            return std::nullopt;
        }
    }
    // Anything left over, such as a trailing blank, means the text was not read whole.
    if (i != t.size())
        return std::nullopt;
    // The digits alone would let through 2026-02-30 or a second of 60; these go to the general
    // reader too.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    constexpr qint64 unixEpochJulianDay = 2440588;
    constexpr qint64 msPerDay = 86400000;
    // Whole days since 1970-01-01 plus the time of day, less the offset, since a zone ahead of UTC
    // reaches a given clock time earlier. For 1970-01-02T00:00:00+02:00 that is 1 * 86400000 -
    // 7200 * 1000 = 79200000, or 22:00 UTC on the day before.
    const qint64 msecs = (QDate(year, month, day).toJulianDay() - unixEpochJulianDay) * msPerDay +
                         ((hour * 60 + minute) * 60 + second - offset) * qint64(1000) + ms;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// An enumeration column: absent, null or an unknown text give the fallback; a value that is
// no text fails the row. The text is matched as UTF-8 bytes, so simdjson's strings need no copy.
template <typename V, typename E, size_t N>
E enumeration(const V& row, const char* key, const Cases<E, N>& cases, E fallback) {
    // The template parameter V is the view type here and hides the alias V for
    // Feedback360Visibility, in this and the other row templates. That is why the visibility
    // fallback further down is spelled with its full type name.
    const V v = row.member(key);
    if (decoding::isMissing(v))
        return fallback;
    if (!v.isString())
        decoding::failType(key, "a text", v);
    // Set before the search, so a word that the table lacks leaves the fallback in place and the
    // row is still read.
    E found = fallback;
    v.accepts([&](std::string_view text) {
        for (const auto& x : cases.entries) {
            if (text == x.raw) {
                found = x.value;
                return true;
            }
        }
        return false;
    });
    return found;
}

using decoding::requiredUuid;
using decoding::strictUuid;

// The same date readers as the jobs rows use, over either view, with the backend's own form
// read without a parse of the whole text.
template <typename V>
std::optional<QDateTime> optionalDate(const V& o, const char* key) {
    const V v = o.member(key);
    if (decoding::isMissing(v))
        return std::nullopt;
    if (!v.isString())
        decoding::failType(key, "a date text", v);
    std::optional<QDateTime> date;
    v.accepts([&](std::string_view text) {
        date = backendInstant(text);
        return date.has_value();
    });
    // Only a text the fast reader declined is copied into a string and parsed in full. If that
    // gives no date either, the field fails: a malformed date is never treated as a missing one.
    if (!date)
        date = json::parseIso8601(v.string());
    if (!date)
        decoding::fail(key, "not an ISO 8601 date");
    return date;
}

// Adds one rule to optionalDate: absent or null fails as well. The dereference at the end relies
// on fail() not returning.
template <typename V>
QDateTime requiredDate(const V& o, const char* key) {
    const auto date = optionalDate(o, key);
    if (!date)
        decoding::fail(key, "required");
    return *date;
}

// Only the two ids are required. A row with nothing else gives an empty name and email, coworker,
// anonymous, not sent, no reminders and no dates. The keys must stay the same as those in
// Feedback360Participant::toJson.
template <typename V>
Feedback360Participant readParticipant(const V& row) {
    Feedback360Participant p;
    p.id = requiredUuid(row, "id");
    p.feedback360Id = requiredUuid(row, "feedback_360_id");
    p.fullName = decoding::strictText(row, "full_name").value_or(QString());
    p.email = decoding::strictText(row, "email").value_or(QString());
    p.role = enumeration(row, "role", roles, Feedback360Role::coworker);
    p.visibilityBucket =
        enumeration(row, "visibility_bucket", visibilities, Feedback360Visibility::anonymous);
    p.status =
        enumeration(row, "status", participantStatuses, Feedback360ParticipantStatus::notSent);
    p.reminderCount = decoding::strictInteger(row, "reminder_count").value_or(0);
    p.responseStartedAt = optionalDate(row, "response_started_at");
    p.responseSubmittedAt = optionalDate(row, "response_submitted_at");
    return p;
}

template <typename V>
Feedback360Cycle readCycle(const V& row) {
    Feedback360Cycle c;
    c.id = requiredUuid(row, "id");
    c.userId = requiredUuid(row, "user_id");
    c.title = decoding::strictText(row, "title").value_or(QString());
    c.description = decoding::strictText(row, "description").value_or(QString());
    c.status = enumeration(row, "status", cycleStatuses, Feedback360CycleStatus::draft);
    // Unlike the three dates after them, these two must be present, or the whole row fails.
    c.createdAt = requiredDate(row, "created_at");
    c.updatedAt = requiredDate(row, "updated_at");
    c.dateStarted = optionalDate(row, "date_started");
    c.dateCompleted = optionalDate(row, "date_completed");
    c.feedbackDueAt = optionalDate(row, "feedback_due_at");
    // Nothing here catches a failure, so one bad participant fails its cycle and, through
    // readCycles, the whole answer; no partial list comes out.
    auto participants = decoding::strictList(row, "feedback_360_participants", [](const V& item) {
        if (!item.isObject())
            decoding::failType("feedback_360_participants", "a row", item);
        return readParticipant(item);
    });
    // Without a list the cycle keeps its empty participants, which progress() and progressText()
    // handle as a case of their own.
    if (participants)
        c.participants = std::move(*participants);
    return c;
}

template <typename V>
QList<Feedback360Cycle> readCycles(const V& answer) {
    if (!answer.isArray())
        decoding::failType("feedback_360_cycles", "a list", answer);
    QList<Feedback360Cycle> out;
    out.reserve(answer.elementCount());
    answer.forEachElement([&](const V& row) {
        if (!row.isObject())
            decoding::failType("feedback_360_cycles", "a row", row);
        out.append(readCycle(row));
    });
    return out;
}

// An empty date leaves its key out instead of writing null. optionalDate reads an absent key as no
// date, so the record comes back the same.
void putDate(QJsonObject& out, const char* key, const std::optional<QDateTime>& date) {
    if (date)
        out.insert(QLatin1String(key), json::formatIso8601(*date));
}

}  // namespace

QString raw(Feedback360CycleStatus s) {
    return cycleStatuses.rawOf(s);
}
QString raw(Feedback360ParticipantStatus s) {
    return participantStatuses.rawOf(s);
}
QString raw(Feedback360Role r) {
    return roles.rawOf(r);
}
QString raw(Feedback360Visibility v) {
    return visibilities.rawOf(v);
}
std::optional<Feedback360CycleStatus> cycleStatusFrom(const QString& t) {
    return cycleStatuses.from(t);
}
std::optional<Feedback360ParticipantStatus> participantStatusFrom(const QString& t) {
    return participantStatuses.from(t);
}
std::optional<Feedback360Role> roleFrom(const QString& t) {
    return roles.from(t);
}
std::optional<Feedback360Visibility> visibilityFrom(const QString& t) {
    return visibilities.from(t);
}
QString label(Feedback360CycleStatus s) {
    return cycleStatuses.labelOf(s);
}
QString label(Feedback360ParticipantStatus s) {
    return participantStatuses.labelOf(s);
}
QString label(Feedback360Role r) {
    return roles.labelOf(r);
}
QString label(Feedback360Visibility v) {
    return visibilities.labelOf(v);
}

// Written out by hand beside the cycleStatuses table: a new status needs an entry in both, and the
// order here is the order callers see. The list is built once, on the first call, so the returned
// reference stays good.
const QList<Feedback360CycleStatus>& allCycleStatuses() {
    static const QList<Feedback360CycleStatus> all{CS::draft, CS::collecting, CS::reviewing,
                                                   CS::completed, CS::archived};
    return all;
}

const QList<Feedback360Role>& allRoles() {
    static const QList<Feedback360Role> all{R::coworker, R::friend_, R::peer, R::directReport,
                                            R::managerExec};
    return all;
}

// Only a manager or executive is named by default; the other roles start out anonymous.
Feedback360Visibility defaultVisibility(Feedback360Role role) {
    return role == R::managerExec ? V::ownerVisible : V::anonymous;
}

QList<Feedback360Cycle> cyclesFromJson(const QJsonValue& answer) {
    return readCycles(QtJsonView(answer));
}

std::optional<QList<Feedback360Cycle>> cyclesFromJsonText(const QByteArray& text) {
    decoding::SimdJsonView root;
    try {
        root = decoding::parseJsonText(text);
    } catch (const DecodingError&) {
        // Text simdjson refuses (not JSON, or a lone surrogate escape Qt's parser lets through)
        // is the general reader's to judge and to word.
        return std::nullopt;
    }
    if (!root.isArray())
        return std::nullopt;
    // Outside the try on purpose: the text is sound JSON by now, so a DecodingError from a row
    // reaches the caller instead of turning into an empty result.
    return readCycles(LastKeyView(root));
}

// Counts calendar days, not spans of 24 hours, so today must be a local date like the one taken
// from due. With today 10 March, a due date of 12 March gives 2 and "Due in 2d", and 7 March gives
// -3 and "3d overdue". Both dates must be valid, because daysTo gives 0 for an invalid one, which
// would read as "Due today".
QString dueText(const QDateTime& due, const QDate& today) {
    const qint64 n = today.daysTo(due.toLocalTime().date());
    if (n < 0)
        return QString::number(-n) + QStringLiteral("d overdue");
    if (n == 0)
        return QStringLiteral("Due today");
    if (n == 1)
        return QStringLiteral("Due tomorrow");
    return QStringLiteral("Due in ") + QString::number(n) + u'd';
}

// Takes the first and last words and skips those between: "red green blue" gives "RB", and "red"
// alone gives "R". Skipping empty parts drops repeated blanks and makes w.at(0) valid for every
// word; a blank name gives "".
QString initials(const QString& fullName) {
    const QStringList words = fullName.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    // A first "character" that is a surrogate pair stays whole.
    auto first = [](const QString& w) {
        return w.left(w.at(0).isHighSurrogate() && w.size() > 1 ? 2 : 1);
    };
    QString out = first(words.first());
    if (words.size() > 1)
        out += first(words.last());
    return out.toUpper();
}

// A sent reminder still counts as invited, and a skipped participant is in none of the counts, so
// they may add up to less than the list: invited, reminder sent and skipped give invited 2 out of
// three. The switch has no default, which lets a compiler warn when a new status is not handled.
StatusCounts statusCounts(const QList<Feedback360Participant>& participants) {
    StatusCounts c;
    for (const Feedback360Participant& p : participants) {
        switch (p.status) {
            case PS::submitted:
                ++c.submitted;
                break;
            case PS::invited:
            case PS::reminderSent:
                ++c.invited;
                break;
            case PS::inProgress:
                ++c.inProgress;
                break;
            case PS::notSent:
                ++c.notSent;
                break;
            case PS::skipped:
                break;
        }
    }
    return c;
}

}  // namespace feedback360

using decoding::QtJsonView;

Feedback360Participant Feedback360Participant::fromJson(const QJsonObject& object) {
    return feedback360::readParticipant(QtJsonView(object));
}

// Writes the keys readParticipant reads, with enumerations as their raw words and not their
// labels, so that fromJson can take the object back.
QJsonObject Feedback360Participant::toJson() const {
    QJsonObject o{{QStringLiteral("id"), json::uuidString(id)},
                  {QStringLiteral("feedback_360_id"), json::uuidString(feedback360Id)},
                  {QStringLiteral("full_name"), fullName},
                  {QStringLiteral("email"), email},
                  {QStringLiteral("role"), feedback360::raw(role)},
                  {QStringLiteral("visibility_bucket"), feedback360::raw(visibilityBucket)},
                  {QStringLiteral("status"), feedback360::raw(status)},
                  {QStringLiteral("reminder_count"), reminderCount}};
    feedback360::putDate(o, "response_started_at", responseStartedAt);
    feedback360::putDate(o, "response_submitted_at", responseSubmittedAt);
    return o;
}

Feedback360Cycle Feedback360Cycle::fromJson(const QJsonObject& object) {
    return feedback360::readCycle(QtJsonView(object));
}

QJsonObject Feedback360Cycle::toJson() const {
    QJsonObject o{{QStringLiteral("id"), json::uuidString(id)},
                  {QStringLiteral("user_id"), json::uuidString(userId)},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("status"), feedback360::raw(status)},
                  {QStringLiteral("created_at"), json::formatIso8601(createdAt)},
                  {QStringLiteral("updated_at"), json::formatIso8601(updatedAt)}};
    feedback360::putDate(o, "date_started", dateStarted);
    feedback360::putDate(o, "date_completed", dateCompleted);
    feedback360::putDate(o, "feedback_due_at", feedbackDueAt);
    QJsonArray list;
    for (const Feedback360Participant& p : participants)
        list.append(p.toJson());
    o.insert(QStringLiteral("feedback_360_participants"), list);
    return o;
}

int Feedback360Cycle::submittedCount() const {
    int n = 0;
    for (const Feedback360Participant& p : participants)
        if (p.status == Feedback360ParticipantStatus::submitted)
            ++n;
    return n;
}

// The empty case avoids dividing 0 by 0. Skipped participants stay in the divisor: one submitted,
// one skipped and two invited give 0.25.
double Feedback360Cycle::progress() const {
    if (participants.isEmpty())
        return 0;
    return double(submittedCount()) / double(participants.size());
}

QString Feedback360Cycle::progressText() const {
    if (participants.isEmpty())
        return QStringLiteral("No participants");
    const int submitted = submittedCount();
    // Holds only while nobody has been invited: with three participants and one of them invited,
    // the text is "0/3 submitted". The empty list must be dealt with earlier, because all_of is
    // true for it.
    if (submitted == 0 &&
        std::all_of(participants.begin(), participants.end(), [](const Feedback360Participant& p) {
            return p.status == Feedback360ParticipantStatus::notSent;
        }))
        return QStringLiteral("Awaiting invites");
    return QStringLiteral("%1/%2 submitted").arg(submitted).arg(participants.size());
}

// Compares instants, where dueText compares days: something due at 09:00 is overdue at 10:00 while
// dueText still says "Due today". A due time equal to now is not overdue, nor is a cycle without
// one.
bool Feedback360Cycle::isOverdue(const QDateTime& now) const {
    return feedbackDueAt && *feedbackDueAt < now;
}

}  // namespace tessarine
