/*
 * Collects a table request through chained calls, then sends it as one HTTP exchange and checks
 * the answer. The builder methods only record state and return the same object; nothing is sent
 * until execute or executeText, which work on a copy. Both go through fetch, which turns the
 * recorded action, filters and options into verb, query items, headers and body. execute then
 * parses the text in readAnswer, while executeText hands it over unparsed.
 */
#include "backend/TableQuery.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"
#include "foundation/OnWorker.h"

namespace tessarine {

namespace {

// The backend ignores blanks in a column list except inside quoted names.
QString compactColumns(const QString& columns) {
    // Blanks go, except between double quotes: id, "full name" becomes id,"full name". A doubled
    // quote inside a name flips the flag twice and so leaves it as it was.
    QString out;
    bool quoted = false;
    for (QChar c : columns) {
        if (c == u'"')
            quoted = !quoted;
        if (!quoted && c.isSpace())
            continue;
        out.append(c);
    }
    return out;
}

// An item of an in-list; quoted when it holds characters of the list grammar.
QString listItem(const QString& value) {
    static const QString reserved = QStringLiteral(",.:()\"\\");
    // An empty text is quoted too, so it stays visible as an item of the list.
    bool needsQuotes = value.isEmpty();
    for (QChar c : value) {
        if (reserved.contains(c) || c.isSpace())
            needsQuotes = true;
    }
    if (!needsQuotes)
        return value;
    QString escaped = value;
    // Backslashes must be doubled before quotes are escaped; the other way round, the backslash
    // added for a quote would be doubled as well. So x"y becomes "x\"y".
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

}  // namespace

FilterValue::FilterValue(const QUuid& uuid) : text_(json::uuidString(uuid)) {}

// The client is kept as a plain pointer and copied along with the query, so it must outlive every
// request started from it.
TableQuery::TableQuery(BackendClient* client, QString table)
    : client_(client), table_(std::move(table)) {}

// On a write this also decides the answer: naming columns asks for the written rows back, and
// without it the write returns none.
TableQuery& TableQuery::select(const QString& columns) {
    columns_ = compactColumns(columns);
    return *this;
}

// The action is a single field, so the last of insert, update, upsert and remove wins, whereas
// filters and options already recorded stay.
TableQuery& TableQuery::insert(const QJsonValue& rows) {
    action_ = Action::Insert;
    body_ = rows;
    return *this;
}

TableQuery& TableQuery::update(const QJsonObject& values) {
    action_ = Action::Update;
    body_ = values;
    return *this;
}

TableQuery& TableQuery::upsert(const QJsonValue& rows, const QString& onConflict,
                               bool ignoreDuplicates) {
    action_ = Action::Upsert;
    body_ = rows;
    onConflict_ = compactColumns(onConflict);
    ignoreDuplicates_ = ignoreDuplicates;
    return *this;
}

TableQuery& TableQuery::remove() {
    action_ = Action::Delete;
    return *this;
}

// The condition is stored as operator, dot, operand, such as gte.5. Entries are appended, never
// replaced, so gte and lt on the same column together form a range.
TableQuery& TableQuery::filter(const QString& column, const QString& op, const QString& operand) {
    filters_.append({column, op + u'.' + operand});
    return *this;
}

TableQuery& TableQuery::eq(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("eq"), v.text());
}
TableQuery& TableQuery::neq(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("neq"), v.text());
}
TableQuery& TableQuery::gt(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("gt"), v.text());
}
TableQuery& TableQuery::gte(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("gte"), v.text());
}
TableQuery& TableQuery::lt(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("lt"), v.text());
}
TableQuery& TableQuery::lte(const QString& c, const FilterValue& v) {
    return filter(c, QStringLiteral("lte"), v.text());
}
TableQuery& TableQuery::like(const QString& c, const QString& p) {
    return filter(c, QStringLiteral("like"), p);
}
TableQuery& TableQuery::ilike(const QString& c, const QString& p) {
    return filter(c, QStringLiteral("ilike"), p);
}

