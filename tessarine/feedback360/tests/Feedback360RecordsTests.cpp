/*
 * Runs the cycle and participant records through their JSON readers and writers, their progress,
 * due and initials texts, and the checks behind the entry forms. Rows start from participantRow()
 * and cycleRow(), and a test changes the few keys it is about. Two rules of reading are kept
 * apart: an optional key that is absent, null or an unknown word falls back to a default, while a
 * wrong JSON kind or a missing required key throws DecodingError. List texts also go through two
 * readers, whose records and failure words must agree. The tests share constants but no changing
 * state.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "feedback360/Feedback360Models.h"
#include "feedback360/Feedback360Records.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/MailAddress.h"

namespace tessarine::testing {
namespace {

using PS = Feedback360ParticipantStatus;

// Upper case on purpose: ids are written back in upper case, so a row read with kCycle.toLower()
// must come out equal to this constant.
const QString kCycle = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString kUser = QStringLiteral("7A1B2C3D-0000-4000-8000-000000000001");

// A row with nothing but the two ids, which is enough to be read. Keys in `extra` win, because
// insert() replaces a key already there: {"id", "not-a-uuid"} takes the place of the fresh UUID. A
// key can't be removed this way, only replaced.
QJsonObject participantRow(QJsonObject extra = {}) {
    QJsonObject row{{"id", json::newUuidString()}, {"feedback_360_id", kCycle}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// Like participantRow(), but for a cycle. The two dates are written differently, one plain and one
// with microseconds and a numeric offset, so whatever reads this row has to cope with both forms.
// There is no participants key, which counts as an empty list.
QJsonObject cycleRow(QJsonObject extra = {}) {
    QJsonObject row{{"id", kCycle},
                    {"user_id", kUser},
                    {"created_at", "2026-03-01T10:00:00Z"},
                    {"updated_at", "2026-03-01T10:00:00.123456+00:00"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// A cycle in memory, not read from JSON. The participants differ in id and status and keep their
// default values elsewhere, so the figures taken from the cycle depend on the statuses alone.
Feedback360Cycle withStatuses(const QList<PS>& statuses) {
    Feedback360Cycle c;
    for (PS s : statuses) {
        Feedback360Participant p;
        p.id = QUuid::createUuid();
        p.status = s;
        c.participants.append(p);
    }
    return c;
}

TEST(Feedback360Records, ProgressAndItsTextCountOnlySubmitted) {
    struct Case {
        QList<PS> statuses;
        double progress;
        QString text;
        // Filled by position in the cases below, so the order named here has to match the order of
        // the members in StatusCounts.
        feedback360::StatusCounts counts;  // submitted, invited, in progress, not sent
    };
    // The fourth case shows the rules together. Of five participants two have submitted, so
    // progress is 2/5 = 0.4. The reminded one counts as invited and the skipped one in no counter,
    // hence {2, 1, 1, 0} adds up to four, yet the skipped one stays in the divisor. "Awaiting
    // invites" needs a list where nobody was invited: a single invited participant among three
    // already turns the text into "0/3 submitted".
    const QList<Case> cases{
        {{}, 0, "No participants", {0, 0, 0, 0}},
        {{PS::notSent, PS::notSent, PS::notSent}, 0, "Awaiting invites", {0, 0, 0, 3}},
        {{PS::notSent, PS::invited, PS::notSent}, 0, "0/3 submitted", {0, 1, 0, 2}},
        {{PS::submitted, PS::submitted, PS::skipped, PS::reminderSent, PS::inProgress},
         0.4,
         "2/5 submitted",
         {2, 1, 1, 0}},
        {{PS::submitted, PS::submitted, PS::submitted, PS::submitted},
         1,
         "4/4 submitted",
         {4, 0, 0, 0}},
        {{PS::skipped, PS::skipped}, 0, "0/2 submitted", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Feedback360Cycle cycle = withStatuses(c.statuses);
        // The expected text doubles as the name of the case in a failure message, which works
        // because no two cases share a text.
        EXPECT_DOUBLE_EQ(cycle.progress(), c.progress) << c.text.toStdString();
        EXPECT_EQ(cycle.progressText(), c.text);
        const auto counts = feedback360::statusCounts(cycle.participants);
        EXPECT_EQ(counts.submitted, c.counts.submitted) << c.text.toStdString();
        EXPECT_EQ(counts.invited, c.counts.invited) << c.text.toStdString();
        EXPECT_EQ(counts.inProgress, c.counts.inProgress) << c.text.toStdString();
        EXPECT_EQ(counts.notSent, c.counts.notSent) << c.text.toStdString();
    }
}

TEST(Feedback360Records, OverdueComparesMomentsWhateverTheStatus) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    Feedback360Cycle c;
    // Without a due date a cycle can't be overdue, whatever the time.
    EXPECT_FALSE(c.isOverdue(now));
    c.feedbackDueAt = now;
    EXPECT_FALSE(c.isOverdue(now)) << "due this very instant";
    // One second past the due moment is enough; together with the check above this fixes the
    // comparison as strictly "due before now".
    c.feedbackDueAt = now.addSecs(-1);
    // Completed or archived cycles get no exemption here. A caller that wants to hide the overdue
    // mark for them has to look at the status itself.
    for (auto status : feedback360::allCycleStatuses()) {
        c.status = status;
        EXPECT_TRUE(c.isOverdue(now));
    }
}

TEST(Feedback360Records, DueTextCountsCalendarDays) {
    const QDate today(2026, 3, 10);
    // QDateTime without a time spec is local time, so the day of the month given here is the day
    // dueText() should see in any time zone the test runs in.
    auto at = [](int day, int hour) { return QDateTime(QDate(2026, 3, day), QTime(hour, 0)); };
    // The hour must not matter: 23:00 on the 9th is "1d overdue" on the 10th although barely an
    // hour may have passed, and 00:00 on the 11th is already "Due tomorrow". The last case crosses
    // a year: from 10 March 2026 to 10 March 2027 no 29 February intervenes, which makes 365 days.
    const QList<std::pair<QDateTime, QString>> cases{
        {at(10, 0), "Due today"},  // earlier on this day: overdue by moments, still "today"
        {at(10, 23), "Due today"}, {at(9, 23), "1d overdue"},
        {at(1, 12), "9d overdue"}, {at(11, 0), "Due tomorrow"},
        {at(12, 8), "Due in 2d"},  {QDateTime(QDate(2027, 3, 10), QTime(9, 0)), "Due in 365d"},
    };
    for (const auto& [due, text] : cases)
        EXPECT_EQ(feedback360::dueText(due, today), text) << due.toString().toStdString();
}

TEST(Feedback360Records, InitialsTakeFirstAndLastWords) {
    // Middle words are skipped, one word gives one letter and not the same letter twice, and runs
    // of blanks yield no empty words. The last pair is UTF-8 for "émile zola" and "ÉZ":
    // upper-casing has to work on characters, not bytes.
    const QList<std::pair<QString, QString>> cases{
        {"Grace", "G"}, {"ada mary byron lovelace", "AL"},  {"  jean   luc  ", "JL"}, {"", ""},
        {"   ", ""},    {"\xc3\xa9mile zola", "\xc3\x89Z"},
    };
    for (const auto& [name, initials] : cases)
        EXPECT_EQ(feedback360::initials(name), initials) << name.toStdString();
}

TEST(Feedback360Records, ReadsParticipantRowsLeniently) {
    struct Case {
        const char* why;
        QJsonObject extra;
        Feedback360Role role;
        Feedback360Visibility visibility;
        PS status;
        qint64 reminders;
    };
    // Unknown words don't fail a row, they fall back: coworker for the role, anonymous for the
    // visibility, not sent for the status. Matching is exact, so the label "Direct Report" and the
    // capitals "PEER" and "SUBMITTED" are unknown too. The fallback applies key by key: in
    // "reminded" the role is a default while status and visibility are read.
    const QList<Case> cases{
        {"bare row",
         {},
         Feedback360Role::coworker,
         Feedback360Visibility::anonymous,
         PS::notSent,
         0},
        {"manager",
         {{"role", "manager_exec"}, {"visibility_bucket", "owner_visible"}, {"reminder_count", 3}},
         Feedback360Role::managerExec,
         Feedback360Visibility::ownerVisible,
         PS::notSent,
         3},
        {"label is no raw value",
         {{"role", "Direct Report"}},
         Feedback360Role::coworker,
         Feedback360Visibility::anonymous,
         PS::notSent,
         0},
        {"capitals",
         {{"role", "PEER"}, {"status", "SUBMITTED"}},
         Feedback360Role::coworker,
         Feedback360Visibility::anonymous,
         PS::notSent,
         0},
        {"nulls",
         {{"status", QJsonValue::Null},
          {"reminder_count", QJsonValue::Null},
          {"full_name", QJsonValue::Null}},
         Feedback360Role::coworker,
         Feedback360Visibility::anonymous,
         PS::notSent,
         0},
        {"reminded",
         {{"status", "reminder_sent"}, {"visibility_bucket", "manager_visible"}},
         Feedback360Role::coworker,
         Feedback360Visibility::managerVisible,
         PS::reminderSent,
         0},
    };
    for (const Case& c : cases) {
        const auto p = Feedback360Participant::fromJson(participantRow(c.extra));
        EXPECT_EQ(p.role, c.role) << c.why;
        EXPECT_EQ(p.visibilityBucket, c.visibility) << c.why;
        EXPECT_EQ(p.status, c.status) << c.why;
        EXPECT_EQ(p.reminderCount, c.reminders) << c.why;
        // No case supplies a name, and the one that mentions the key gives null, so null and
        // absent both have to end as an empty string.
        EXPECT_TRUE(p.fullName.isEmpty()) << c.why;
    }
    EXPECT_FALSE(feedback360::isAnonymous(Feedback360Visibility::managerVisible));
    EXPECT_FALSE(feedback360::isAnonymous(Feedback360Visibility::ownerVisible));
    // Walks the roles from allRoles() instead of naming them, so a role added there is expected to
    // be anonymous by default unless this test is changed as well.
    for (auto role : feedback360::allRoles())
        EXPECT_EQ(feedback360::defaultVisibility(role), role == Feedback360Role::managerExec
                                                            ? Feedback360Visibility::ownerVisible
                                                            : Feedback360Visibility::anonymous);
}

TEST(Feedback360Records, WrongKindsAndMissingRequiredKeysFailTheRow) {
    // The counterpart of the lenient cases: here the key is present but its value is of the wrong
    // kind, or is text that can't be parsed as a UUID or a date. "3" in quotes is not taken as the
    // number 3.
    const QList<std::pair<const char*, QJsonObject>> participantCases{
        {"reminder_count", {{"reminder_count", "3"}}},
        {"full_name", {{"full_name", 7}}},
        {"status", {{"status", 1}}},
        {"id", {{"id", "not-a-uuid"}}},
        {"response_started_at", {{"response_started_at", "yesterday"}}},
    };
    for (const auto& [key, extra] : participantCases) {
        try {
            Feedback360Participant::fromJson(participantRow(extra));
            // Reached when nothing was thrown. ADD_FAILURE records the failure without throwing or
            // returning, so the remaining cases still run.
            ADD_FAILURE() << key << " should fail";
        } catch (const DecodingError& e) {
            // The message must name the offending key, since that is what lets someone find the
            // bad column from a report.
            EXPECT_TRUE(e.description().contains(QLatin1String(key)))
                << e.description().toStdString();
        }
    }
    // Built by removal, because `extra` can replace a key of cycleRow() but not take one away.
    QJsonObject noCreated = cycleRow();
    noCreated.remove("created_at");
    const QList<std::pair<const char*, QJsonObject>> cycleCases{
        {"created_at", noCreated},
        {"feedback_360_participants",
         cycleRow({{"feedback_360_participants", QJsonObject{{"id", "x"}}}})},
        // One bad participant fails the cycle, and the cycle fails the list.
        {"reminder_count",
         cycleRow({{"feedback_360_participants",
                    QJsonArray{participantRow(), participantRow({{"reminder_count", "3"}})}}})},
        {"status", cycleRow({{"status", true}})},
    };
    for (const auto& [key, row] : cycleCases) {
        // A good row stands before the bad one, so the throw shows that the list is read as a
        // whole: no shortened list with the readable cycles comes back.
        EXPECT_THROW(feedback360::cyclesFromJson(QJsonArray{cycleRow(), row}), DecodingError)
            << key;
    }
}

TEST(Feedback360Records, CycleRowsReadAndWriteBack) {
    // Combines the deviations a cycle row may have without failing: a null title, a status in
    // capitals that matches no raw value, a fractional date with an offset, and a lower-case id.
    const QJsonObject row = cycleRow({{"title", QJsonValue::Null},
                                      {"status", "COLLECTING"},
                                      {"feedback_due_at", "2026-03-20T09:30:00.5+02:00"},
                                      {"id", kCycle.toLower()}});
    const Feedback360Cycle c = Feedback360Cycle::fromJson(row);
    EXPECT_EQ(c.title, "");
    EXPECT_EQ(c.description, "");
    EXPECT_EQ(c.status, Feedback360CycleStatus::draft);
    EXPECT_TRUE(c.participants.isEmpty());
    // 09:30:00.5 at +02:00 is 07:30:00.500 UTC, so reading keeps both the offset and the half
    // second.
    EXPECT_EQ(c.feedbackDueAt->toUTC(),
              QDateTime(QDate(2026, 3, 20), QTime(7, 30, 0, 500), Qt::UTC));

    // Writing is narrower than reading: the date goes out in UTC and without the half second, so a
    // cycle with fractional dates doesn't survive a round trip unchanged.
    const QJsonObject written = c.toJson();
    EXPECT_EQ(written.value("id").toString(), kCycle) << "upper-case ids";
    EXPECT_EQ(written.value("feedback_due_at").toString(), "2026-03-20T07:30:00Z")
        << "no fractions";
    // The participants key is written even though the row read had none, whereas unset dates are
    // left out altogether and not written as null.
    EXPECT_EQ(written.value("feedback_360_participants"), QJsonArray());
    EXPECT_FALSE(written.contains("date_started"));
    EXPECT_FALSE(written.contains("date_completed"));

    Feedback360Participant p =
        Feedback360Participant::fromJson(participantRow({{"full_name", "Eve"}}));
    const QJsonObject pw = p.toJson();
    EXPECT_FALSE(pw.contains("response_started_at"));
    EXPECT_FALSE(pw.contains("response_submitted_at"));
    // With its two response dates a participant has ten keys, as the "every column" case further
    // down spells out; both dates are unset here, which leaves eight.
    EXPECT_EQ(pw.keys().size(), 8);
    EXPECT_EQ(Feedback360Participant::fromJson(pw), p) << "written participant reads back equal";
}

// The records (or the failure) a list answer gives through Qt's document, the reader of old.
struct Read {
    // Unset means that reading failed. An empty list is still a value, so "[]" can be told apart
    // from a DecodingError.
    std::optional<QList<Feedback360Cycle>> cycles;
    // The words of the DecodingError; empty when `cycles` is set.
    QString failure;
};

// Text that isn't JSON gives a null document, and array() of a document that holds no array is
// empty. Both "[{" and "{}" therefore come out as an empty list here and not as a failure.
Read throughQt(const QByteArray& text) {
    try {
        return {feedback360::cyclesFromJson(QJsonDocument::fromJson(text).array()), {}};
    } catch (const DecodingError& e) {
        return {std::nullopt, e.description()};
    }
}

// Mirrors how the text reader is meant to be used: no value means it declines the text and leaves
// it to the Qt document, while a DecodingError is a verdict of its own. `tookText` tells which of
// the two readers decided.
Read throughText(const QByteArray& text, bool& tookText) {
    try {
        auto cycles = feedback360::cyclesFromJsonText(text);
        tookText = cycles.has_value();
        if (!cycles)
            return throughQt(text);
        return {std::move(cycles), {}};
    } catch (const DecodingError& e) {
        // A failure counts as having taken the text; otherwise the refusals among the cases would
        // look like texts passed on to Qt.
        tookText = true;
        return {std::nullopt, e.description()};
    }
}

// Every instant of the records with its Qt::TimeSpec: QDateTime's == compares moments only.
QStringList instants(const QList<Feedback360Cycle>& cycles) {
    QStringList out;
    // Milliseconds since the epoch, a slash and the time spec, or "-" when unset: half a second
    // after the epoch in UTC gives "500/1", as Qt::UTC is 1. The same moment held as local time
    // would give "500/0" and so show up as a difference.
    const auto put = [&](const std::optional<QDateTime>& d) {
        out.append(d ? QString::number(d->toMSecsSinceEpoch()) + u'/' +
                           QString::number(int(d->timeSpec()))
                     : u"-"_qs);
    };
    for (const Feedback360Cycle& c : cycles) {
        // The order is fixed and unset dates still take a place, so equal positions in two lists
        // stand for the same field: five entries for the cycle, then two for each participant.
        put(c.createdAt), put(c.updatedAt), put(c.dateStarted), put(c.dateCompleted),
            put(c.feedbackDueAt);
        for (const Feedback360Participant& p : c.participants)
            put(p.responseStartedAt), put(p.responseSubmittedAt);
    }
    return out;
}

TEST(Feedback360Records, TheTextReaderGivesTheRecordsAndFailuresOfTheQtReader) {
    // Both heads stop before the closing brace, so a case can add keys by starting its tail with a
    // comma. A key that the head already has may be added again, which is how repeated keys are
    // tested.
    const QByteArray cycleHead =
        R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","user_id":"7A1B2C3D-0000-4000-8000-000000000001",)"
        R"("created_at":"2026-03-01T10:00:00Z","updated_at":"2026-03-01T10:00:00.123456+00:00")";
    const QByteArray participantHead =
        R"({"id":"11111111-2222-3333-4444-555555555555","feedback_360_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF")";
    // A list of one cycle with `cycleTail` in it, holding one participant with `participantTail`.
    const auto answer = [&](const QByteArray& cycleTail, const QByteArray& participantTail) {
        // The closing part ends the participant, the participants array, the cycle and the list,
        // in that order. A cycle tail lands before the participants key, so a bad cycle column
        // comes ahead of the participants in the text.
        return "[" + cycleHead + cycleTail + R"(,"feedback_360_participants":[)" + participantHead +
               participantTail + "}]}]";
    };
    struct Case {
        const char* why;
        QByteArray text;
        // Last and with a default, so that the many cases the text reader has to judge by itself
        // can leave it out.
        bool readsFromText = true;  // false: text the Qt document alone may judge
    };
    QList<Case> cases{
        {"bare rows", answer("", "")},
        {"every column",
         answer(
             R"(,"title":"Q3","description":"Lead","status":"collecting","date_started":"2026-03-02T08:00:00Z",)"
             R"("date_completed":null,"feedback_due_at":"2026-03-20T09:30:00.5+02:00")",
             R"(,"full_name":"Ann","email":"a@b.c","role":"manager_exec","visibility_bucket":"owner_visible",)"
             R"("status":"submitted","reminder_count":2,"response_started_at":"2026-03-03T10:00:00Z",)"
             R"("response_submitted_at":"2026-03-04T10:00:00.999999Z")")},
        {"nulls",
         answer(
             R"(,"title":null,"status":null,"feedback_due_at":null)",
             R"(,"full_name":null,"email":null,"role":null,"status":null,"reminder_count":null)")},
        {"unknown and capitalised enumerations",
         answer(R"(,"status":"Collecting")",
                R"(,"role":"Peer","status":"done","visibility_bucket":"")")},
        {"non-ASCII names",
         answer(
             R"(,"title":"Retour d\u2019exp\u00e9rience")",
             R"(,"full_name":"Zo\u00eb \u00c5ngstr\u00f6m \ud83d\ude00","email":"åsa@exämple.se")")},
        {"repeated keys: the last counts", answer(R"(,"status":"draft","status":"completed")",
                                                  R"(,"full_name":"A","full_name":"B")")},
        {"whole numbers written otherwise", answer("", R"(,"reminder_count":2.0)")},
        {"exponent", answer("", R"(,"reminder_count":1e2)")},
        {"no participants key", "[" + cycleHead + "}]"},
        {"empty list", "[]"},
        {"two cycles", "[" + cycleHead + "}," + cycleHead + R"(,"feedback_360_participants":[]}])"},
        // Failures: the same key and words.
        {"fractional count", answer("", R"(,"reminder_count":2.5)")},
        {"count beyond 64 bits", answer("", R"(,"reminder_count":9223372036854775808)")},
        {"count as text", answer("", R"(,"reminder_count":"3")")},
        {"name as number", answer("", R"(,"full_name":7)")},
        {"status as flag", answer(R"(,"status":true)", "")},
        {"role as list", answer("", R"(,"role":[])")},
        {"id not a UUID (written again after a good one)", answer("", R"(,"id":"not-a-uuid")")},
        {"id in braces", answer("", R"(,"id":"{11111111-2222-3333-4444-555555555555}")")},
        {"id null",
         "[" + QByteArray(cycleHead).replace(R"("6f9619ff-8b86-d011-b42d-00c04fc964ff")", "null") +
             "}]"},
        {"participants an object", "[" + cycleHead + R"(,"feedback_360_participants":{}}])"},
        {"participant a text", "[" + cycleHead + R"(,"feedback_360_participants":["x"]}])"},
        {"cycle a number", "[1]"},
        {"date a number", answer(R"(,"date_started":20260301)", "")},
        // Read as a Qt document would read them.
        {"answer an object", "{}", false},
        {"not JSON", "[{", false},
        {"lone surrogate", answer("", R"(,"full_name":"\ud800")"), false},
    };
    // Instants in every form the general reader knows and some it refuses, each as a due date.
    const char* dates[] = {
        "2026-03-01T10:00:00Z", "2026-03-01T10:00:00z", "2026-03-01 10:00:00+02:00",
        "2026-03-01T10:00:00-08:00", "2026-03-01T10:00:00+0530", "2026-03-01T10:00:00-08",
        "2026-03-01T10:00:00", "2026-03-01T10:00:00.1Z", "2026-03-01T10:00:00.123456789+01:00",
        "2026-03-01T10:00:00,5Z", "2026-03-01", "2026-03-01T10:00Z", " 2026-03-01T10:00:00Z ",
        "2024-02-29T23:59:59.999-14:00", "2026-03-01T10:00:00+14:00", "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59+00:00", "1969-12-31T23:59:59.5Z",
        // Refused: no such day, hour, second or zone, or not a date at all.
        "2026-02-29T10:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T10:60:00Z",
        "2026-03-01T10:00:60Z", "2026-03-01T10:00:00+15:00", "2026-03-01T10:00:00+24:00",
        "2026-03-01T10:00:00+05:60", "0000-01-01T00:00:00Z", "2026-03-01T10:00:00.Z",
        "2026-03-01T10:00:00+05:3", "2026-03-01T10:00:00 Z", "2026-3-1T10:00:00Z", "yesterday", "",
        "\\u0662\\u0660\\u0662\\u0666-03-01T10:00:00Z", "2026-03-01T10:00:00Z\\n"};
    // The same date goes into a cycle column and a participant column, so both places must treat
    // it alike, and for a refused date both readers must blame the same key. In the entries with a
    // doubled backslash the escape is resolved by the JSON reader: the first spells the year in
    // Arabic-Indic digits, the last ends in a line feed.
    for (const char* date : dates)
        cases.append({date, answer(R"(,"feedback_due_at":")" + QByteArray(date) + "\"",
                                   R"(,"response_started_at":")" + QByteArray(date) + "\"")});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Read old = throughQt(c.text);
        bool tookText = false;
        const Read now = throughText(c.text, tookText);
        // For a text passed on to Qt the comparisons below hold by construction, so this check is
        // the one that says something about such a case.
        EXPECT_EQ(tookText, c.readsFromText);
        EXPECT_EQ(now.failure.toStdString(), old.failure.toStdString());
        // Fatal, because both optionals are dereferenced further down; it ends the whole test and
        // not just this round.
        ASSERT_EQ(now.cycles.has_value(), old.cycles.has_value());
        if (!old.cycles)
            continue;
        EXPECT_EQ(*now.cycles, *old.cycles);
        // Catches a reader that finds the right moment but keeps it in another time spec, which
        // the comparison of the records lets through.
        EXPECT_EQ(instants(*now.cycles), instants(*old.cycles));
    }
    // The forms that read at all read to the moment they name.
    const Read plus14 =
        throughQt(answer(R"(,"feedback_due_at":"2024-02-29T23:59:59.999-14:00")", ""));
    ASSERT_TRUE(plus14.cycles);
    // Agreement alone would let both readers be wrong together, so one date is checked by value:
    // 23:59:59.999 on 29 February at -14:00 is fourteen hours later in UTC, 13:59:59.999 on 1
    // March.
    EXPECT_EQ(*plus14.cycles->first().feedbackDueAt,
              QDateTime(QDate(2024, 3, 1), QTime(13, 59, 59, 999), Qt::UTC));
}

TEST(Feedback360Forms, SheetChecksTrimBlanksButKeepLineBreaks) {
    EXPECT_FALSE(Feedback360Forms::canCreate(" \t "));
    EXPECT_TRUE(Feedback360Forms::canCreate(" x "));
    // Trimming takes spaces and tabs from both ends and stops at the first other character, so the
    // blanks after the line feed go and the line feed itself stays.
    EXPECT_EQ(Feedback360Forms::trimmed(" \tNotes\n\t "), "Notes\n");
    struct Case {
        QString name, email;
        bool ok;
    };
    // Name and address are both judged after trimming: a tab is no name, while an address with
    // blanks around it passes. "@" alone has nothing on either side.
    for (const Case& c : QList<Case>{{"Ada", "a@b", true},
                                     {"Ada", " A@B.com\t", true},
                                     {"Ada", "@", false},
                                     {"\t ", "a@b", false},
                                     {"Ada", " \t", false},
                                     {"Ada", "ada.example.com", false},
                                     {"", "a@b", false}})
        EXPECT_EQ(Feedback360Forms::canSubmit(c.name, c.email), c.ok)
            << c.name.toStdString() << "|" << c.email.toStdString();
    // Lower case is applied to the whole address, the part before the @ included.
    EXPECT_EQ(Feedback360Forms::emailToSend(" A@B.COM\t"), "a@b.com");
    // Takes and returns raw column values instead of the enumerations; the rule is the one checked
    // for feedback360::defaultVisibility() above.
    EXPECT_EQ(Feedback360Forms::defaultVisibility("manager_exec"), "owner_visible");
    EXPECT_EQ(Feedback360Forms::defaultVisibility("peer"), "anonymous");
    const QDateTime now(QDate(2026, 12, 25), QTime(16, 45, 12));
    // Fourteen days on with the time of day kept: 25 December plus 14 is 8 January of the next
    // year.
    EXPECT_EQ(Feedback360Forms::initialDueDate(now),
              QDateTime(QDate(2027, 1, 8), QTime(16, 45, 12)));
    // Replaces the date and keeps the time of day. Months count from 1, so (2027, 2, 3) is 3
    // February.
    EXPECT_EQ(Feedback360Forms::withDay(now, 2027, 2, 3).toLocalTime(),
              QDateTime(QDate(2027, 2, 3), QTime(16, 45, 12)));
}

// One address per field, in the mail standard's syntax: what the sheet refuses it says under
// the field, and the store refuses the same before anything is stored or mailed.
TEST(Feedback360Forms, OneMailAddressInTheStandardsSyntax) {
    // One character over the limits of the mail and domain name standards: 64 for the part before
    // the @, 63 for a label of the domain. The accepted list holds a local part of exactly 64.
    const QString longLocal(65, u'a');
    const QString longLabel(64, u'b');
    // The accepted side of the rule: a domain of a single label, the punctuation allowed in an
    // unquoted local part, and non-ASCII letters on both sides of the @.
    for (const QString& ok :
         {u"jordan@company.com"_qs, u"first.last+tag@sub.example.co.uk"_qs,
          u"o'brien@example.ie"_qs, u"a@b"_qs, u"x_y-z=1?{}|~#$%&*/^`!@example.org"_qs,
          u"jos\u00e9@b\u00fccher.example"_qs, QString(64, u'a') + u"@example.com"_qs}) {
        EXPECT_EQ(mailAddressProblem(ok), std::nullopt) << ok.toStdString();
        EXPECT_TRUE(Feedback360Forms::emailProblem(ok).isEmpty());
    }
    // Quoted local parts, address literals and display names are refused too, although mail syntax
    // knows them. An underscore is fine before the @ but not in the domain. The _qs literal
    // carries its length, so the address with U+0000 arrives whole and isn't cut at the null
    // character. The last entry shows that a trailing CR is not trimmed away like a blank.
    for (const QString& bad : {u"@"_qs,
                               u"x@example.com\r\nBcc: evil@example.com, other@example.com"_qs,
                               u"x@example.com\nBcc: e@example.com"_qs,
                               u"a@b@example.com"_qs,
                               u"a@example.com, b@example.com"_qs,
                               u"a@example.com;b@example.com"_qs,
                               u"Jordan <j@example.com>"_qs,
                               u"\"quoted\"@example.com"_qs,
                               u"a b@example.com"_qs,
                               u"a\t@example.com"_qs,
                               u".a@example.com"_qs,
                               u"a.@example.com"_qs,
                               u"a..b@example.com"_qs,
                               u"a@-b.com"_qs,
                               u"a@b-.com"_qs,
                               u"a@b..com"_qs,
                               u"a@.b.com"_qs,
                               u"a@[127.0.0.1]"_qs,
                               u"a@exa_mple.com"_qs,
                               u"a\u200b@example.com"_qs,
                               u"a\u0000b@example.com"_qs,
                               u"a\u007f@example.com"_qs,
                               u"a\u2028@example.com"_qs,
                               longLocal + u"@example.com"_qs,
                               u"a@"_qs + longLabel + u".com"_qs,
                               u"a@example.com\r"_qs}) {
        EXPECT_TRUE(mailAddressProblem(bad).has_value()) << bad.toStdString();
        // The name is a good one, so the refusal can come from the address alone.
        EXPECT_FALSE(Feedback360Forms::canSubmit(u"Ada"_qs, bad)) << bad.toStdString();
        // One sentence for every kind of problem; the store reports the same words when it refuses
        // an address.
        EXPECT_EQ(Feedback360Forms::emailProblem(bad),
                  u"Enter one e-mail address, like jordan@company.com.");
    }
    // Silence is not acceptance: canSubmit() refuses a blank address, as tested above, so the
    // sheet stays closed without a complaint under an untouched field.
    EXPECT_TRUE(Feedback360Forms::emailProblem(u" \t"_qs).isEmpty())
        << "a blank field says nothing yet";
}

}  // namespace
}  // namespace tessarine::testing
