/*
 * Turns the lines of a server-sent event stream into typed chat events. ChatEventReader::line
 * gathers an event name and its data lines; dispatch, reached by a blank line, the next "event:"
 * line or finish, has them decoded and clears them for the next event. decodeView is a template
 * over a JSON view, so simdjson's document, Qt's fallback parse and the public decode and
 * fromObject follow the same rules. A missing required id or an unknown name gives no event; other
 * members fall back to defaults or stay absent.
 */
#include "chat/ChatStreamEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "chat/ChatService.h"
#include "foundation/Json.h"
#include "foundation/JsonView.h"
#include "foundation/SimdJsonView.h"

namespace tessarine {

namespace {

// Tab is a control character in Unicode, not a space separator, so it is tested on its own.
// Separator_Space brings in the wider blanks such as the no-break space U+00A0; line feeds are not
// blanks here.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Blanks (spaces, tabs and the other horizontal space characters) cut from both ends. Lines are
// UTF-8, and the common all-ASCII case never leaves the bytes: only when a non-ASCII character
// stands at an end is the text decoded to find the wider blanks.
QByteArrayView asciiTrimmed(QByteArrayView bytes) {
    // The result is a view into the caller's bytes, so those must outlive it. For " a b\t" begin
    // stops at 1 and end at 4, leaving "a b"; an all-blank input ends with begin equal to end and
    // gives an empty view.
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.sliced(begin, end - begin);
}

// In UTF-8 every byte of a non-ASCII character is 0x80 or above, so the first and last byte tell
// without decoding. The emptiness test comes first because front and back need at least one byte.
bool wideEdge(QByteArrayView bytes) {
    return !bytes.isEmpty() && (static_cast<unsigned char>(bytes.front()) >= 0x80 ||
                                static_cast<unsigned char>(bytes.back()) >= 0x80);
}

QString trimmedBlanks(QByteArrayView bytes) {
    const QByteArrayView ascii = asciiTrimmed(bytes);
    QString text = QString::fromUtf8(ascii);
    if (!wideEdge(ascii))
        return text;
    // Both kinds of blank are cut here, since removing a wide one can lay bare an ordinary space
    // behind it.
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

// Members read only when they hold the stated JSON type; anything else counts as absent. Written
// over the JSON view, so that the event reader decodes straight from simdjson's document and other
// callers from Qt's objects.
template <typename V>
std::optional<QString> text(const V& object, const char* key) {
    const V value = object.member(key);
    if (!value.isString())
        return std::nullopt;
    return value.string();
}

template <typename V>
std::optional<qint64> integer(const V& object, const char* key) {
    const V value = object.member(key);
    if (!value.isNumber())
        return std::nullopt;
    return value.exactInteger();
}

template <typename V>
std::optional<bool> flag(const V& object, const char* key) {
    const V value = object.member(key);
    if (!value.isBool())
        return std::nullopt;
    return value.boolean();
}

// The canonical 36-character form only, as the server writes it.
template <typename V>
std::optional<QUuid> uuidText(const V& object, const char* key) {
    const V value = object.member(key);
    return value.isString() ? value.uuid() : std::nullopt;
}

// An internet date-time that carries fractional seconds; others are not this form.
std::optional<QDateTime> fractionalDate(const QString& text) {
    const qsizetype t = text.indexOf(u'T');
    if (t < 0)
        return std::nullopt;
    // The search starts at the 'T', and a digit must follow the dot: "T10:00:00.250Z" passes on to
    // the parser, "T10:00:00Z" gives nullopt.
    const qsizetype dot = text.indexOf(u'.', t);
    if (dot < 0 || dot + 1 >= text.size() || !text[dot + 1].isDigit())
        return std::nullopt;
    return json::parseIso8601(text);
}

QString plainText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double number = value.toDouble();
            // Whole numbers print without a fraction, so 3.0 gives "3". The rest get 17
            // significant digits, enough to read the same double back: 0.1 gives
            // "0.10000000000000001".
            if (const auto whole = json::exactInteger(number))
                return QString::number(*whole);
            return QString::number(number, 'g', 17);
        }
        case QJsonValue::String:
            return value.toString();
        default:
            return QStringLiteral("null");
    }
}

}  // namespace