TableQuery& TableQuery::is(const QString& column, IsValue value) {
    const QString text = value == IsValue::Null   ? QStringLiteral("null")
                         : value == IsValue::True ? QStringLiteral("true")
                                                  : QStringLiteral("false");
    return filter(column, QStringLiteral("is"), text);
}

// The items are quoted one by one before joining, so a comma inside a value does not split it: a
// and b,c give in.(a,"b,c"). An empty list gives in.().
TableQuery& TableQuery::in(const QString& column, const QStringList& values) {
    QStringList items;
    for (const QString& value : values)
        items.append(listItem(value));
    return filter(column, QStringLiteral("in"), u'(' + items.join(u',') + u')');
}

// Repeated calls add further sort keys in call order. Without nullsFirst no placement is sent and
// the server's default applies.
TableQuery& TableQuery::order(const QString& column, bool ascending,
                              std::optional<bool> nullsFirst) {
    QString key = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nullsFirst)
        key += *nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    order_.append(key);
    return *this;
}

TableQuery& TableQuery::limit(int count) {
    limit_ = count;
    return *this;
}

TableQuery& TableQuery::range(int from, int to) {
    offset_ = from;
    // Both ends are included: range(20, 29) gives offset 20 and limit 10. This shares its field
    // with limit(), so the later call wins.
    limit_ = to - from + 1;
    return *this;
}

TableQuery& TableQuery::single() {
    single_ = true;
    return *this;
}

// Zero or a negative number falls back to the client's own request limit in fetch.
TableQuery& TableQuery::timeout(double seconds) {
    timeout_ = seconds;
    return *this;
}

QList<QPair<QString, QString>> TableQuery::queryItems() const {
    QList<QPair<QString, QString>> items;
    // A read always names its columns, with * when none were chosen. A write sends them only if
    // select() was called, matching the choice of returned rows in fetch.
    if (action_ == Action::Select) {
        items.append({QStringLiteral("select"), columns_.value_or(QStringLiteral("*"))});
    } else if (columns_) {
        items.append({QStringLiteral("select"), *columns_});
    }
    if (action_ == Action::Upsert && !onConflict_.isEmpty()) {
        items.append({QStringLiteral("on_conflict"), onConflict_});
    }
    items.append(filters_);
    if (!order_.isEmpty())
        items.append({QStringLiteral("order"), order_.join(u',')});
    if (limit_)
        items.append({QStringLiteral("limit"), QString::number(*limit_)});
    if (offset_)
        items.append({QStringLiteral("offset"), QString::number(*offset_)});
    return items;
}

QCoro::Task<QJsonValue> TableQuery::execute(CancellationToken token) const {
    // A copy, so the coroutine never points into a builder that was a temporary.
    return run(*this, std::move(token));
}

// Gives the answer's text without checking that it is JSON or has the expected shape. A write that
// asked for no rows gives a null byte array.
QCoro::Task<QByteArray> TableQuery::executeText(CancellationToken token) const {
    return fetch(*this, std::move(token));
}

QCoro::Task<QJsonValue> TableQuery::run(TableQuery query, CancellationToken token) {
    const QByteArray body = co_await fetch(query, std::move(token));
    // fetch returns a null array only when no rows were asked for, so this marks a finished write
    // without an answer, and the caller gets a JSON null instead of a parse error.
    if (body.isNull())
        co_return QJsonValue();
    co_return co_await readAnswer(body, query.single_);
}

