/*
 * Builds the two demo meetings from the embedded JSON text. The text is parsed once; each meeting
 * takes its own section of it, and build() turns that section into transcript, summary and
 * insights, while title, duration, attendees and date come from the code here. Both meetings are
 * constructed on first use and then kept for the rest of the run, so callers see the same values
 * each time. Their dates are counted back from the install date, not from today, so they do not
 * move from one run to the next.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "onboarding/DemoMeetingsContent.h"
#include "shared/DemoData.h"
#include "shared/DemoMeetingIds.h"
#include "shared/DemoPeople.h"

namespace tessarine::DemoData {
namespace {

// Gives the form "Name <id>", the same shape as the group entry written out by hand in the
// presentation's attendees.
QString contact(const DetectedPerson& p) {
    return p.displayName + u" <"_qs + p.id + u'>';
}

// Missing keys raise no error here: Qt's JSON accessors return an empty array, an empty string or
// 0 instead. A misspelled key in the content therefore shows up as a meeting without transcript or
// summary, not as a failure.
Meeting build(const QJsonObject& content, QUuid id, QString title, QString audio, double duration,
              QStringList attendees, QDateTime date) {
    Meeting m;
    m.id = id;
    m.userId = demoUserId();
    m.title = std::move(title);
    QList<TranscriptSegment> segments;
    QStringList texts;
    for (const QJsonValue& v : content.value(u"segments").toArray()) {
        const QJsonObject s = v.toObject();
        // Only the exact text "Me" marks the user's own speech. Any other value, including "me" or
        // a missing key, counts as the other side.
        const auto speaker = s.value(u"speaker").toString() == u"Me"
                                 ? TranscriptSegment::Speaker::Me
                                 : TranscriptSegment::Speaker::Them;
        segments.append(TranscriptSegment::make(speaker, s.value(u"text").toString(),
                                                s.value(u"start").toDouble(),
                                                s.value(u"end").toDouble()));
        // Takes the text back from the segment just built, so the plain transcript and the timed
        // one hold the same words.
        texts.append(segments.last().text);
    }
    m.transcript = texts.join(u' ');
    m.timestampedTranscript = segments;
    m.summary = content.value(u"summary").toString();
    m.duration = duration;
    m.audioFileName = std::move(audio);
    m.insights = content.value(u"insights").toObject();
    // The insights arrive with the content, so the meeting starts out finished and has no analysis
    // to wait for.
    m.insightsStatus = InsightsStatus::Ready;
    m.source = u"demo"_qs;
    m.attendees = std::move(attendees);
    // Assigns right to left: the date is moved into updatedAt and copied from there to createdAt,
    // so the meeting looks unedited.
    m.createdAt = m.updatedAt = std::move(date);
    return m;
}

// Parses on first use and keeps the result for both meetings. Text that is not valid JSON yields
// an empty object, and both meetings would then come out with no words, summary or insights.
const QJsonObject& content() {
    static const QJsonObject c = QJsonDocument::fromJson(QByteArray(demoMeetingsJson())).object();
    return c;
}

}  // namespace

// The lambda runs once, on the first call, and the returned reference stays valid for the rest of
// the run.
const Meeting& oneOnOneMeeting() {
    static const Meeting m = [] {
        const DetectedPerson& manager = DemoPeople::engineeringManager();
        // Takes the part before the first space, so "Jane Doe" gives "Jane" for the title. A name
        // without a space is used whole.
        const QString first = manager.displayName.section(u' ', 0, 0);
        // The audio name has to match the one demoAudio() saves under. The length of 265 seconds
        // equals the end of the last segment in the content, so a change to the transcript's
        // timing needs a change here. The date is 7200 seconds, two hours, before the install
        // date.
        return build(content().value(u"oneOnOne").toObject(), DemoMeetingIds::oneOnOne(),
                     u"Example: 1:1 with "_qs + first + u" — Q3 Planning"_qs, u"demo_1on1.m4a"_qs,
                     265, {contact(manager), u"You"_qs}, installDate().addSecs(-2 * 3600));
    }();
    return m;
}

const Meeting& presentationMeeting() {
    static const Meeting m = [] {
        // Follows the same rules as the one-on-one. The last segment ends at 271.82 seconds, which
        // the duration rounds up to 272.
        return build(content().value(u"presentation").toObject(), DemoMeetingIds::allHands(),
                     u"Example: Team All-Hands — Platform Update"_qs, u"demo_presentation.m4a"_qs,
                     272,
                     {contact(DemoPeople::productManager()), contact(DemoPeople::staffEngineer()),
                      u"Engineering Team <engineering@example.com>"_qs},
                     // The same wall-clock time the day before, in the user's calendar.
                     installDate().toLocalTime().addDays(-1));
    }();
    return m;
}

// Returns copies in a fixed order, which is also newest first: two hours before the install date,
// then one day before it.
QList<Meeting> meetings() {
    return {oneOnOneMeeting(), presentationMeeting()};
}

}  // namespace tessarine::DemoData
