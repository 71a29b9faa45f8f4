// The in-progress marker: its record, its file form and the write and removal of its file.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"
#include "platform/CrashReporter.h"
#include "recording/InterruptedRecordings.h"
#include "shared/MeetingValues.h"

namespace tessarine::InterruptedRecordings {

// Turns the record of a recording in progress into a small JSON file and back, and names, writes
// and deletes that file. writeMarker encodes a Marker and hands the bytes to StateFile;
// decodeMarker is the strict reverse and gives nothing rather than a half-filled record when a
// required key is absent or a known key has the wrong type. The calendar fields are set and
// cleared together, and calendarContext rebuilds the context from them. No state is kept between
// calls: the Marker and its file carry everything.
void Marker::applyCalendarContext(const std::optional<CalendarContext>& context) {
    if (!context) {
        calendarEventId.reset();
        calendarTitle.reset();
        calendarAttendees.reset();
        scheduledStart.reset();
        scheduledEnd.reset();
        return;
    }
    calendarEventId = context->calendarEventId;
    calendarTitle = context->title;
    calendarAttendees = context->attendees;
    scheduledStart = context->scheduledStart;
    scheduledEnd = context->scheduledEnd;
}

// The event id alone decides whether there is a context: without it the title, attendees and times
// are ignored, even if a decoded file holds them. With it, an unset title or attendee list becomes
// an empty one.
std::optional<CalendarContext> Marker::calendarContext() const {
    if (!calendarEventId)
        return std::nullopt;
    return CalendarContext(*calendarEventId, calendarTitle.value_or(QString()),
                           calendarAttendees.value_or(QStringList()), scheduledStart, scheduledEnd);
}

namespace {

// One JSON value as compact text (QJsonDocument writes only whole arrays and objects).
QByteArray jsonText(const QJsonValue& value) {
    // The value is wrapped in a one-element array and the outer brackets are cut off again: true
    // is written as [true] and comes back as true.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// Rebuilt in UTC from the seconds since the epoch, so one instant gives one text whatever time
// zone the caller's value carries.
QString dateText(const QDateTime& date) {
    // Whole seconds: the fraction is dropped, never rounded up.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
    return json::formatIso8601(whole);
}

// Present and null count alike for an optional key; a present value must have the right type.
enum class Read { Missing, Ok, Wrong };

// Writes to out only on Ok. On Missing or Wrong it keeps what it held, so the result has to be
// tested, not out.
Read readString(const QJsonObject& o, QStringView key, std::optional<QString>& out) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return Read::Missing;
    if (!v.isString())
        return Read::Wrong;
    out = v.toString();
    return Read::Ok;
}

// A string that does not parse as a date is Wrong, not Missing, so a damaged optional date refuses
// the whole marker instead of being dropped quietly.
Read readDate(const QJsonObject& o, QStringView key, std::optional<QDateTime>& out) {
    std::optional<QString> text;
    const Read r = readString(o, key, text);
    if (r != Read::Ok)
        return r;
    out = json::parseInternetDateTime(*text);
    return out ? Read::Ok : Read::Wrong;
}

}  // namespace

std::optional<QByteArray> encodeMarker(const Marker& m) {
    // JSON has no infinity or NaN: Qt would write null, which decodeMarker refuses because it
    // wants a number there.
    if (!std::isfinite(m.systemOffsetSeconds) || !m.startedAt.isValid())
        return std::nullopt;
    QByteArray out = "{";
    auto put = [&out](const char* key, const QJsonValue& value) {
        // Before the first key the text is just the opening brace, so a size above 1 means a comma
        // is due. The key itself goes in unescaped and must be a plain literal without quotes or
        // backslashes.
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += jsonText(value);
    };
    put("micFileName", m.micFileName);
    put("systemFileName", m.systemFileName);
    put("startedAt", dateText(m.startedAt));
    put("systemOffsetSeconds", m.systemOffsetSeconds);
    put("micBleedGated", m.micBleedGated);
    put("processingMode", m.processingMode);
    // From here on an unset value leaves its key out, which decodeMarker reads as Missing and
    // accepts.
    if (m.userId)
        put("userId", *m.userId);
    if (m.calendarEventId)
        put("calendarEventId", *m.calendarEventId);
    if (m.calendarTitle)
        put("calendarTitle", *m.calendarTitle);
    if (m.calendarAttendees)
        put("calendarAttendees", QJsonArray::fromStringList(*m.calendarAttendees));
    for (const auto& [key, date] : {std::pair{"scheduledStart", &m.scheduledStart},
                                    std::pair{"scheduledEnd", &m.scheduledEnd}}) {
        // An unset date is skipped, but one that is set and invalid fails the whole encoding.
        if (!*date)
            continue;
        if (!(*date)->isValid())
            return std::nullopt;
        put(key, dateText(**date));
    }
    if (m.mixFileName)
        put("mixFileName", *m.mixFileName);
    if (m.micOnlyFileName)
        put("micOnlyFileName", *m.micOnlyFileName);
    if (m.datedTitle)
        put("datedTitle", *m.datedTitle);
    out += '}';
    return out;
}

std::optional<Marker> decodeMarker(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();

    Marker m;
    std::optional<QString> mic, system, mode;
    std::optional<QDateTime> started;
    // Required keys must be Ok, so null is refused here just like an absent key. The optional keys
    // further down fail only on Wrong.
    if (readString(o, u"micFileName", mic) != Read::Ok ||
        readString(o, u"systemFileName", system) != Read::Ok ||
        readDate(o, u"startedAt", started) != Read::Ok ||
        readString(o, u"processingMode", mode) != Read::Ok)
        return std::nullopt;
    const QJsonValue offset = o.value(u"systemOffsetSeconds");
    const QJsonValue gated = o.value(u"micBleedGated");
    if (!offset.isDouble() || !gated.isBool())
        return std::nullopt;
    // The names are joined to the recordings folder and later deleted: nothing that leaves it.
    if (!isBareFileName(*mic) || !isBareFileName(*system))
        return std::nullopt;
    m.micFileName = *mic;
    m.systemFileName = *system;
    m.startedAt = *started;
    m.systemOffsetSeconds = offset.toDouble();
    m.micBleedGated = gated.toBool();
    m.processingMode = *mode;

    if (readString(o, u"userId", m.userId) == Read::Wrong ||
        readString(o, u"calendarEventId", m.calendarEventId) == Read::Wrong ||
        readString(o, u"calendarTitle", m.calendarTitle) == Read::Wrong ||
        readDate(o, u"scheduledStart", m.scheduledStart) == Read::Wrong ||
        readDate(o, u"scheduledEnd", m.scheduledEnd) == Read::Wrong ||
        readString(o, u"mixFileName", m.mixFileName) == Read::Wrong ||
        readString(o, u"micOnlyFileName", m.micOnlyFileName) == Read::Wrong ||
        readString(o, u"datedTitle", m.datedTitle) == Read::Wrong)
        return std::nullopt;
    // These names are optional, but once set they must pass the same test as the two tracks.
    for (const auto* name : {&m.mixFileName, &m.micOnlyFileName})
        if (*name && !isBareFileName(**name))
            return std::nullopt;
    const QJsonValue attendees = o.value(u"calendarAttendees");
    // One entry that is not a string refuses the marker. An empty array gives a list that is set
    // but empty, unlike an absent key, which leaves it unset.
    if (attendees.isArray()) {
        QStringList list;
        for (const QJsonValue& a : attendees.toArray()) {
            if (!a.isString())
                return std::nullopt;
            list.append(a.toString());
        }
        m.calendarAttendees = list;
    } else if (!attendees.isUndefined() && !attendees.isNull()) {
        return std::nullopt;
    }
    return m;
}

QString recordingsDirectory() {
    return Paths::recordings();
}

// mic-20240305-141500.wav gives in-progress-20240305-141500.json. The scan depends on this form:
// when the content cannot be read, it takes the stamp from the file name and rebuilds the track
// names from it.
QString markerFileName(const Marker& marker) {
    QString identifier = marker.micFileName;
    identifier.remove(QStringLiteral("mic-"));
    identifier.remove(QStringLiteral(".wav"));
    return QStringLiteral("in-progress-") + identifier + QStringLiteral(".json");
}

// Both kinds of failure are thrown to the one catch below, which reports them and returns nothing.
// On success the caller gets the path that removeMarker takes later.
std::optional<QString> writeMarker(const Marker& marker) {
    const QString path = QDir(recordingsDirectory()).filePath(markerFileName(marker));
    try {
        // Encoding comes before the write, so a value that cannot be encoded leaves a marker
        // already on disk untouched.
        const std::optional<QByteArray> bytes = encodeMarker(marker);
        if (!bytes)
            throw Error(QStringLiteral("The recording marker holds a value JSON cannot hold."));
        // It names the meeting (title, calendar event): the user's alone, like the recording.
        if (const auto failed = StateFile::write(path, *bytes))
            throw Error(QStringLiteral("Could not write the recording marker: ") + failed->message);
        return path;
    } catch (const std::exception& error) {
        CrashReporter::captureError(error);
        return std::nullopt;
    }
}

// Takes the result of writeMarker as it is: no path or an empty one does nothing. The outcome of
// the removal is ignored, so a file already gone is no error.
void removeMarker(const std::optional<QString>& path) {
    if (path && !path->isEmpty())
        QFile::remove(*path);
}

}  // namespace tessarine::InterruptedRecordings
