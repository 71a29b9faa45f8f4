#include "settings/GranolaImporter.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "backend/HttpExchange.h"
#include "backend/SessionStorage.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "localai/BYOKEndpoints.h"
#include "localai/BYOKEngine.h"
#include "settings/GranolaNoteText.h"

#ifndef TESSARINE_GRANOLA_API_URL
#define TESSARINE_GRANOLA_API_URL "https://public-api.granola.ai"
#endif

namespace tessarine {

namespace {

const Logger granolaImporterLog{u"GranolaImporter"};

constexpr double requestLimitSeconds = 60;

SessionStorage keyItem() {
    return SessionStorage(GranolaImporter::keychainService, GranolaImporter::keychainAccount);
}

// The key travels in a request header: a line break or another control character inside would
// split or break the header.
bool isUsableKey(const QString& key) {
    if (key.isEmpty() || key.size() > GranolaImporter::maxKeyLength)
        return false;
    return std::none_of(key.begin(), key.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

Error unsafeAddress() {
    return Error(
        QStringLiteral("The Granola address is not an https address (or http on this computer)."));
}

QUrl requireBase() {
    const std::optional<QUrl> base = GranolaImporter::baseURL();
    if (!base)
        throw unsafeAddress();
    return *base;
}

// The dates a meeting record can carry: years 1 to 9999.
constexpr double earliestSeconds = -62135596800.0;
constexpr double latestSeconds = 253402300799.0;

}  // namespace

GranolaError GranolaError::httpError(int status, const QString& body) {
    QString description;
    if (status == 401)
        description =
            QStringLiteral("Granola rejected the API key. Generate a new key in the Granola app.");
    else if (status == 403)
        description = QStringLiteral(
            "This Granola key is missing the notes scope, or the plan does not include API "
            "access.");
    else
        description = QStringLiteral("Granola returned an error (") + QString::number(status) +
                      QStringLiteral("): ") + body.left(200);
    GranolaError error(GranolaErrorKind::HttpError, description);
    error.status_ = status;
    error.body_ = body;
    return error;
}

GranolaError GranolaError::badResponse(const QString& message) {
    GranolaError error(GranolaErrorKind::BadResponse,
                       QStringLiteral("Unexpected response from Granola: ") + message.left(200));
    error.message_ = message;
    return error;
}

GranolaError GranolaError::missingKey() {
    return GranolaError(GranolaErrorKind::MissingKey,
                        QStringLiteral("No Granola API key saved. Generate one in the Granola app "
                                       "(Settings, API keys) and paste it here."));
}

namespace GranolaImporter {

std::optional<QUrl> baseURL() {
    // Read at every call, so a run can point the import at the loopback stand-in.
    const QString environment = qEnvironmentVariable("TESSARINE_GRANOLA_API_URL");
    const QString text = environment.trimmed().isEmpty()
                             ? QString::fromUtf8(TESSARINE_GRANOLA_API_URL)
                             : environment;
    const QUrl host = SupabaseConfig::detail::parseBaseURL(text);
    if (host.isEmpty()) {
        granolaImporterLog(
            QStringLiteral("TESSARINE_GRANOLA_API_URL is not an https address (or http on this "
                           "computer); not using it"));
        return std::nullopt;
    }
    return host.resolved(QUrl(QStringLiteral("v1")));
}

// --- the key ---------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> loadAPIKey() {
    std::optional<QString> key = co_await keyItem().load();
    if (!key || key->isEmpty())
        co_return std::nullopt;
    co_return key;
}

QCoro::Task<bool> hasAPIKey() {
    co_return (co_await loadAPIKey()).has_value();
}

QCoro::Task<bool> saveAPIKey(QString key) {
    const QString trimmed = key.trimmed();
    if (!isUsableKey(trimmed))
        co_return false;
    // One write that replaces the item: when it fails, the key stored before is still there.
    co_return co_await keyItem().save(trimmed);
}

QCoro::Task<> deleteAPIKey() {
    co_await keyItem().remove();
}

// --- requests --------------------------------------------------------------------------------

QUrl noteURL(const QUrl& base, const QString& noteID, QStringView suffix) {
    // A note id is one path segment whatever it holds: "/", "?", "#" and "%" are
    // percent-encoded so that an id never reaches another path of the service.
    const QByteArray segment = QUrl::toPercentEncoding(noteID);
    QUrl url = base;
    url.setPath(base.path(QUrl::FullyEncoded) + QStringLiteral("/notes/") +
                    QString::fromLatin1(segment) + suffix.toString(),
                QUrl::StrictMode);
    return url;
}

}  // namespace GranolaImporter

namespace {

// A 2xx reply's body; any other status fails as getJSON describes.
QCoro::Task<QByteArray> getBody(QUrl url, QString apiKey) {
    if (!BYOKEndpoints::carriesKeySafely(url))
        throw unsafeAddress();
    HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + apiKey.toUtf8()},
                       {"Accept", "application/json"}};
    request.timeoutSeconds = requestLimitSeconds;
    HttpResult reply = co_await exchange(BYOKEngine::network(), std::move(request));
    if (!reply.isSuccess())
        throw GranolaError::httpError(reply.status, QString::fromUtf8(reply.body));
    QByteArray body = std::move(reply.body);
    co_return body;
}

QJsonObject objectFromBody(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("Granola's reply could not be read as JSON (") +
                            parseError.errorString() + QStringLiteral(" at byte ") +
                            QString::number(parseError.offset) + QStringLiteral(")."));
    if (!document.isObject())
        throw GranolaError::badResponse(QStringLiteral("not a JSON object"));
    return document.object();
}

}  // namespace

