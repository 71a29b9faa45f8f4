/*
 * Converts job rows and their analysis documents between JSON and structs, compares them, and
 * derives the texts shown for them and the context sent with an insights request. Job::fromJson
 * reads the columns and passes the nested document to readAnalysis, which applies one reader
 * function to each list; toJson writes the same keys back. Decoding fills gaps with defaults but
 * throws on values of the wrong type, so a caller gets either a whole object or an exception. The
 * comparison operators share the same() helpers for text.
 */
#include "jobs/Job.h"

#include <QJsonArray>

#include "backend/RowDecoding.h"
#include "foundation/CanonicalText.h"
#include "foundation/Json.h"
#include "foundation/JsonView.h"
#include "foundation/Text.h"

namespace tessarine {

namespace {

using decoding::QtJsonView;
using namespace rowdecoding;

// The operators below compare text through this overload and not with QString's own ==, so the
// rule for equal text is set in one place.
bool same(const QString& a, const QString& b) {
    return CanonicalText::equivalent(a, b);
}

// An absent value and a present empty string count as different; two absent values are equal.
bool same(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || same(*a, *b);
}

// Order matters: the same ids in another order compare unequal. The size check also keeps the
// index within `b`.
bool same(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

// A missing or null id is replaced by a fresh one, so no cross reference can point at it.
QString itemId(const QtJsonView& o) {
    return strictText(o, "id").value_or(json::newUuidString());
}

QJsonArray texts(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// Leaves the key out for an absent value instead of writing null. The readers turn a missing key
// back into an absent optional, so the difference between absent and empty survives a round trip.
void putOptional(QJsonObject& o, const char* key, const std::optional<QString>& value) {
    if (value)
        o.insert(QLatin1String(key), *value);
}

JobStrength readStrength(const QtJsonView& o) {
    JobStrength s;
    s.id = itemId(o);
    // Falls back to the value that the struct's initialiser has already put there, so the default
    // label is stated only in Job.h. The anchor has no fallback and stays absent.
    s.label = strictText(o, "label").value_or(s.label);
    s.reasoning = strictText(o, "reasoning").value_or(QString());
    s.jdAnchor = strictText(o, "jd_anchor");
    s.questionIds = strictTextList(o, "question_ids").value_or(QStringList());
    return s;
}

JobWatchout readWatchout(const QtJsonView& o) {
    JobWatchout w;
    w.id = itemId(o);
    w.label = strictText(o, "label").value_or(w.label);
    w.reasoning = strictText(o, "reasoning").value_or(QString());
    w.jdAnchor = strictText(o, "jd_anchor");
    w.questionIds = strictTextList(o, "question_ids").value_or(QStringList());
    w.suggestedFraming = strictText(o, "suggested_framing");
    return w;
}

JobQuestion readQuestion(const QtJsonView& o) {
    JobQuestion q;
    q.id = itemId(o);
    q.theme = strictText(o, "theme").value_or(q.theme);
    q.likelyInterviewer = strictText(o, "likely_interviewer");
    q.likelihood = strictText(o, "likelihood").value_or(q.likelihood);
    q.text = strictText(o, "text").value_or(QString());
    q.jdAnchor = strictText(o, "jd_anchor");
    const QtJsonView tests = o.member("tests");
    // Without "tests" both lists stay empty. If it is present it must be an object, and a string
    // or an array there fails the whole analysis.
    if (!decoding::isMissing(tests)) {
        decoding::requireObject(tests, "tests");
        q.tests.strengths = strictTextList(tests, "strengths").value_or(QStringList());
        q.tests.watchouts = strictTextList(tests, "watchouts").value_or(QStringList());
    }
    return q;
}

JobSource readSource(const QtJsonView& o) {
    JobSource s;
    s.id = itemId(o);
    s.url = strictText(o, "url").value_or(QString());
    s.title = strictText(o, "title");
    s.usedFor = strictTextList(o, "used_for").value_or(QStringList());
    return s;
}

// Used both for a lone analysis and for the one inside a job row. The lists are read in a fixed
// order and the first failure throws, so if "strengths" and "sources" are both malformed, the
// error concerns "strengths".
JobAnalysis readAnalysis(const QtJsonView& v) {
    decoding::requireObject(v, "analysis");
    JobAnalysis a;
    a.strengths = decoding::strictObjectList(v, "strengths", readStrength);
    a.watchouts = decoding::strictObjectList(v, "watchouts", readWatchout);
    a.questions = decoding::strictObjectList(v, "questions", readQuestion);
    a.sources = decoding::strictObjectList(v, "sources", readSource);
    a.webResearchStatus = strictText(v, "web_research_status");
    return a;
}

}  // namespace

bool JobStrength::operator==(const JobStrength& o) const {
    return same(id, o.id) && same(label, o.label) && same(reasoning, o.reasoning) &&
           same(jdAnchor, o.jdAnchor) && same(questionIds, o.questionIds);
}

bool JobWatchout::operator==(const JobWatchout& o) const {
    return same(id, o.id) && same(label, o.label) && same(reasoning, o.reasoning) &&
           same(jdAnchor, o.jdAnchor) && same(questionIds, o.questionIds) &&
           same(suggestedFraming, o.suggestedFraming);
}

bool JobQuestionTests::operator==(const JobQuestionTests& o) const {
    return same(strengths, o.strengths) && same(watchouts, o.watchouts);
}

bool JobQuestion::operator==(const JobQuestion& o) const {
    return same(id, o.id) && same(theme, o.theme) && same(likelyInterviewer, o.likelyInterviewer) &&
           same(likelihood, o.likelihood) && same(text, o.text) && same(jdAnchor, o.jdAnchor) &&
           tests == o.tests;
}

bool JobSource::operator==(const JobSource& o) const {
    return same(id, o.id) && same(url, o.url) && same(title, o.title) && same(usedFor, o.usedFor);
}

// The lists are compared item by item through the operators above, so moving a question to another
// place makes two analyses differ.
bool JobAnalysis::operator==(const JobAnalysis& o) const {
    return strengths == o.strengths && watchouts == o.watchouts && questions == o.questions &&
           sources == o.sources && same(webResearchStatus, o.webResearchStatus);
}

JobAnalysis JobAnalysis::fromJson(const QJsonValue& value) {
    return readAnalysis(QtJsonView(value));
}

// The key names must match those in the reader functions above, or a written value would come back
// as its default. QJsonObject keeps its keys sorted, so the order of the inserts has no effect on
// the output.
QJsonObject JobAnalysis::toJson() const {
    QJsonArray s, w, q, src;
    for (const JobStrength& item : strengths) {
        QJsonObject o{{"id", item.id}, {"label", item.label}, {"reasoning", item.reasoning}};
        putOptional(o, "jd_anchor", item.jdAnchor);
        o.insert(QStringLiteral("question_ids"), texts(item.questionIds));
        s.append(o);
    }
    for (const JobWatchout& item : watchouts) {
        QJsonObject o{{"id", item.id}, {"label", item.label}, {"reasoning", item.reasoning}};
        putOptional(o, "jd_anchor", item.jdAnchor);
        o.insert(QStringLiteral("question_ids"), texts(item.questionIds));
        putOptional(o, "suggested_framing", item.suggestedFraming);
        w.append(o);
    }
    for (const JobQuestion& item : questions) {
        QJsonObject o{{"id", item.id}, {"theme", item.theme}};
        putOptional(o, "likely_interviewer", item.likelyInterviewer);
        o.insert(QStringLiteral("likelihood"), item.likelihood);
        o.insert(QStringLiteral("text"), item.text);
        putOptional(o, "jd_anchor", item.jdAnchor);
        // Written even when both lists are empty, so that a question always carries the nested
        // object.
        o.insert(QStringLiteral("tests"), QJsonObject{{"strengths", texts(item.tests.strengths)},
                                                      {"watchouts", texts(item.tests.watchouts)}});
        q.append(o);
    }
    for (const JobSource& item : sources) {
        QJsonObject o{{"id", item.id}, {"url", item.url}};
        putOptional(o, "title", item.title);
        o.insert(QStringLiteral("used_for"), texts(item.usedFor));
        src.append(o);
    }
    QJsonObject out{{"strengths", s}, {"watchouts", w}, {"questions", q}, {"sources", src}};
    putOptional(out, "web_research_status", webResearchStatus);
    return out;
}

// These are the raw values stored in the "status" column, and jobStatusFromString() matches
// against them, so changing one makes rows already stored under the old text read as ready.
QString toString(JobStatus status) {
    switch (status) {
        case JobStatus::Analyzing:
            return QStringLiteral("analyzing");
        case JobStatus::Ready:
            return QStringLiteral("ready");
        case JobStatus::Failed:
            return QStringLiteral("failed");
        case JobStatus::Archived:
            return QStringLiteral("archived");
    }
    // Reached only by a value outside the enumeration. The switch has no default branch, which
    // lets compilers warn when a new status is not handled.
    return QStringLiteral("ready");
}

// Inverts toString() by trying each listed status, so there is no second table of texts. The match
// is exact: "ready" is found, "Ready" is not.
std::optional<JobStatus> jobStatusFromString(QStringView raw) {
    for (JobStatus s : allJobStatuses())
        if (raw == toString(s))
            return s;
    return std::nullopt;
}

QString displayName(JobStatus status) {
    switch (status) {
        case JobStatus::Analyzing:
            return QStringLiteral("Analyzing");
        case JobStatus::Ready:
            return QStringLiteral("Ready");
        case JobStatus::Failed:
            return QStringLiteral("Failed");
        case JobStatus::Archived:
            return QStringLiteral("Archived");
    }
    return QString();
}

// A new status has to be added here too; otherwise toString() would write it but parsing would not
// recognise it.
const QList<JobStatus>& allJobStatuses() {
    static const QList<JobStatus> all{JobStatus::Analyzing, JobStatus::Ready, JobStatus::Failed,
                                      JobStatus::Archived};
    return all;
}

Job Job::fromJson(const QJsonValue& value) {
    const QtJsonView row(value);
    decoding::requireObject(row, "job");
    Job job;
    job.id = requiredUuid(row, "id");
    job.userId = requiredUuid(row, "user_id");
    // The fallback applies to a missing title and becomes the job's real title, which toJson()
    // writes out. A title that is present but blank is kept as it is, and only displayTitle()
    // replaces it.
    job.title = strictText(row, "title").value_or(QStringLiteral("Untitled role"));
    job.company = strictText(row, "company").value_or(QStringLiteral("Unknown company"));
    job.jdText = strictText(row, "jd_text").value_or(QString());
    // Any text that is none of the four raw values reads as ready, never as analysing.
    const auto status = strictText(row, "status");
    job.status =
        status ? jobStatusFromString(*status).value_or(JobStatus::Ready) : JobStatus::Ready;
    job.briefMarkdown = strictText(row, "brief_markdown").value_or(QString());
    const QtJsonView analysis = row.member("analysis");
    // A missing analysis leaves the four lists empty. A malformed one throws out of this function,
    // so one bad item rejects the entire row.
    if (!decoding::isMissing(analysis))
        job.analysis = readAnalysis(analysis);
    job.notes = strictText(row, "notes").value_or(QString());
    job.analyzedMeetingIds = strictUuidList(row, "analyzed_meeting_ids").value_or(QList<QUuid>());
    job.version = strictInteger(row, "version").value_or(0);
    job.lastAnalyzedAt = optionalDate(row, "last_analyzed_at");
    // There is no sensible default for the creation and update times, so a row without them is
    // rejected, whereas a job that was never analysed is valid.
    job.createdAt = requiredDate(row, "created_at");
    job.updatedAt = requiredDate(row, "updated_at");
    return job;
}

QJsonObject Job::toJson() const {
    QJsonArray meetings;
    for (const QUuid& m : analyzedMeetingIds)
        meetings.append(json::uuidString(m));
    QJsonObject o{{"id", json::uuidString(id)},
                  {"user_id", json::uuidString(userId)},
                  {"title", title},
                  {"company", company},
                  {"jd_text", jdText},
                  {"status", toString(status)},
                  {"brief_markdown", briefMarkdown},
                  {"analysis", analysis.toJson()},
                  {"notes", notes},
                  {"analyzed_meeting_ids", meetings},
                  {"version", version},
                  {"created_at", json::formatIso8601(createdAt)},
                  {"updated_at", json::formatIso8601(updatedAt)}};
    // Omitted rather than written as null, which reads back as "never analysed".
    if (lastAnalyzedAt)
        o.insert(QStringLiteral("last_analyzed_at"), json::formatIso8601(*lastAnalyzedAt));
    return o;
}

// Works on UTF-16 code units. Neither half of a surrogate pair counts as space, so a text made of
// a single emoji is visible. Empty text gives false.
bool hasVisibleCharacter(const QString& text) {
    for (QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

QString Job::displayTitle() const {
    return hasVisibleCharacter(title) ? title : QStringLiteral("Untitled role");
}

QString Job::displayCompany() const {
    return hasVisibleCharacter(company) ? company : QStringLiteral("Unknown company");
}

// A brief made up of blanks and line breaks counts as no brief.
bool Job::hasBrief() const {
    return hasVisibleCharacter(briefMarkdown);
}

// Dates compare as moments, so the same instant in two time zones is equal. The meeting ids are
// compared in order.
bool Job::operator==(const Job& o) const {
    return id == o.id && userId == o.userId && same(title, o.title) && same(company, o.company) &&
           same(jdText, o.jdText) && status == o.status && same(briefMarkdown, o.briefMarkdown) &&
           analysis == o.analysis && same(notes, o.notes) &&
           analyzedMeetingIds == o.analyzedMeetingIds && version == o.version &&
           lastAnalyzedAt == o.lastAnalyzedAt && createdAt == o.createdAt &&
           updatedAt == o.updatedAt;
}

// The status is not checked here, so it is up to the caller to pass a job that is ready.
// Strengths, watch-outs, sources and notes are not included.
QJsonObject jobInsightsContext(const Job& job) {
    QJsonArray questions;
    // Stops at the shorter of the two limits: 12 questions give the first ten, 3 give all three.
    // List order alone decides which are kept; likelihood plays no part.
    for (qsizetype i = 0; i < job.analysis.questions.size() && i < 10; ++i) {
        const JobQuestion& q = job.analysis.questions[i];
        QJsonObject o{
            {"id", q.id}, {"theme", q.theme}, {"likelihood", q.likelihood}, {"text", q.text}};
        putOptional(o, "jd_anchor", q.jdAnchor);
        questions.append(o);
    }
    // Uses the display forms, so a blank title or company goes out as its placeholder text. The
    // brief is cut by length alone and can end in the middle of a section.
    return QJsonObject{{"job_id", json::uuidString(job.id)},
                       {"title", job.displayTitle()},
                       {"company", job.displayCompany()},
                       {"brief_markdown", firstGraphemes(job.briefMarkdown, 7000)},
                       {"questions", questions}};
}

}  // namespace tessarine