std::optional<QString> indentedSortedJson(const QJsonValue& value) {
    // Qt keeps object members ordered by key, so its indented form is already sorted.
    QByteArray bytes;
    if (value.isObject())
        bytes = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    else if (value.isArray())
        bytes = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    else
        return std::nullopt;
    // Qt ends the indented form with a line feed, which the result must not carry.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

QString ChatStreamEvent::jsonText(const QJsonValue& value) {
    // Tested first because plainText would turn an undefined value into "null", while an absent
    // member has to give empty text.
    if (value.isUndefined())
        return {};
    if (auto indented = indentedSortedJson(value))
        return *indented;
    return plainText(value);
}

namespace {

std::optional<QJsonObject> parsedObject(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

}  // namespace

std::optional<ChatStreamEvent> ChatStreamEvent::decode(QStringView name, QByteArrayView data) {
    const std::optional<QJsonObject> object = parsedObject(data.toByteArray());
    return object ? fromObject(name, *object) : std::nullopt;
}

namespace {

template <typename V>
QString memberJson(const V& object, const char* key) {
    const V value = object.member(key);
    return value.isAbsent() ? QString() : ChatStreamEvent::jsonText(value.toJsonValue());
}

template <typename V>
std::optional<ChatStreamEvent> decodeView(QStringView name, const V& o) {
    using E = ChatStreamEvent;
    const auto make = [](auto payload) { return E{E::Payload(std::move(payload))}; };

    if (name == u"conversation") {
        const auto id = uuidText(o, "id");
        if (!id)
            return std::nullopt;
        return make(E::ConversationCreated{*id});
    }
    if (name == u"user_message_saved") {
        const auto id = uuidText(o, "id");
        if (!id)
            return std::nullopt;
        std::optional<QDateTime> created;
        // A stamp that is missing or has no fractional seconds does not drop the event; the
        // current UTC time is used instead.
        if (const auto stamp = text(o, "created_at"))
            created = fractionalDate(*stamp);
        return make(E::UserMessageSaved{*id, created.value_or(QDateTime::currentDateTimeUtc())});
    }
    if (name == u"iteration")
        return make(E::Iteration{integer(o, "n").value_or(1)});
    if (name == u"block_start") {
        return make(E::BlockStart{integer(o, "index").value_or(0),
                                  text(o, "type").value_or(QString()), text(o, "id"),
                                  text(o, "name")});
    }
    if (name == u"block_delta") {
        // "text" wins whenever it is a string, even an empty one; "partial_json" is read only
        // otherwise. With neither, the piece stays nullopt, so a consumer can tell no text from
        // empty text.
        std::optional<QString> piece = text(o, "text");
        if (!piece)
            piece = text(o, "partial_json");
        return make(E::BlockDelta{integer(o, "index").value_or(0),
                                  text(o, "type").value_or(QString()), std::move(piece)});
    }
    if (name == u"block_stop")
        return make(E::BlockStop{integer(o, "index").value_or(0)});
    if (name == u"tool_use_final") {
        return make(E::ToolUseFinal{text(o, "id").value_or(QString()),
                                    text(o, "name").value_or(QString()), memberJson(o, "input")});
    }
    if (name == u"message_done")
        return make(E::MessageDone{text(o, "stop_reason")});
    if (name == u"tool_start") {
        return make(E::ToolStart{text(o, "id").value_or(QString()),
                                 text(o, "name").value_or(QString()), memberJson(o, "input")});
    }
    if (name == u"tool_result") {
        return make(E::ToolResult{text(o, "tool_use_id").value_or(QString()),
                                  text(o, "name").value_or(QString()), memberJson(o, "result"),
                                  flag(o, "is_error").value_or(false)});
    }
    if (name == u"final")
        return make(E::Final{uuidText(o, "assistant_message_id"), text(o, "conversation_title")});
    if (name == u"error")
        return make(E::Error{text(o, "message").value_or(QStringLiteral("Unknown error"))});
    return std::nullopt;
}

}  // namespace

std::optional<ChatStreamEvent> ChatStreamEvent::fromObject(QStringView name, const QJsonObject& o) {
    return decodeView(name, decoding::QtJsonView(QJsonValue(o)));
}

std::optional<ChatStreamEvent> ChatEventReader::line(QByteArrayView line) {
    if (line.isEmpty())
        return dispatch();
    if (line.startsWith("event:")) {
        // The event gathered so far is dispatched before the new name is stored, because dispatch
        // reads eventName_ and then resets it. For the lines "event: final", "data: {}", "event:
        // error", the third returns the Final event and leaves "error" as the pending name.
        std::optional<ChatStreamEvent> event = dispatch();
        const QByteArrayView bytes = line.sliced(6);
        if (bytes != lastNameBytes_) {
            lastNameBytes_ = bytes.toByteArray();
            lastName_ = trimmedBlanks(bytes);
        }
        eventName_ = lastName_;
        return event;
    }
    if (line.startsWith("data:")) {
        const QByteArrayView ascii = asciiTrimmed(line.sliced(5));
        // Only a non-ASCII character at an end can be a wider blank; the usual line is
        // appended as it stands.
        const bool hasWideEdge = wideEdge(ascii);
        // piece may view this buffer, so it must live until the append below.
        const QByteArray wide = hasWideEdge ? trimmedBlanks(ascii).toUtf8() : QByteArray();
        const QByteArrayView piece = hasWideEdge ? QByteArrayView(wide) : ascii;
        // The extra 1 counts the joining line feed, also for a first piece that gets none: under a
        // cap of 10 bytes a first piece may have 9. The test runs before the append, so data_
        // never grows past the cap.
        if (data_.size() + piece.size() + 1 > maxEventBytes_) {
            data_.clear();
            throw ChatServiceError::eventTooLarge(maxEventBytes_);
        }
        if (!data_.isEmpty())
            data_ += '\n';
        data_.append(piece);
    }
    return std::nullopt;
}

std::optional<ChatStreamEvent> ChatEventReader::dispatch() {
    std::optional<ChatStreamEvent> event;
    if (eventName_ && !data_.isEmpty()) {
        // The usual event is read straight from the buffer (its spare capacity is simdjson's
        // padding); text that simdjson refuses, such as a lone surrogate escape, still gets
        // Qt's more forgiving reading.
        data_.reserve(data_.size() + qsizetype(simdjson::SIMDJSON_PADDING));
        // Set once the parse succeeds, so that only refused text is read a second time; a valid
        // root that is not an object gives no event and skips Qt's reading.
        bool parsed = false;
        try {
            const decoding::SimdJsonView root = decoding::parseJsonText(data_);
            parsed = true;
            if (root.isObject())
                event = decodeView(*eventName_, root);
        } catch (const DecodingError&) {
        }
        if (!parsed) {
            if (const std::optional<QJsonObject> object = parsedObject(data_))
                event = ChatStreamEvent::fromObject(*eventName_, *object);
        }
    }
    // Both are cleared whether or not an event came out, so later data needs a name of its own.
    // truncate keeps the buffer's capacity, which clear would give up.
    eventName_.reset();
    data_.truncate(0);
    return event;
}

}  // namespace tessarine
