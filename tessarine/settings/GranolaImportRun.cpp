// The import run and how a note becomes a meeting; the requests are in GranolaImporter.cpp.

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "foundation/JsonView.h"
#include "foundation/Log.h"
#include "foundation/SimdJsonView.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "settings/GranolaImporter.h"
#include "settings/GranolaNoteText.h"

namespace tessarine::GranolaImporter {

namespace {

const Logger granolaImportRunLog{u"GranolaImporter"};

// Notes dated this far from an earlier import's date are taken as a corrected date.
constexpr qint64 repairThresholdSeconds = 60;

std::optional<QString> nonEmptyString(const QJsonValue& value) {
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

// The mapping below reads the note through a JSON view, so that a fetched note is read straight
// from its reply's text (simdjson) while makeMeeting keeps taking Qt's objects: one set of rules
// for both.
template <typename V>
std::optional<QString> nonEmpty(const V& value) {
    if (!value.isString())
        return std::nullopt;
    QString text = value.string();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

template <typename V>
std::optional<double> number(const V& object, const char* key) {
    const V value = object.member(key);
    if (value.isNumber() && std::isfinite(value.number()))
        return value.number();
    return std::nullopt;
}

template <typename V>
std::optional<QDateTime> firstDateIn(const V& object) {
    for (const QLatin1String key : dateKeys) {
        const V value = object.member(key.data());
        if (value.isAbsent())
            continue;
        if (const auto date = parseDate(value.toJsonValue()))
            return date;
    }
    return std::nullopt;
}

// ["a", "b"] with the names sorted, each once.
template <typename V>
QString bracketedKeys(const V& object) {
    QStringList keys;
    object.forEachMember([&keys](const QString& key, const V&) { keys.append(key); });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QStringList quoted;
    for (const QString& key : std::as_const(keys))
        quoted.append(u'"' + key + u'"');
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

template <typename V>
bool allElements(const V& array, bool (V::*is)() const) {
    bool all = true;
    array.forEachElement([&](const V& entry) { all = all && (entry.*is)(); });
    return all;
}

// The names of an "attendees" member that is an array of objects or of strings; none for any
// other value. An array of strings is taken as it comes.
template <typename V>
std::optional<QStringList> attendeeNames(const V& value) {
    if (!value.isArray())
        return std::nullopt;
    const bool objects = allElements(value, &V::isObject);
    const bool strings = allElements(value, &V::isString);
    if (!objects && !strings)
        return std::nullopt;
    QStringList names;
    value.forEachElement([&](const V& entry) {
        if (strings) {
            names.append(entry.string());
            return;
        }
        if (auto name = nonEmpty(entry.member("name")))
            names.append(std::move(*name));
        else if (auto email = nonEmpty(entry.member("email")))
            names.append(std::move(*email));
    });
    return names;
}

// Segment ids only need to be unique within the archive: 122 random bits from the shared
// generator, which is seeded from the system's source, spare the system call (or hardware
// random instruction) QUuid::createUuid makes for each of a long transcript's segments.
QUuid randomSegmentID() {
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), 16);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return QUuid::fromRfc4122(bytes);
}

template <typename V>
std::optional<TranscriptSegment> segmentFrom(const V& object) {
    std::optional<QString> text = nonEmpty(object.member("text"));
    if (!text)
        return std::nullopt;
    std::optional<QString> source = nonEmpty(object.member("speaker").member("source"));
    if (!source)
        source = nonEmpty(object.member("source"));
    const bool me = source && *source == u"microphone";
    const double start = number(object, "start_time").value_or(number(object, "start").value_or(0));
    const double end = number(object, "end_time").value_or(number(object, "end").value_or(start));
    std::optional<QString> label;
    if (!me)
        label = nonEmpty(object.member("diarization_label"));
    return TranscriptSegment{randomSegmentID(),
                             me ? TranscriptSegment::Speaker::Me : TranscriptSegment::Speaker::Them,
                             std::move(*text),
                             start,
                             end,
                             std::nullopt,
                             std::move(label),
                             {}};
}

template <typename N, typename L>
Meeting meetingFrom(const QUuid& meetingID, const N& note, const L& listItem) {
    Meeting meeting;
    meeting.id = meetingID;
    meeting.userId = LocalMeetingRepository::localUserID();
    // A title is one line, shown whole: a NUL or line break in it would hide what follows.
    meeting.title = singleLine(
        nonEmpty(note.member("title"))
            .value_or(
                nonEmpty(listItem.member("title")).value_or(QStringLiteral("Granola meeting"))));
    for (const char* key : {"summary", "summary_markdown", "notes_markdown"}) {
        if (auto summary = nonEmpty(note.member(key))) {
            meeting.summary = std::move(*summary);
            break;
        }
    }

    std::optional<QDateTime> date = firstDateIn(note);
    if (!date)
        date = firstDateIn(listItem);
    if (!date) {
        granolaImportRunLog(QStringLiteral("no parseable date; note keys: ") + bracketedKeys(note) +
                            QStringLiteral(", list keys: ") + bracketedKeys(listItem));
        date = QDateTime::currentDateTimeUtc();
    }

    auto names = attendeeNames(note.member("attendees"));
    if (!names)
        names = attendeeNames(listItem.member("attendees"));
    if (names && !names->isEmpty())
        meeting.attendees = std::move(*names);

    QList<TranscriptSegment> segments;
    const N transcript = note.member("transcript");
    if (transcript.isArray() && allElements(transcript, &N::isObject)) {
        segments.reserve(transcript.elementCount());
        transcript.forEachElement([&segments](const N& entry) {
            if (auto segment = segmentFrom(entry))
                segments.append(std::move(*segment));
        });
    }
    if (!segments.isEmpty()) {
        meeting.transcript = TranscriptSegment::plainText(segments);
    } else if (auto text = nonEmpty(transcript)) {
        meeting.transcript = std::move(*text);
    }

    double lastEnd = 0;
    for (const TranscriptSegment& segment : segments)
        lastEnd = std::max(lastEnd, segment.endTime);
    if (!segments.isEmpty() && lastEnd > 60) {
        meeting.duration = lastEnd;
    } else {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        const qsizetype words = meeting.transcript.split(blanks, Qt::SkipEmptyParts).size();
        meeting.duration = std::max(60.0, double(words) / 150.0 * 60.0);
    }
    if (!segments.isEmpty())
        meeting.timestampedTranscript = std::move(segments);

    meeting.source = LocalMeetingRepository::granolaSource.toString();
    meeting.insightsStatus = InsightsStatus::Pending;
    meeting.voiceAnalysisStatus = InsightsStatus::Pending;
    meeting.analysisStatus = InsightsStatus::Pending;
    meeting.createdAt = *date;
    meeting.updatedAt = *date;
    return meeting;
}

QString normalisedTitle(const QString& title) {
    return title.trimmed().toLower();
}

}  // namespace

QUuid meetingID(const QString& noteID) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayLiteral("granola:") + noteID.toUtf8(), QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(QByteArrayView(digest).first(16));
}

QStringList sortedKeys(const QJsonObject& object) {
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

Meeting makeMeeting(const QUuid& meetingID, const QJsonObject& note, const QJsonObject& listItem) {
    return meetingFrom(meetingID, decoding::QtJsonView(note), decoding::QtJsonView(listItem));
}

namespace detail {

std::optional<Meeting> meetingFromNoteText(const QUuid& meetingID, const QByteArray& text,
                                           const QJsonObject& listItem) {
    decoding::SimdJsonView note;
    try {
        note = decoding::parseJsonText(text);
    } catch (const DecodingError& error) {
        throw DecodingError(QStringLiteral("Granola's reply could not be read as JSON (") +
                            error.description() + QStringLiteral(")."));
    }
    if (!note.isObject())
        throw GranolaError::badResponse(QStringLiteral("not a JSON object"));
    if (!note.contains("transcript"))
        return std::nullopt;
    return meetingFrom(meetingID, note, decoding::QtJsonView(listItem));
}

}  // namespace detail

bool hasLegacyImportList() {
    return UserDefaults::standard().contains(legacyImportListKey);
}

void discardLegacyImports(const QList<Meeting>& meetings) {
    for (const Meeting& meeting : meetings)
        LocalMeetingRepository::remove(meeting.id);
    UserDefaults::standard().remove(legacyImportListKey);
}

QList<Meeting> meetingsStillListed(const QList<Meeting>& meetings, const QSet<QUuid>& listed) {
    QList<Meeting> still;
    for (const Meeting& meeting : meetings) {
        if (listed.contains(meeting.id))
            still.append(meeting);
    }
    return still;
}

QList<Meeting> legacyDuplicates(const QList<Meeting>& meetings, const QSet<QUuid>& listed,
                                const QSet<QString>& titles) {
    QList<Meeting> duplicates;
    for (const Meeting& meeting : meetings) {
        if (!listed.contains(meeting.id) && meeting.notes.isEmpty() &&
            titles.contains(normalisedTitle(meeting.title)))
            duplicates.append(meeting);
    }
    return duplicates;
}

QCoro::Task<ImportResult> importMeetings(QList<Meeting> existing,
                                         std::function<void(QString)> progress) {
    const std::optional<QString> key = co_await loadAPIKey();
    if (!key)
        throw GranolaError::missingKey();
    const auto report = [&progress](const QString& text) {
        if (progress)
            progress(text);
    };
    report(QStringLiteral("Fetching notes from Granola…"));

    QHash<QUuid, Meeting> earlier;
    for (const Meeting& meeting : existing) {
        if (meeting.source == LocalMeetingRepository::granolaSource)
            earlier.insert(meeting.id, meeting);
    }
    // In the order handed in, each identifier once.
    QList<Meeting> earlierLocal;
    QSet<QUuid> taken;
    for (const Meeting& meeting : existing) {
        const auto found = earlier.constFind(meeting.id);
        if (found != earlier.constEnd() && !taken.contains(meeting.id) &&
            LocalMeetingRepository::isLocalMeeting(*found)) {
            taken.insert(meeting.id);
            earlierLocal.append(*found);
        }
    }

    ImportResult result;
    QSet<QUuid> listed;
    // A service that hands out a cursor it gave before would page for ever.
    QSet<QString> cursors;
    std::optional<QString> cursor;
    do {
        const NotesPage page = co_await fetchNotesPage(*key, cursor);
        for (const QJsonObject& summary : page.notes) {
            const std::optional<QString> noteID = nonEmptyString(summary.value(u"id"));
            if (!noteID)
                continue;
            const QUuid id = meetingID(*noteID);
            listed.insert(id);
            const auto found = earlier.constFind(id);
            if (found == earlier.constEnd()) {
                const QJsonValue title = summary.value(u"title");
                report(QStringLiteral("Importing ") +
                       (title.isString() ? title.toString() : *noteID) + QStringLiteral("…"));
                try {
                    result.imported.append(co_await fetchMeeting(*noteID, id, summary, *key));
                } catch (...) {
                    granolaImportRunLog(QStringLiteral("note ") + *noteID +
                                        QStringLiteral(" failed: ") +
                                        describe(std::current_exception()));
                    ++result.failed;
                }
                continue;
            }
            if (!LocalMeetingRepository::isLocalMeeting(*found)) {
                ++result.skippedExisting;
                continue;
            }
            const std::optional<QDateTime> date = firstDate(summary);
            if (date && std::abs(found->createdAt.msecsTo(*date)) > repairThresholdSeconds * 1000) {
                Meeting repaired = *found;
                repaired.createdAt = *date;
                repaired.updatedAt = *date;
                result.repaired.append(repaired);
            } else {
                ++result.skippedExisting;
            }
        }
        cursor = page.cursor;
        if (cursor) {
            if (cursors.contains(*cursor))
                throw GranolaError::badResponse(QStringLiteral("the same page cursor came twice"));
            cursors.insert(*cursor);
        }
    } while (cursor);

    if (hasLegacyImportList() && result.failed == 0) {
        QSet<QString> titles;
        for (const Meeting& meeting : std::as_const(result.imported))
            titles.insert(normalisedTitle(meeting.title));
        for (const Meeting& meeting : meetingsStillListed(earlierLocal, listed))
            titles.insert(normalisedTitle(meeting.title));
        result.removedDuplicates = legacyDuplicates(earlierLocal, listed, titles);
    }
    co_return result;
}

}  // namespace tessarine::GranolaImporter
