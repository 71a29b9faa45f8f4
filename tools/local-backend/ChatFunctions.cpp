/*
 * Answers a chat message by writing rows to the REST tables and building a list of event-stream
 * parts. A call passes its checks, takes the next queued script or an empty one, finds or creates
 * the conversation, and stores the user's message. An empty script is then filled with the default
 * answer's events, while a script with parts is sent as queued. The ids are made before the
 * events, so rows and stream name the same messages. Checks on the caller and the body come before
 * a script is taken, so a call refused there does not use one up.
 */
#include "ChatFunctions.h"

#include "RestStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

namespace tessarine::localbackend {

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The length of 36 admits just the dashed form without braces, since the braced form has 38
// characters. Malformed text parses to the null UUID, so the all-zero UUID is refused along with
// it.
bool isUuidText(const QJsonValue& value) {
    return value.isString() && value.toString().size() == 36 &&
           !QUuid::fromString(value.toString()).isNull();
}

// UTC with three millisecond digits and a closing "Z". The equal width lets these texts sort in
// time order.
QString stamp(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Compact JSON escapes line breaks inside strings, so the data fits on one "data:" line. The blank
// line at the end closes the event.
QByteArray event(const QString& name, const QJsonObject& data) {
    return "event: " + name.toUtf8() +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// Keeps the message twice: `content` as flat text and `content_blocks` as the structured form. The
// caller has to keep the two in step.
QJsonObject messageRow(const QString& id, const QString& conversationId, const QString& userId,
                       const QString& role, const QString& content, const QJsonArray& blocks,
                       const QDateTime& createdAt) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("conversation_id"), conversationId},
            {QStringLiteral("user_id"), userId},
            {QStringLiteral("role"), role},
            {QStringLiteral("content"), content},
            {QStringLiteral("content_blocks"), blocks},
            {QStringLiteral("status"), QStringLiteral("complete")},
            {QStringLiteral("created_at"), stamp(createdAt)}};
}

// The server's title of a new conversation, as a heading reads: the question's first line in
// whole words, short enough for a page's title line, ending on a word that carries meaning
// ("Summarize my last meeting", not "Summarize my last meeting about the…").
QString titleFor(const QString& message) {
    constexpr qsizetype kTitleLength = 40;
    static const QSet<QString> joiners{u"a"_qs,  u"an"_qs,   u"and"_qs,  u"about"_qs, u"at"_qs,
                                       u"by"_qs, u"for"_qs,  u"from"_qs, u"in"_qs,    u"my"_qs,
                                       u"of"_qs, u"on"_qs,   u"or"_qs,   u"our"_qs,   u"the"_qs,
                                       u"to"_qs, u"with"_qs, u"your"_qs};
    // Trimmed before the split, so leading blank lines do not produce an empty title.
    const QString firstLine = message.trimmed().section(u'\n', 0, 0);
    QStringList words;
    qsizetype length = 0;
    for (const QString& word : firstLine.simplified().split(u' ', Qt::SkipEmptyParts)) {
        // The first word is taken whatever its length; later ones must fit in 40 together with
        // their joining space. "Summarize my last meeting about the budget" reaches 35 at "the",
        // and "budget" would make it 42, so the loop stops there.
        if (!words.isEmpty() && length + 1 + word.size() > kTitleLength)
            break;
        length += (words.isEmpty() ? 0 : 1) + word.size();
        words.append(word);
    }
    // Drops "the" and then "about" from that example, leaving "Summarize my last meeting". At
    // least one word stays, so a title made only of joiners does not become empty.
    while (words.size() > 1 && joiners.contains(words.last().toLower()))
        words.removeLast();
    return words.join(u' ');
}

}  // namespace

ChatFunctions::ChatFunctions(LocalBackend& backend) : backend_(backend) {
    backend_.registerFunction(QStringLiteral("chat-message"),
                              [this](const FunctionRequest& r) { return chatMessage(r); });
}

