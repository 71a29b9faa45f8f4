#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

#include "foundation/Error.h"

namespace tessarine {

// Every failure of the hosted-backend client. Callers branch on the kind (and, for table
// requests, on the backend's error code such as "PGRST116"); views show the description.
enum class BackendErrorKind {
    NotConfigured,     // no backend address and key were built in or given in the environment
    NotAuthenticated,  // the call needs a signed-in session and there is none
    Transport,         // no connection, refused, dropped mid-answer, a broken HTTP reply
    Timeout,           // the request's own time limit passed
    Http,              // an edge function or storage answered outside 200..299
    Relay,             // the backend's function relay marked the answer as failed
    Request,           // a table request failed; code, message, details and hint are kept
    Auth,              // the sign-in service refused (bad code, revoked refresh token, ...)
    Decoding,   // the answer was not what the protocol promises (HTML, cut JSON, wrong types)
    Cancelled,  // the caller cancelled the request
};

class BackendError : public KindError<BackendErrorKind> {
public:
    BackendError(BackendErrorKind kind, QString description)
        : KindError(kind, std::move(description)) {}

    static BackendError notConfigured();
    static BackendError notAuthenticated();
    // `networkError`: the Qt Network code of the failure (QNetworkReply::NetworkError), 0 if none.
    // `peer`: who did not answer, as the description names it (a model provider in Private
    // Mode, where nothing goes to the backend).
    static BackendError transport(const QString& detail, int networkError = 0,
                                  const QString& peer = defaultPeer());
    static BackendError timeout(double seconds, const QString& peer = defaultPeer());
    static QString defaultPeer() { return QStringLiteral("the backend"); }
    // The start of every transport failure's description: "Could not reach <peer>".
    static QString couldNotReachText(const QString& peer = defaultPeer()) {
        return QStringLiteral("Could not reach ") + peer;
    }
    static BackendError cancelled();
    static BackendError decoding(const QString& detail);
    // A non-2xx answer of an edge function (or storage): the status and the raw body are kept.
    static BackendError http(int status, QByteArray body);
    static BackendError relay(int status, QByteArray body);
    // A failed table request, from the backend's JSON error body when there is one.
    static BackendError request(int status, const QByteArray& body);
    static BackendError auth(int status, const QByteArray& body);

    // 0 when the failure came before any answer.
    int status() const noexcept { return status_; }
    // Transport failures: the Qt Network code (refused, host not found, ...); 0 otherwise.
    int networkError() const noexcept { return networkError_; }
    const QByteArray& body() const noexcept { return body_; }
    // The backend's error fields (table and auth requests).
    const std::optional<QString>& code() const noexcept { return code_; }
    const QString& message() const noexcept { return message_; }
    const std::optional<QString>& details() const noexcept { return details_; }
    const std::optional<QString>& hint() const noexcept { return hint_; }

private:
    int status_ = 0;
    int networkError_ = 0;
    QByteArray body_;
    std::optional<QString> code_;
    QString message_;
    std::optional<QString> details_;
    std::optional<QString> hint_;
};

// The text of a failed edge-function call: the body's "error" text when it has one, else
// "Server error (HTTP <status>)".
QString serverErrorText(int status, const QByteArray& body);

// The backend's client could not make or keep its connection, or the request ran out of its own
// time: a failure that may pass once the backend answers again. (A caller's own deadline, such
// as a stage's time limit, is not counted: that says nothing of the backend.)
bool couldNotReach(const std::exception_ptr& error);

}  // namespace tessarine
