/*
 * Builds the errors that the backend client throws, each with a kind to branch on and a
 * description to show. Failures without an answer carry only text and perhaps a Qt network code,
 * while those made from an answer keep its status and raw body. The request and auth builders also
 * search a JSON body for a message and a code, and fall back to a text with the HTTP status when
 * it has none. Two free functions serve callers that hold a failed answer or a caught exception.
 */
#include "backend/BackendError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/Json.h"

namespace tessarine {

namespace {

// A JSON value as text for the error fields: strings as they are, numbers in decimal.
std::optional<QString> textField(const QJsonObject& object, QStringView key) {
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Whole numbers are printed as integers because QString::number keeps six significant
        // digits of a double and would turn 1234567 into 1.23457e+06.
        if (auto whole = json::exactInteger(value.toDouble()))
            return QString::number(*whole);
        return QString::number(value.toDouble());
    }
    // A missing key, null, a boolean, an array or an object all count as no text.
    return std::nullopt;
}

// Broken JSON, an HTML page or a top-level array all give an empty object, so the lookups that
// follow find nothing and the callers use their fallback text.
QJsonObject bodyObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// Keeps a peer's text short enough for a log line or an alert.
QString shortened(const QString& text) {
    constexpr int limit = 300;
    return text.size() <= limit ? text : text.left(limit) + QStringLiteral("…");
}

}  // namespace

BackendError BackendError::notConfigured() {
    return {BackendErrorKind::NotConfigured,
            QStringLiteral("The backend is not configured, so cloud features are unavailable.")};
}

BackendError BackendError::notAuthenticated() {
    return {BackendErrorKind::NotAuthenticated, QStringLiteral("You are not signed in.")};
}

BackendError BackendError::transport(const QString& detail, int networkError, const QString& peer) {
    BackendError error(BackendErrorKind::Transport,
                       couldNotReachText(peer) + QStringLiteral(": ") + shortened(detail));
    // Kept apart from the text so callers can tell failures apart by Qt's code; it is 0 when the
    // reply vanished without one.
    error.networkError_ = networkError;
    return error;
}

BackendError BackendError::timeout(double seconds, const QString& peer) {
    // The peer opens the sentence here, so "the backend" becomes "The backend". The empty case is
    // split off because front() needs at least one character.
    const QString who = peer.isEmpty() ? peer : peer.front().toUpper() + peer.mid(1);
    return {BackendErrorKind::Timeout,
            who + QStringLiteral(" did not answer within %1 seconds.").arg(seconds)};
}

BackendError BackendError::cancelled() {
    return {BackendErrorKind::Cancelled, QStringLiteral("The request was cancelled.")};
}

BackendError BackendError::decoding(const QString& detail) {
    return {
        BackendErrorKind::Decoding,
        QStringLiteral("The backend sent an answer that could not be read: ") + shortened(detail)};
}

// The description gives only the status. The body is stored unparsed, and code() and message()
// stay empty; serverErrorText can draw a text from the body.
BackendError BackendError::http(int status, QByteArray body) {
    BackendError error(
        BackendErrorKind::Http,
        QStringLiteral("Edge Function returned a non-2xx status code: %1").arg(status));
    error.status_ = status;
    error.body_ = std::move(body);
    return error;
}

BackendError BackendError::relay(int status, QByteArray body) {
    BackendError error(BackendErrorKind::Relay,
                       QStringLiteral("Relay Error invoking the Edge Function"));
    error.status_ = status;
    error.body_ = std::move(body);
    return error;
}

BackendError BackendError::request(int status, const QByteArray& body) {
    const QJsonObject object = bodyObject(body);
    auto message = json::string(object, u"message");
    QString description;
    if (message && !message->isEmpty()) {
        description = shortened(*message);
    } else {
        description = QStringLiteral("Server error (HTTP %1)").arg(status);
    }
    BackendError error(BackendErrorKind::Request, description);
    error.status_ = status;
    error.body_ = body;
    error.code_ = textField(object, u"code");
    // Holds the server's full message, while the description is cut after 300 characters.
    error.message_ = message.value_or(description);
    error.details_ = json::string(object, u"details");
    error.hint_ = json::string(object, u"hint");
    return error;
}

BackendError BackendError::auth(int status, const QByteArray& body) {
    // The sign-in service has answered in several shapes over its versions.
    const QJsonObject object = bodyObject(body);
    std::optional<QString> message;
    // The first key with a non-empty text wins. For an answer with both "error" and
    // "error_description", the description is shown and "error" serves below as the code.
    for (QStringView key : {u"msg", u"error_description", u"message", u"error"}) {
        message = json::string(object, key);
        if (message && !message->isEmpty())
            break;
    }
    // Tested again because the loop can also run out with no message or with an empty one.
    const QString text = message && !message->isEmpty()
                             ? shortened(*message)
                             : QStringLiteral("Sign-in failed (HTTP %1)").arg(status);
    BackendError error(BackendErrorKind::Auth, text);
    error.status_ = status;
    error.body_ = body;
    error.code_ = textField(object, u"error_code");
    if (!error.code_)
        error.code_ = textField(object, u"error");
    error.message_ = text;
    return error;
}

QString serverErrorText(int status, const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        // Only a string counts: {"error":"Quota used up"} gives that text uncut, while an object
        // under "error" gives the status text.
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString())
            return error.toString();
    }
    return QStringLiteral("Server error (HTTP %1)").arg(status);
}

// The exception is rethrown only to learn its type, and nothing escapes. The pointer must hold an
// exception, since rethrowing a null one is undefined. Cancelled requests and HTTP failures give
// false.
bool couldNotReach(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& e) {
        return e.kind() == BackendErrorKind::Transport || e.kind() == BackendErrorKind::Timeout;
    } catch (...) {
        return false;
    }
}

}  // namespace tessarine
