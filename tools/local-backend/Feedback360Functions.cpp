/*
 * Plays the e-mail side of 360-degree feedback: mails are written as .eml files to an outbox
 * folder, and the links in them lead to a small answer page. Sending checks that the signed-in
 * user owns the cycle, writes the mail with a fresh token, and then updates the participant's row.
 * The token is the link between the two halves, as the answer page has no signed-in user and finds
 * the participant through it. The participant's status moves from invited or reminded through in
 * progress to submitted, and this state is kept in the REST tables.
 */
#include "Feedback360Functions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QUuid>

#include "RestStore.h"

namespace tessarine::localbackend {
namespace {

const QString cyclesTable = QStringLiteral("feedback_360_cycles");
const QString participantsTable = QStringLiteral("feedback_360_participants");

// Empty ids never match, not even each other. A missing JSON field reads as empty text, so two
// rows that both lack an id are not taken for the same one.
bool sameId(const QString& a, const QString& b) {
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Gives back a copy of the first matching row. Changes must go through the table's updateRow.
std::optional<QJsonObject> rowById(RestStore& tables, const QString& table, const QString& id) {
    for (const QJsonValue& row : tables.rows(table)) {
        if (sameId(row.toObject().value(u"id").toString(), id))
            return row.toObject();
    }
    return std::nullopt;
}

// Four 32-bit words from the system generator give 128 random bits, written as 32 hex digits. Hex
// needs no escaping in the link's query or in the page's HTML.
QString randomToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The title is escaped here, but `bodyHtml` goes in as markup, so callers must escape any outside
// text they put in it.
Response page(int status, const QString& title, const QString& bodyHtml) {
    const QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                            title.toHtmlEscaped().toUtf8() + "</title></head><body><h1>" +
                            title.toHtmlEscaped().toUtf8() + "</h1>" + bodyHtml.toUtf8() +
                            "</body></html>";
    return Response::text(status, html, "text/html; charset=utf-8");
}

}  // namespace

Feedback360Functions::Feedback360Functions(LocalBackend& backend)
    : backend_(backend), outboxDir_(QDir(backend.dataDir()).filePath(QStringLiteral("outbox"))) {
    // Creates missing parent folders too. Opening a mail file does not create its folder, so this
    // has to come first.
    QDir().mkpath(outboxDir_);
    backend_.registerFunction(QStringLiteral("email-send-feedback360"),
                              [this](const FunctionRequest& r) { return send(r); });
    backend_.registerPage(QString::fromLatin1(answerPath),
                          [this](const Request& r) { return answer(r); });
}

// Reads the folder on each call. File names start with the UTC time and a counter, so sorting by
// name lists the oldest mail first, including mails left from earlier runs with the same data
// folder.
QStringList Feedback360Functions::outbox() const {
    QStringList out;
    const QDir dir(outboxDir_);
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        out.append(dir.filePath(name));
    return out;
}

QByteArray Feedback360Functions::encodedWords(const QString& text) {
    // At most 45 bytes of text per word keeps each word under the 75-character limit; words
    // are cut between characters, never inside one.
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> words;
    qsizetype start = 0;
    while (start < utf8.size()) {
        qsizetype end = std::min(start + 45, utf8.size());
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
        // character's first byte. If a two-byte character starts at offset 44, the cut at 45 would
        // split it and moves to 44. The 45 bytes become 60 in Base64, and the 12 around them make
        // 72.
        while (end < utf8.size() && end > start && (uchar(utf8[end]) & 0xC0) == 0x80)
            --end;
        words.append("=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=");
        start = end;
    }
    // An empty name or subject becomes a pair of quotes, so the header still has a value.
    if (words.isEmpty())
        return "\"\"";
    // A line break followed by a space continues the header. Mail readers drop the white space
    // between neighbouring encoded words, so the text joins up again.
    return words.join("\r\n ");
}

// Control characters include CR and LF, which would end the header line, and angle brackets would
// close the address early. They are dropped without an error, so the mail goes to what remains.
QByteArray Feedback360Functions::headerAddress(const QString& address) {
    QString out;
    for (const QChar c : address.trimmed()) {
        if (c.category() == QChar::Other_Control || c == u'<' || c == u'>' ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        out.append(c);
    }
    return out.toUtf8();
}

// A missing cycle and one owned by someone else look the same to the caller, which answers 404 for
// both.
std::optional<QJsonObject> Feedback360Functions::ownedCycle(const QString& id,
                                                            const LocalUser& user) const {
    const auto cycle = rowById(backend_.tables(), cyclesTable, id);
    if (!cycle || !sameId(cycle->value(u"user_id").toString(), user.id))
        return std::nullopt;
    return cycle;
}

// Returns true only once the whole mail is in its file. The token is stored after that, so a
// failed write leaves no working link behind.
bool Feedback360Functions::writeEmail(const QJsonObject& participant, const QJsonObject& cycle,
                                      bool reminder) {
    const QString token = randomToken();
    QUrl link = backend_.url().resolved(QUrl(QString::fromLatin1(answerPath)));
    link.setQuery(QStringLiteral("token=") + token);
    const QString title = cycle.value(u"title").toString();
    const QString subject = (reminder ? QStringLiteral("Reminder: your feedback on \"%1\"")
                                      : QStringLiteral("Your feedback is requested: \"%1\""))
                                .arg(title);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray mail;
    mail += "From: " + encodedWords(QStringLiteral("Tessarine 360 Feedback")) +
            " <feedback@tessarine.invalid>\r\n";
    mail += "To: " + encodedWords(participant.value(u"full_name").toString()) + " <" +
            headerAddress(participant.value(u"email").toString()) + ">\r\n";
    mail += "Subject: " + encodedWords(subject) + "\r\n";
    // The C locale keeps day and month names in English on every system, as mail dates require.
    // The fixed "+0000" is right because `now` is in UTC.
    mail += "Date: " +
            QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
            " +0000\r\n";
    mail += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() +
            "@tessarine.invalid>\r\n";
    mail +=
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n";
    QString body = reminder ? QStringLiteral("A reminder: your feedback is still awaited.\n\n")
                            : QStringLiteral("You have been asked for feedback.\n\n");
    body += QStringLiteral("Cycle: ") + title + QStringLiteral("\n\nAnswer here: ") +
            link.toString(QUrl::FullyEncoded) + u'\n';
    // Brings every line break to LF first and then to CRLF. Going straight from LF to CRLF would
    // turn an existing CRLF into CR CR LF. The title is user text and may contain any of these
    // forms.
    mail += body.toUtf8().replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");

    // The six-digit counter, "000001" for the first mail, separates mails written in the same
    // millisecond and keeps them in order.
    const QString name = QStringLiteral("%1-%2.eml")
                             .arg(now.toString(QStringLiteral("yyyyMMddTHHmmsszzz")))
                             .arg(++written_, 6, 10, QLatin1Char('0'));
    QFile file(QDir(outboxDir_).filePath(name));
    // NewOnly refuses to overwrite an existing file. A short write counts as a failure as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(mail) != mail.size())
        return false;
    // Adds to the earlier tokens without replacing them, so the link of the invitation still works
    // after a reminder.
    tokens_.insert(token, participant.value(u"id").toString());
    return true;
}

Response Feedback360Functions::send(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Unauthorized"));
    const QJsonObject body = request.json.toObject();
    const QString action = body.value(u"action").toString();
    RestStore& tables = backend_.tables();
    if (action == u"invite") {
        // The request names just the participant. The cycle is read from that row and must belong
        // to the user, and a failure at either step gives the same 404.
        const auto participant =
            rowById(tables, participantsTable, body.value(u"participant_id").toString());
        const auto cycle =
            participant
                ? ownedCycle(participant->value(u"feedback_360_id").toString(), *request.user)
                : std::nullopt;
        if (!cycle)
            return failure(404, QStringLiteral("Participant not found"));
        if (!writeEmail(*participant, *cycle, false))
            return failure(500, QStringLiteral("Could not write the e-mail"));
        // Updated after the mail is written, so a 500 leaves the status unchanged.
        tables.updateRow(participantsTable, participant->value(u"id").toString(),
                         {{QStringLiteral("status"), QStringLiteral("invited")}});
        return Response::json(200, QJsonObject{{QStringLiteral("sent"), 1}});
    }
    if (action == u"reminders") {
        const auto cycle = ownedCycle(body.value(u"cycle_id").toString(), *request.user);
        if (!cycle)
            return failure(404, QStringLiteral("Cycle not found"));
        int sent = 0;
        for (const QJsonValue& row : tables.rows(participantsTable)) {
            const QJsonObject p = row.toObject();
            if (!sameId(p.value(u"feedback_360_id").toString(), cycle->value(u"id").toString()))
                continue;
            const QString status = p.value(u"status").toString();
            // These two need no reminder. Any other status gets one, including a participant who
            // was never invited.
            if (status == u"submitted" || status == u"skipped")
                continue;
            // Stops at the first failure. Participants handled before it keep their mail and new
            // status, and the 500 does not say how many there were.
            if (!writeEmail(p, *cycle, true))
                return failure(500, QStringLiteral("Could not write the e-mail"));
            // A missing count reads as 0, so the first reminder stores 1.
            tables.updateRow(
                participantsTable, p.value(u"id").toString(),
                {{QStringLiteral("status"), QStringLiteral("reminder_sent")},
                 {QStringLiteral("reminder_count"), p.value(u"reminder_count").toInteger() + 1}});
            ++sent;
        }
        // A cycle with nobody left to remind is still a success, with `sent` at 0.
        return Response::json(200, QJsonObject{{QStringLiteral("sent"), sent}});
    }
    return failure(400, QStringLiteral("Unknown action"));
}

Response Feedback360Functions::answer(const Request& request) {
    const QString token = request.queryValue(QStringLiteral("token"));
    const auto id = tokens_.constFind(token);
    if (token.isEmpty() || id == tokens_.constEnd())
        return page(404, QStringLiteral("Link not valid"),
                    QStringLiteral("<p>This link is not valid.</p>"));
    RestStore& tables = backend_.tables();
    const auto participant = rowById(tables, participantsTable, *id);
    // The token outlives the row: a participant deleted after the mail was written ends up here.
    if (!participant)
        return page(404, QStringLiteral("Link not valid"),
                    QStringLiteral("<p>This request was withdrawn.</p>"));
    const QString status = participant->value(u"status").toString();
    // Submitted is final on this page. Opening the link again changes nothing, so the first
    // submission time stays.
    if (status == u"submitted")
        return page(200, QStringLiteral("Thank you"),
                    QStringLiteral("<p>Your feedback was sent.</p>"));
    // Sets the start time on the first visit only; later visits find it filled and leave it out of
    // the patch.
    QJsonObject patch;
    if (!participant->contains(u"response_started_at") ||
        participant->value(u"response_started_at").isNull())
        patch.insert(QStringLiteral("response_started_at"), nowText());
    // A link opened directly with submit=1 gets its start and submission times in the same update.
    if (request.queryValue(QStringLiteral("submit")) == u"1") {
        patch.insert(QStringLiteral("status"), QStringLiteral("submitted"));
        patch.insert(QStringLiteral("response_submitted_at"), nowText());
        tables.updateRow(participantsTable, *id, patch);
        return page(200, QStringLiteral("Thank you"),
                    QStringLiteral("<p>Your feedback was sent.</p>"));
    }
    // Any visit that does not submit sets this, so opening the link after a reminder turns
    // "reminder_sent" back into "in_progress".
    patch.insert(QStringLiteral("status"), QStringLiteral("in_progress"));
    tables.updateRow(participantsTable, *id, patch);
    // The token was found in `tokens_`, so it is one of the hex texts made above and goes into the
    // attribute as it is. "&amp;" is the HTML form of the "&" between the two query values.
    return page(200, QStringLiteral("Your feedback"),
                QStringLiteral(
                    "<p><a id=\"submit\" href=\"%1?token=%2&amp;submit=1\">Submit feedback</a></p>")
                    .arg(QString::fromLatin1(answerPath), token));
}

}  // namespace tessarine::localbackend
