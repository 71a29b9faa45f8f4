#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <array>
#include <functional>
#include <optional>

#include "foundation/Error.h"
#include "meetings/MeetingServices.h"
#include "shared/Meeting.h"

namespace tessarine {

enum class GranolaErrorKind { HttpError, BadResponse, MissingKey };

// A failure of the notes application's API; the description is what the settings page shows.
class GranolaError : public KindError<GranolaErrorKind> {
public:
    static GranolaError httpError(int status, const QString& body);
    static GranolaError badResponse(const QString& message);
    static GranolaError missingKey();

    int status() const { return status_; }
    const QString& body() const { return body_; }
    // For badResponse, the message without the leading text.
    const QString& message() const { return message_; }

private:
    GranolaError(GranolaErrorKind kind, QString description)
        : KindError(kind, std::move(description)) {}
    int status_ = 0;
    QString body_;
    QString message_;
};

// Granola's public REST API and the import of its notes as meetings. The key lives in the
// Secret Service (service "Tessarine.Granola", account "api-key") and leaves it only in the
// Authorization header of requests to the notes API.
//
// The API address is the build setting TESSARINE_GRANOLA_API_URL (its host; the path "/v1" is
// fixed), overridden at run time by the environment variable of the same name. It must be https,
// or plain http on this computer (the loopback stand-in of tests and local runs); any other value
// gives no address and every request fails before the key is sent anywhere.
namespace GranolaImporter {

using ImportResult = GranolaImportResult;

inline constexpr QLatin1String keychainService{"Tessarine.Granola"};
inline constexpr QLatin1String keychainAccount{"api-key"};
// The key the importer of an earlier version kept; only whether it holds a value matters.
inline constexpr QLatin1String legacyImportListKey{"Granola.importedNoteIDs"};
// A key longer than this is no API key (and would not pass as a request header).
inline constexpr qsizetype maxKeyLength = 8192;

// The date members of a note, in the order they are tried.
inline constexpr std::array<QLatin1String, 7> dateKeys{
    QLatin1String("created_at"),  QLatin1String("createdAt"),  QLatin1String("date"),
    QLatin1String("started_at"),  QLatin1String("start_time"), QLatin1String("startTime"),
    QLatin1String("meeting_date")};

// "<host>/v1", none when the setting is no safe address.
std::optional<QUrl> baseURL();

// --- the key ---------------------------------------------------------------------------------
// The stored key; none when there is none, it is empty or the Secret Service cannot be read.
QCoro::Task<std::optional<QString>> loadAPIKey();
QCoro::Task<bool> hasAPIKey();
// Stores the key trimmed, replacing the item in one write: false with the stored key untouched
// when the text is blank, too long, holds a control character, or the write fails.
QCoro::Task<bool> saveAPIKey(QString key);
// Failures are ignored.
QCoro::Task<> deleteAPIKey();

// --- requests --------------------------------------------------------------------------------
struct NotesPage {
    QList<QJsonObject> notes;
    std::optional<QString> cursor;
};

// GET with the key as bearer, 60 s limit. Throws GranolaError (any status outside 2xx, a 2xx
// whose top level is no object), DecodingError (a 2xx body that is not JSON) or the transport's
// BackendError.
QCoro::Task<QJsonObject> getJSON(QUrl url, QString apiKey);
QCoro::Task<NotesPage> fetchNotesPage(QString apiKey, std::optional<QString> cursor);
// The full note (with its transcript where the service gives one) as a meeting.
QCoro::Task<Meeting> fetchMeeting(QString noteID, QUuid meetingID, QJsonObject listItem,
                                  QString apiKey);
// "notes/<id>" below the base address, the id as one percent-encoded path segment.
QUrl noteURL(const QUrl& base, const QString& noteID, QStringView suffix = {});

// --- values ----------------------------------------------------------------------------------
// A number (seconds since 1970, milliseconds above 10^12) or an internet date-time with a zone.
std::optional<QDateTime> parseDate(const QJsonValue& value);
std::optional<QDateTime> firstDate(const QJsonObject& object);
QUuid meetingID(const QString& noteID);
Meeting makeMeeting(const QUuid& meetingID, const QJsonObject& note, const QJsonObject& listItem);
QStringList sortedKeys(const QJsonObject& object);

// --- the run ---------------------------------------------------------------------------------
// Walks the note list and fetches the notes not imported before; saves nothing. `existing` are
// the meetings imported earlier (it filters them by source itself). Throws GranolaError or a
// request's error when the key is missing or a list page fails.
QCoro::Task<ImportResult> importMeetings(QList<Meeting> existing,
                                         std::function<void(QString)> progress);
bool hasLegacyImportList();
void discardLegacyImports(const QList<Meeting>& meetings);
QList<Meeting> meetingsStillListed(const QList<Meeting>& meetings, const QSet<QUuid>& listed);
QList<Meeting> legacyDuplicates(const QList<Meeting>& meetings, const QSet<QUuid>& listed,
                                const QSet<QString>& titles);

}  // namespace GranolaImporter

}  // namespace tessarine
