/*
 * Pins how a recording marker becomes JSON text, how strictly that text is read back, how the
 * marker's file name follows from its microphone track and how the file behaves on disk. The tests
 * start from one fixed marker, change a field or a piece of its encoded text, and check what
 * encoding and decoding make of it. Encoding drops fractions of a second, so a marker equals its
 * decoded copy only once its dates are whole seconds.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include "TestSupport.h"
#include "recording/InterruptedRecordings.h"

using namespace tessarine;
using namespace tessarine::InterruptedRecordings;

namespace {

QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// The start carries 750 ms, which encoding drops, so a test that compares the whole marker with
// its decoded copy sets whole seconds first.
Marker bareMarker() {
    Marker m;
    m.micFileName = QStringLiteral("mic-20240501-100000.wav");
    m.systemFileName = QStringLiteral("system-20240501-100000.wav");
    m.startedAt = utc("2024-05-01T08:00:00.750Z");
    m.systemOffsetSeconds = 0.25;
    m.micBleedGated = true;
    m.processingMode = QStringLiteral("cloud");
    return m;
}

// A file that cannot be opened reads as empty bytes, just like an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(Marker, WritesTheRequiredKeysInOrderWithWholeSeconds) {
    EXPECT_EQ(*encodeMarker(bareMarker()),
              QByteArray(R"({"micFileName":"mic-20240501-100000.wav",)"
                         R"("systemFileName":"system-20240501-100000.wav",)"
                         R"("startedAt":"2024-05-01T08:00:00Z","systemOffsetSeconds":0.25,)"
                         R"("micBleedGated":true,"processingMode":"cloud"})"));

    // The fraction is dropped on writing, so the date reads back truncated.
    const Marker back = *decodeMarker(*encodeMarker(bareMarker()));
    EXPECT_EQ(back.startedAt, utc("2024-05-01T08:00:00Z"));
    EXPECT_FALSE(back.userId || back.calendarEventId || back.calendarAttendees);

    Marker nan = bareMarker();
    // JSON has no way to write NaN, so the encoder gives no text at all.
    nan.systemOffsetSeconds = std::nan("");
    EXPECT_FALSE(encodeMarker(nan));
}

TEST(Marker, CalendarFieldsRoundTripAndClear) {
    Marker m = bareMarker();
    m.userId = QStringLiteral("0B9E4D21-77C2-4F0A-8A3E-5C6D7E8F9A02");
    m.applyCalendarContext(CalendarContext(QStringLiteral("evt-1"), QStringLiteral("Standup"),
                                           {QStringLiteral("Ann <ann@example.com>")},
                                           utc("2024-05-01T08:00:00Z"), std::nullopt));
    const Marker back = *decodeMarker(*encodeMarker(m));
    m.startedAt = utc("2024-05-01T08:00:00Z");  // written in whole seconds
    EXPECT_EQ(back, m);
    // The context was given no end, so its key is left out rather than written as null.
    EXPECT_FALSE(encodeMarker(m)->contains("scheduledEnd"));
    const CalendarContext context = *back.calendarContext();
    EXPECT_EQ(context.title, u"Standup");
    EXPECT_EQ(context.scheduledStart, utc("2024-05-01T08:00:00Z"));

    m.mixFileName = QStringLiteral("recording-20240501-100500.m4a");
    m.micOnlyFileName = QStringLiteral("mic-only-20240501-100500.m4a");
    m.datedTitle = QStringLiteral("Meeting 1 May 2024 at 10:05");
    EXPECT_EQ(*decodeMarker(*encodeMarker(m)), m);

    m.applyCalendarContext(std::nullopt);
    // One search covers every key with this prefix, calendarAttendees among them. The user id is
    // not part of the calendar context and outlives the clearing.
    EXPECT_EQ(encodeMarker(m)->count("calendar"), 0);
    EXPECT_FALSE(encodeMarker(m)->contains("scheduled"));
    EXPECT_TRUE(encodeMarker(m)->contains("userId"));
}

// The event id decides whether there is a context: a title without it gives none, while an id
// alone gives a context with an empty title and no attendees.
TEST(Marker, CalendarContextNeedsTheEventId) {
    Marker m = bareMarker();
    m.calendarTitle = QStringLiteral("Orphan title");
    EXPECT_FALSE(m.calendarContext());
    m.calendarTitle.reset();
    m.calendarEventId = QStringLiteral("evt");
    const CalendarContext context = *m.calendarContext();
    EXPECT_EQ(context.title, QString());
    EXPECT_TRUE(context.attendees.isEmpty());
}

TEST(Marker, DecodingIsStrict) {
    const QByteArray good = *encodeMarker(bareMarker());
    // Replaces every occurrence, so "}" works as a place to append keys only while the bare
    // marker's text holds a single closing brace. A pattern that is not found leaves the good
    // text, which decodes and so fails a case that expects a refusal.
    const auto with = [&](const char* from, const char* to) {
        QByteArray text = good;
        return text.replace(from, to);
    };
    struct Case {
        const char* why;
        QByteArray text;
        bool decodes;
    };
    // The first case shows what is tolerated: a date with a numeric UTC offset, a negative system
    // offset and null for an optional key. Null for a required key is refused.
    const Case cases[] = {
        {"keys in another order and unknown keys",
         R"({"processingMode":"privateOffline","micBleedGated":false,"extra":[1],)"
         R"("systemOffsetSeconds":-1,"startedAt":"2024-05-01T10:00:00+02:00",)"
         R"("systemFileName":"s.wav","micFileName":"m.wav","userId":null})",
         true},
        {"no micBleedGated", with(R"(,"micBleedGated":true)", ""), false},
        {"offset as a string",
         with(R"("systemOffsetSeconds":0.25)", R"("systemOffsetSeconds":"0.25")"), false},
        {"null required key", with(R"("processingMode":"cloud")", R"("processingMode":null)"),
         false},
        {"fractional date", with("08:00:00Z", "08:00:00.5Z"), false},
        {"date without zone", with("08:00:00Z", "08:00:00"), false},
        {"optional key of the wrong type", with("}", R"(,"calendarAttendees":"Ann"})"), false},
        {"attendee of the wrong type", with("}", R"(,"calendarAttendees":["Ann",3]})"), false},
        {"track name that climbs out", with("mic-20240501-100000.wav", "../../.bashrc"), false},
        {"track name with a folder", with("system-20240501-100000.wav", "sub/system.wav"), false},
        {"the stop's file names",
         with("}", R"(,"mixFileName":"recording-1.m4a","micOnlyFileName":"mic-only-1.m4a"})"),
         true},
        {"a stop's file name that climbs out", with("}", R"(,"mixFileName":"../recording.m4a"})"),
         false},
        {"a dated title that is not text", with("}", R"(,"datedTitle":7})"), false},
        {"not an object", "[]", false},
        {"cut short", good.left(good.size() - 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeMarker(c.text).has_value(), c.decodes) << c.why;
}

// Both pieces go wherever they stand, not just at the ends: "track.wav.wav-x" loses ".wav" twice
// and becomes "track-x", and "a-mic-b.wav" becomes "a-b".
TEST(Marker, FileNameStripsEveryMicAndWav) {
    Marker m = bareMarker();
    EXPECT_EQ(markerFileName(m), u"in-progress-20240501-100000.json");
    m.micFileName = QStringLiteral("track.wav.wav-x");
    EXPECT_EQ(markerFileName(m), u"in-progress-track-x.json");
    m.micFileName = QStringLiteral("a-mic-b.wav");
    EXPECT_EQ(markerFileName(m), u"in-progress-a-b.json");
}

TEST(Marker, WriteReplacesAndRemoveIgnoresWhatIsGone) {
    tessarine::testing::TempDataRoot root;
    Marker m = bareMarker();
    const QString first = *writeMarker(m);
    // The file name depends on the microphone track, not on the event id, so the second write
    // lands on the same path.
    m.calendarEventId = QStringLiteral("late");
    const QString second = *writeMarker(m);
    EXPECT_EQ(first, second);
    EXPECT_EQ(QFileInfo(first).fileName(), u"in-progress-20240501-100000.json");
    // The mask drops Qt's separate owner bits and keeps user, group and others, so this demands
    // that nobody but the user can read or write the marker.
    EXPECT_EQ(QFileInfo(first).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(decodeMarker(readAll(second))->calendarEventId, u"late");
    // After two writes the folder holds one file, so no temporary or second copy stays beside the
    // marker.
    EXPECT_EQ(QDir(recordingsDirectory()).entryList(QDir::Files).size(), 1);

    removeMarker(second);
    EXPECT_FALSE(QFile::exists(second));
    removeMarker(second);
    removeMarker(std::nullopt);
}
