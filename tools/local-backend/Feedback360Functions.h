#pragma once

// The stand-in's 360 feedback e-mails: "email-send-feedback360" with the action "invite" (one
// participant) or "reminders" (a cycle's participants that have neither submitted nor been
// skipped). The caller must own the cycle of the participant, or the cycle named (404 with
// {"error"} otherwise; 401 without a signed-in user). Each e-mail is written as an RFC 5322 file
// to the outbox folder instead of being sent, and carries an answer link on this backend whose
// random token moves its participant to "in_progress" when opened and to "submitted" when the
// page's submit link is followed, as a participant answering outside the application would.

#include <QHash>
#include <QString>
#include <QStringList>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class Feedback360Functions {
public:
    // The outbox is "outbox" in the backend's data folder.
    explicit Feedback360Functions(LocalBackend& backend);

    static constexpr const char* answerPath = "/feedback360/answer";

    QString outboxDir() const { return outboxDir_; }
    // The e-mail files written so far, oldest first (full paths).
    QStringList outbox() const;

    // "=?UTF-8?B?...?=" words, folded onto continuation lines: any text becomes a header value
    // that holds no line break of its own.
    static QByteArray encodedWords(const QString& text);
    // An address with every control character and angle bracket taken out.
    static QByteArray headerAddress(const QString& address);

private:
    Response send(const FunctionRequest& request);
    Response answer(const Request& request);
    // Writes one e-mail to `participant` and remembers its answer token.
    bool writeEmail(const QJsonObject& participant, const QJsonObject& cycle, bool reminder);
    std::optional<QJsonObject> ownedCycle(const QString& id, const LocalUser& user) const;

    LocalBackend& backend_;
    QString outboxDir_;
    QHash<QString, QString> tokens_;  // answer token -> participant id
    int written_ = 0;
};

}  // namespace tessarine::localbackend