// The question's line breaks are folded into spaces, because the quote mark covers a single line
// and a second line could read as Markdown of its own.
QString ChatFunctions::defaultAnswer(const QString& message) {
    return QStringLiteral(
               "This is the **local stand-in** of your coach, so the answer is a fixed one.\n\n"
               "You asked:\n\n> ") +
           message.simplified() +
           QStringLiteral(
               "\n\nA coach would now look through your meetings and answer with:\n\n"
               "- what went well, with the moments that show it\n"
               "- what to try next time\n"
               "- a short exercise to practise it\n\n"
               "Open your [meetings](tessarine://meetings) to see what the coach would draw on.");
}

Response ChatFunctions::chatMessage(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QJsonObject body = request.json.toObject();
    const QJsonValue message = body.value(u"message");
    if (!request.json.isObject() || !message.isString() || message.toString().trimmed().isEmpty())
        return failure(400, QStringLiteral("message is required"));
    if (!body.value(u"timezone").isString())
        return failure(400, QStringLiteral("timezone is required"));
    // Both ids are optional, but a key that is present must hold a UUID. An explicit null
    // therefore answers 400 and does not count as left out.
    for (const auto key : {u"conversation_id", u"playbook_id"}) {
        if (body.contains(key) && !isUuidText(body.value(key)))
            return failure(400, QString::fromUtf16(key) + QStringLiteral(" must be a UUID"));
    }

    // Taken off the queue here, so a call that ends in the 404 below has still used up its script.
    ChatScript script = scripts_.isEmpty() ? ChatScript{} : scripts_.takeFirst();
    // Returned before any row is written, so a scripted failure leaves the tables as they were.
    if (script.status < 200 || script.status > 299)
        return Response::text(script.status, script.errorBody, "text/plain; charset=utf-8");

    const QString userId = request.user->id;
    RestStore& tables = backend_.tables();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString text = message.toString();
    QString conversationId;
    bool isNew = false;
    if (body.contains(u"conversation_id")) {
        conversationId = body.value(u"conversation_id").toString().toLower();
        bool found = false;
        for (const QJsonValue& row : tables.rows(QStringLiteral("conversations"))) {
            const QJsonObject o = row.toObject();
            // Id and owner must match in the same row. Another user's conversation gives the same
            // 404 as one that does not exist.
            found = found ||
                    (o.value(u"id").toString().compare(conversationId, Qt::CaseInsensitive) == 0 &&
                     o.value(u"user_id").toString() == userId);
        }
        if (!found)
            return failure(404, QStringLiteral("Conversation not found"));
    } else {
        isNew = true;
        conversationId = newId();
        QJsonObject row{{QStringLiteral("id"), conversationId},
                        {QStringLiteral("user_id"), userId},
                        {QStringLiteral("title"), titleFor(text)},
                        {QStringLiteral("created_at"), stamp(now)},
                        {QStringLiteral("updated_at"), stamp(now)},
                        {QStringLiteral("last_message_at"), stamp(now)}};
        // Stored only when the conversation is created. On a later message the playbook id is
        // checked for its form and then has no effect.
        if (body.contains(u"playbook_id"))
            row.insert(QStringLiteral("playbook_id"), body.value(u"playbook_id"));
        tables.insertRow(QStringLiteral("conversations"), row);
    }

    // Both ids are fixed now because the event parts and the message rows below refer to them.
    const QString userMessageId = newId();
    const QString assistantMessageId = newId();
    tables.insertRow(
        QStringLiteral("messages"),
        messageRow(userMessageId, conversationId, userId, QStringLiteral("user"), text,
                   QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                          {QStringLiteral("text"), text}}},
                   now));

    QJsonArray stored = script.storedBlocks;
    const QString answer = defaultAnswer(text);
    // No parts means the default answer, which also replaces any `storedBlocks` the script set. A
    // script with parts keeps its own blocks, and without blocks stores no assistant row.
    if (script.parts.isEmpty()) {
        stored = QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                        {QStringLiteral("text"), answer}}};
        // Tells the client the id of a conversation it could not know yet. For a continued
        // conversation the event is left out.
        if (isNew)
            script.parts.append(
                {event(QStringLiteral("conversation"), {{QStringLiteral("id"), conversationId}}),
                 0});
        script.parts.append({event(QStringLiteral("user_message_saved"),
                                   {{QStringLiteral("id"), userMessageId},
                                    {QStringLiteral("created_at"), stamp(now)}}),
                             0});
        script.parts.append({event(QStringLiteral("iteration"), {{QStringLiteral("n"), 1}}), 0});
        script.parts.append({event(QStringLiteral("block_start"),
                                   {{QStringLiteral("index"), 0},
                                    {QStringLiteral("type"), QStringLiteral("text")}}),
                             defaultDelayMs});
        // Word by word, as a model's tokens arrive.
        qsizetype start = 0;
        // Each piece after the first starts with its space: "This is the" goes out as "This", "
        // is", " the". Joined without a separator, the pieces give exactly the stored answer.
        // Searching from start + 1 skips that leading space, so every round moves forward.
        while (start < answer.size()) {
            qsizetype end = answer.indexOf(u' ', start + 1);
            // No further space means the last word, which runs to the end of the text.
            end = end < 0 ? answer.size() : end;
            script.parts.append({event(QStringLiteral("block_delta"),
                                       {{QStringLiteral("index"), 0},
                                        {QStringLiteral("type"), QStringLiteral("text")},
                                        {QStringLiteral("text"), answer.mid(start, end - start)}}),
                                 defaultDelayMs});
            start = end;
        }
        script.parts.append(
            {event(QStringLiteral("block_stop"), {{QStringLiteral("index"), 0}}), 0});
        script.parts.append({event(QStringLiteral("message_done"),
                                   {{QStringLiteral("stop_reason"), QStringLiteral("end_turn")}}),
                             0});
        QJsonObject final{{QStringLiteral("assistant_message_id"), assistantMessageId}};
        // Computed from the same text as the conversation row's title, so the stream and the table
        // agree.
        if (isNew)
            final.insert(QStringLiteral("conversation_title"), titleFor(text));
        script.parts.append({event(QStringLiteral("final"), final), 0});
    }
    if (!stored.isEmpty()) {
        QString content;
        for (const QJsonValue& block : stored) {
            // Only text blocks add to the flat content. Blocks of other types remain in
            // `content_blocks` alone.
            if (block.toObject().value(u"type").toString() == u"text")
                content += block.toObject().value(u"text").toString();
        }
        // One millisecond after the user's row, which carries `now`. With equal stamps, ordering
        // by time could put the answer before its question.
        tables.insertRow(QStringLiteral("messages"),
                         messageRow(assistantMessageId, conversationId, userId,
                                    QStringLiteral("assistant"), content, stored, now.addMSecs(1)));
    }
    // The conversation's activity moves with every exchange.
    tables.updateRow(QStringLiteral("conversations"), conversationId,
                     {{QStringLiteral("last_message_at"), stamp(now)}});

    Response response;
    response.streamed = true;
    response.headers.emplaceBack(QByteArray("Content-Type"), "text/event-stream");
    response.headers.emplaceBack(QByteArray("Cache-Control"), "no-cache");
    // Works on a copy of each part and replaces within that part, so a placeholder split over two
    // parts stays unreplaced.
    for (StreamPart part : script.parts) {
        part.data.replace("{conversation_id}", conversationId.toUtf8());
        part.data.replace("{user_message_id}", userMessageId.toUtf8());
        part.data.replace("{assistant_message_id}", assistantMessageId.toUtf8());
        response.parts.append(part);
    }
    return response;
}

}  // namespace tessarine::localbackend