namespace GranolaImporter {

QCoro::Task<QJsonObject> getJSON(QUrl url, QString apiKey) {
    const QByteArray body = co_await getBody(std::move(url), std::move(apiKey));
    co_return objectFromBody(body);
}

QCoro::Task<NotesPage> fetchNotesPage(QString apiKey, std::optional<QString> cursor) {
    const QUrl base = requireBase();
    QUrl url = base;
    url.setPath(base.path(QUrl::FullyEncoded) + QStringLiteral("/notes"), QUrl::StrictMode);
    if (cursor) {
        // Encoded by hand: QUrlQuery leaves "+" as it is, which servers read as a blank.
        url.setQuery(
            QStringLiteral("cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(*cursor)),
            QUrl::StrictMode);
    }
    const QJsonObject reply = co_await getJSON(url, apiKey);
    const QJsonValue notes = reply.value(u"notes");
    if (!notes.isArray())
        throw GranolaError::badResponse(QStringLiteral("no notes array"));
    NotesPage page;
    for (const QJsonValue& note : notes.toArray()) {
        if (!note.isObject())
            throw GranolaError::badResponse(QStringLiteral("no notes array"));
        page.notes.append(note.toObject());
    }
    const QJsonValue hasMore = reply.value(u"hasMore");
    const QJsonValue next = reply.value(u"cursor");
    if (hasMore.isBool() && hasMore.toBool() && next.isString())
        page.cursor = next.toString();
    co_return page;
}

QCoro::Task<Meeting> fetchMeeting(QString noteID, QUuid meetingID, QJsonObject listItem,
                                  QString apiKey) {
    const QUrl base = requireBase();
    // Qt resolves a dot segment even when it is percent-encoded: these would name the list.
    if (noteID == u"." || noteID == u"..")
        throw GranolaError::badResponse(QStringLiteral("a note id that is a dot segment"));
    const QUrl plain = noteURL(base, noteID);
    QUrl withTranscript = plain;
    withTranscript.setQuery(QStringLiteral("include=transcript"));
    QByteArray body;
    bool tooLarge = false;
    try {
        body = co_await getBody(withTranscript, apiKey);
    } catch (const GranolaError& error) {
        if (error.kind() != GranolaErrorKind::HttpError || error.status() != 413)
            throw;
        tooLarge = true;
    }
    // The note with its transcript is too large for one reply: the note alone, the transcript
    // apart.
    if (tooLarge)
        body = co_await getBody(plain, apiKey);
    // Nothing of the parse is held across a suspension: the parser is this thread's, and other
    // tasks on the thread may use it meanwhile.
    if (std::optional<Meeting> meeting = detail::meetingFromNoteText(meetingID, body, listItem))
        co_return std::move(*meeting);
    QJsonObject note = objectFromBody(body);
    if (!note.contains(u"transcript")) {
        try {
            const QJsonObject reply =
                co_await getJSON(noteURL(base, noteID, u"/transcript"), apiKey);
            if (reply.contains(u"transcript"))
                note.insert(QStringLiteral("transcript"), reply.value(u"transcript"));
            else if (reply.contains(u"segments"))
                note.insert(QStringLiteral("transcript"), reply.value(u"segments"));
        } catch (const GranolaError& error) {
            if (error.kind() != GranolaErrorKind::HttpError || error.status() != 404)
                throw;
        }
    }
    co_return makeMeeting(meetingID, note, listItem);
}

// --- dates -----------------------------------------------------------------------------------

std::optional<QDateTime> parseDate(const QJsonValue& value) {
    if (value.isDouble()) {
        double seconds = value.toDouble();
        if (!std::isfinite(seconds))
            return std::nullopt;
        if (seconds > 1'000'000'000'000.0)
            seconds /= 1000;
        // Beyond the years a date can be written with (1e308, say) there is no date.
        if (seconds < earliestSeconds || seconds > latestSeconds)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), Qt::UTC);
    }
    if (value.isString()) {
        const QString text = value.toString();
        // An internet date-time: a day alone is no date, nor a time without a zone.
        static const QRegularExpression internet(QStringLiteral(
            "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"));
        if (!internet.match(text).hasMatch())
            return std::nullopt;
        return json::parseIso8601(text);
    }
    return std::nullopt;
}

std::optional<QDateTime> firstDate(const QJsonObject& object) {
    for (const QLatin1String key : dateKeys) {
        if (const auto date = parseDate(object.value(key)))
            return date;
    }
    return std::nullopt;
}

}  // namespace GranolaImporter

}  // namespace tessarine