// The query is taken by value so that the coroutine owns it across its suspensions, even when the
// caller's builder is already gone.
QCoro::Task<QByteArray> TableQuery::fetch(TableQuery query, CancellationToken token) {
    BackendClient* client = query.client_;
    if (!client->isConfigured())
        throw BackendError::notConfigured();

    HttpRequest request;
    request.url = client->endpoint(QStringLiteral("rest/v1/") + query.table_, query.queryItems());
    request.timeoutSeconds =
        query.timeout_ > 0 ? query.timeout_ : client->options().requestTimeoutSeconds;
    // This assignment replaces the whole header list, so the headers specific to this request have
    // to be added after it.
    request.headers = co_await client->authorizationHeaders();
    request.headers.emplaceBack(QByteArray("Accept"),
                                query.single_ ? QByteArray("application/vnd.pgrst.object+json")
                                              : QByteArray("application/json"));
    const bool writes = query.action_ != Action::Select;
    const bool wantsRows = !writes || query.columns_.has_value();
    // The preferences end up in one header joined by commas: an upsert with chosen columns sends
    // resolution=merge-duplicates,return=representation.
    QByteArrayList prefer;
    switch (query.action_) {
        case Action::Select:
            request.verb = "GET";
            break;
        case Action::Insert:
            request.verb = "POST";
            break;
        case Action::Upsert:
            request.verb = "POST";
            prefer.append(query.ignoreDuplicates_ ? "resolution=ignore-duplicates"
                                                  : "resolution=merge-duplicates");
            break;
        case Action::Update:
            request.verb = "PATCH";
            break;
        case Action::Delete:
            request.verb = "DELETE";
            break;
    }
    if (writes)
        prefer.append(wantsRows ? "return=representation" : "return=minimal");
    if (!prefer.isEmpty())
        request.headers.emplaceBack(QByteArray("Prefer"), prefer.join(','));
    if (query.action_ == Action::Insert || query.action_ == Action::Upsert ||
        query.action_ == Action::Update) {
        request.headers.emplaceBack(QByteArray("Content-Type"), "application/json");
        // A list of rows is sent as a JSON array, and anything else as an object; a value that is
        // neither becomes an empty object.
        request.body = query.body_.isArray()
                           ? QJsonDocument(query.body_.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(query.body_.toObject()).toJson(QJsonDocument::Compact);
    }

    const HttpResult result = co_await client->send(request, token);
    // send gives back a result for error statuses too, so anything outside 200 to 299 is turned
    // into an exception here, with the body kept for the error.
    if (!result.isSuccess())
        throw BackendError::request(result.status, result.body);
    // A write without chosen columns drops whatever body came. Where rows were wanted a blank body
    // is an error, which differs from no matches: that arrives as [] and passes.
    if (!wantsRows || result.body.trimmed().isEmpty()) {
        if (wantsRows)
            throw BackendError::decoding(QStringLiteral("the answer is empty"));
        co_return QByteArray();
    }
    co_return result.body;
}

QCoro::Task<QJsonValue> TableQuery::readAnswer(QByteArray text, bool single) {
    // The size must be read before the text is moved into the lambda below, as it decides where
    // the parsing runs.
    const qsizetype size = text.size();
    // A large answer (a whole analysis document) takes the GUI thread more than a frame to parse:
    // it is parsed on the worker pool.
    const auto parse = [body = std::move(text)](const CancellationToken&) {
        QJsonParseError parseError{};
        QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw BackendError::decoding(parseError.errorString());
        return document;
    };
    constexpr qsizetype parseOnWorkerFrom = 512 * 1024;
    // Texts under 524288 bytes are parsed right here, avoiding the hop to another thread; from
    // that size on the same lambda runs on the pool.
    const QJsonDocument document =
        size < parseOnWorkerFrom ? parse({}) : co_await onWorker({}, parse);
    // The shape has to match what the Accept header asked for: one object after single(),
    // otherwise an array, which may be empty.
    if (single) {
        if (!document.isObject())
            throw BackendError::decoding(QStringLiteral("expected one row"));
        co_return document.object();
    }
    if (!document.isArray())
        throw BackendError::decoding(QStringLiteral("expected a list of rows"));
    co_return document.array();
}

}  // namespace tessarine
