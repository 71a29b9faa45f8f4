/*
 * Answers PostgREST-style requests from SQLite tables that hold one JSON document per row.
 * `handle` parses the query into select items, filters and order keys, loads the table, keeps the
 * rows the caller may see and does the rest in memory. The parsing helpers report a bad request by
 * throwing RestFailure, which `handle` catches, so they have to run inside it. A write is checked
 * for all its rows before the first one is stored. The direct accessors `rows`, `insertRow` and
 * `updateRow` skip the ownership and column rules that `handle` applies.
 */
#include "RestStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace tessarine::localbackend {

namespace {

// Builds the four-key error body that PostgREST clients expect; `details` and `hint` are present
// as null when there is nothing to say.
Response restError(int status, const QString& code, const QString& message,
                   const QJsonValue& details = QJsonValue::Null,
                   const QJsonValue& hint = QJsonValue::Null) {
    return Response::json(status, QJsonObject{{QStringLiteral("code"), code},
                                              {QStringLiteral("message"), message},
                                              {QStringLiteral("details"), details},
                                              {QStringLiteral("hint"), hint}});
}

// A failure while reading the request, turned into the backend's error body.
struct RestFailure {
    Response response;
};

// Leaves the parser or check at once, from whatever depth, so helpers can return plain values and
// need no error path of their own.
[[noreturn]] void fail(int status, const QString& code, const QString& message,
                       const QJsonValue& details = QJsonValue::Null) {
    throw RestFailure{restError(status, code, message, details)};
}

// Up to 63 characters, the length Postgres allows for a name: one leading letter or underscore and
// 62 more.
bool isIdentifier(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

// Hands the name back so that a check can be written inside the expression that uses it.
QString checkedIdentifier(const QString& name) {
    if (!isIdentifier(name)) {
        fail(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse\" (") + name + u')',
             QStringLiteral("unexpected characters in a column name"));
    }
    return name;
}

// --- the select list ---------------------------------------------------------------------

struct SelectItem {
    // parseSelect fills this in when the request gives no alias: with the column or table name, or
    // with the last key of a JSON path.
    QString alias;  // the key in the answer
    QString name;   // column or related table
    bool star = false;
    bool embedded = false;
    // The select list inside the parentheses of an embedded table, applied to each of its child
    // rows.
    QList<SelectItem> children;
    // A JSON path into the column ("meeting_analysis->voice", "meeting_analysis->>ran_at"): the
    // keys (or array positions) followed, and whether the last step gives its value as text.
    QStringList path;
    bool pathAsText = false;
};

// Nine digits at most, so that the later toInt cannot overflow: 999999999 still fits 32 bits.
bool isArrayIndex(QStringView key) {
    return !key.isEmpty() && key.size() <= 9 &&
           std::all_of(key.begin(), key.end(), [](QChar c) { return c.isDigit(); });
}

// "->key" and "->>key" steps after a column name, as PostgREST reads them: "->>" only last.
void parseJsonPath(QStringView steps, SelectItem& item) {
    while (!steps.isEmpty()) {
        if (!steps.startsWith(u"->"))
            fail(400, QStringLiteral("PGRST100"),
                 QStringLiteral("\"failed to parse select parameter\""));
        steps = steps.mid(2);
        const bool asText = steps.startsWith(u'>');
        if (asText)
            steps = steps.mid(1);
        const qsizetype next = steps.indexOf(u"->");
        const QStringView key = next < 0 ? steps : steps.left(next);
        steps = next < 0 ? QStringView() : steps.mid(next);
        // Keys obey the same rule as column names, apart from plain digits, which can select an
        // array element.
        if (!isArrayIndex(key))
            checkedIdentifier(key.toString());
        if (asText && !steps.isEmpty())
            fail(400, QStringLiteral("PGRST100"),
                 QStringLiteral("\"failed to parse select parameter\""));
        item.path.append(key.toString());
        item.pathAsText = asText;
    }
}

// The value at `item`'s path inside `column`: null where the path leads nowhere; after "->>" a
// text (strings as they are, other values as their JSON text).
QJsonValue followJsonPath(QJsonValue value, const SelectItem& item) {
    for (const QString& key : item.path) {
        // Digits are also looked up as an ordinary key when the value is an object. A missing key
        // or a position past the end comes back undefined and ends the walk with null.
        if (value.isObject())
            value = value.toObject().value(key);
        else if (value.isArray() && isArrayIndex(key))
            value = value.toArray().at(key.toInt());
        else
            value = QJsonValue::Undefined;
        if (value.isUndefined() || value.isNull())
            return QJsonValue::Null;
    }
    if (!item.pathAsText || value.isString())
        return value;
    // QJsonDocument holds an object or an array but no bare value, so the value is wrapped in an
    // array and the brackets are cut off again: 3 is written as "[3]" and becomes "3".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Declared ahead with the default depth; the definition below calls itself for embedded tables.
QList<SelectItem> parseSelect(QStringView text, int depth = 0);

// Splits at commas outside parentheses, so "id,messages(id,body)" gives two parts. Unbalanced
// parentheses are refused here, which lets parseSelect look for the first opening one without
// counting. An empty text gives one empty part.
QList<QStringView> splitTopLevel(QStringView text) {
    QList<QStringView> parts;
    int level = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'(')
            ++level;
        if (text[i] == u')')
            --level;
        if (level < 0)
            fail(400, QStringLiteral("PGRST100"),
                 QStringLiteral("\"failed to parse select parameter\""));
        if (text[i] == u',' && level == 0) {
            parts.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    if (level != 0)
        fail(400, QStringLiteral("PGRST100"),
             QStringLiteral("\"failed to parse select parameter\""));
    parts.append(text.mid(start));
    return parts;
}

// Takes each part apart from the outside in: alias, cast, relation hint, JSON path, then the name
// that is left. Casts and hints are accepted but have no effect on the answer.
QList<SelectItem> parseSelect(QStringView text, int depth) {
    // The outer list has depth 0, so embedded tables can nest four deep. The limit also bounds the
    // recursion on a text that the caller chooses.
    if (depth > 4)
        fail(400, QStringLiteral("PGRST100"), QStringLiteral("\"select nested too deep\""));
    QList<SelectItem> items;
    for (QStringView part : splitTopLevel(text)) {
        part = part.trimmed();
        if (part.isEmpty())
            continue;
        SelectItem item;
        QStringView body = part;
        const qsizetype paren = body.indexOf(u'(');
        QStringView head = paren < 0 ? body : body.left(paren);
        // A single colon ends an alias, while a double one starts a cast. "total:amount::text" has
        // the alias "total" and then loses "::text"; "amount::text" has no alias.
        if (const qsizetype colon = head.indexOf(u':'); colon >= 0 && head.mid(colon, 2) != u"::") {
            item.alias = head.left(colon).toString();
            head = head.mid(colon + 1);
            checkedIdentifier(item.alias);
        }
        if (const qsizetype cast = head.indexOf(u"::"); cast >= 0)
            head = head.left(cast);
        if (const qsizetype bang = head.indexOf(u'!'); bang >= 0)
            head = head.left(bang);
        // The path is cut off before the name is checked, because an arrow is not allowed in an
        // identifier. An embedded table has no path, so an arrow before its parenthesis fails that
        // check.
        if (const qsizetype arrow = head.indexOf(u"->"); arrow >= 0 && paren < 0) {
            parseJsonPath(head.mid(arrow), item);
            head = head.left(arrow);
        }
        if (paren >= 0) {
            // The closing parenthesis has to end the part. Something like "a(b)c(d)" passes this
            // test, but its inner text "b)c(d" is then refused as unbalanced.
            if (!body.endsWith(u')'))
                fail(400, QStringLiteral("PGRST100"),
                     QStringLiteral("\"failed to parse select parameter\""));
            item.embedded = true;
            item.children = parseSelect(body.mid(paren + 1, body.size() - paren - 2), depth + 1);
        }
        if (head == u"*" && !item.embedded) {
            item.star = true;
        } else {
            item.name = checkedIdentifier(head.toString());
        }
        if (item.alias.isEmpty())
            item.alias = item.path.isEmpty() ? item.name : item.path.last();
        items.append(item);
    }
    // An empty select list means all columns, and so do empty parentheses after an embedded table.
    // The initialiser is positional and has to follow the fields of SelectItem.
    if (items.isEmpty())
        items.append(SelectItem{{}, {}, true, false, {}, {}, false});
    return items;
}

// --- values and filters --------------------------------------------------------------------

std::optional<QDateTime> asDate(const QString& text) {
    if (text.size() < 10 || text[4] != u'-')
        return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The column defaults of the real tables that the application leaves to the backend: a new
// practice call is a "live" session whose analysis is pending, and a new job's brief is at
// version 1.
void applyColumnDefaults(const QString& table, QJsonObject& doc) {
    // Fills a key only when it is absent. An explicit null from the caller stays null, as in an
    // SQL insert.
    auto fill = [&](const char* key, const QJsonValue& value) {
        if (!doc.contains(QLatin1String(key)))
            doc.insert(QLatin1String(key), value);
    };
    if (table == u"roleplay_sessions") {
        fill("session_kind", QStringLiteral("live"));
        fill("analysis_status", QStringLiteral("pending"));
    } else if (table == u"jobs") {
        fill("version", 1);
    } else if (table == u"feedback_360_cycles") {
        fill("status", QStringLiteral("draft"));
    } else if (table == u"feedback_360_participants") {
        fill("status", QStringLiteral("not_sent"));
        fill("reminder_count", 0);
    }
}

// The length test admits only the form with dashes and without braces. An all-zero UUID counts as
// null in Qt, so it is treated as ordinary text.
bool isUuid(const QString& text) {
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

// How a stored value compares with a filter literal, as the column's type would: nullopt when
// they cannot be compared (a null, or a literal of another type).
std::optional<int> compareLiteral(const QJsonValue& value, const QString& literal) {
    auto sign = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    if (value.isDouble()) {
        bool ok = false;
        const double number = literal.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return sign(value.toDouble(), number);
    }
    if (value.isBool()) {
        // Postgres takes the short forms too. False sorts before true.
        const QString l = literal.toLower();
        if (l != u"true" && l != u"false" && l != u"t" && l != u"f")
            return std::nullopt;
        return sign(int(value.toBool()), int(l.startsWith(u't')));
    }
    if (value.isString()) {
        const QString text = value.toString();
        // UUIDs are equal whatever the case of their letters, so a key sent in capitals still
        // finds its row.
        if (isUuid(text) && isUuid(literal))
            return text.compare(literal, Qt::CaseInsensitive) == 0
                       ? 0
                       : sign(text.toLower(), literal.toLower());
        // Both sides have to be dates. They are compared as instants, so 12:00Z equals 13:00+01:00
        // on the same day although the texts differ.
        if (auto a = asDate(text)) {
            if (auto b = asDate(literal))
                return sign(a->toMSecsSinceEpoch(), b->toMSecsSinceEpoch());
        }
        return sign(text, literal);
    }
    if (value.isObject() || value.isArray()) {
        const QJsonDocument a =
            value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
        // Documents are compared by content, so spacing and key order in the literal do not
        // matter. They have no order here, just equal or not.
        const QJsonDocument b = QJsonDocument::fromJson(literal.toUtf8());
        return a == b ? 0 : 1;
    }
    return std::nullopt;
}

QString valueText(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    // 17 digits are enough to tell any two doubles apart, and they keep a large whole number such
    // as 1234567890123 out of exponent form.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Nulls, objects and arrays have no text form here and give an empty string.
    return {};
}

// Reads the operand of an "in" filter. Quotes protect commas: ("a,b",c) gives the two items a,b
// and c. An empty pair of parentheses gives no items, so the filter matches nothing.
QStringList parseList(const QString& operand) {
    if (!operand.startsWith(u'(') || !operand.endsWith(u')')) {
        fail(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse filter (in)\""));
    }
    QStringList items;
    const QString inner = operand.mid(1, operand.size() - 2);
    QString current;
    // `quoted` says whether the reader is inside quotes now, `wasQuoted` whether the current item
    // had any. Items with quotes keep their outer blanks; others are trimmed.
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (quoted) {
            // A backslash takes the next character literally, so a quote can stand inside a quoted
            // item.
            if (c == u'\\' && i + 1 < inner.size())
                current.append(inner[++i]);
            else if (c == u'"')
                quoted = false;
            else
                current.append(c);
        } else if (c == u'"') {
            quoted = wasQuoted = true;
        } else if (c == u',') {
            items.append(wasQuoted ? current : current.trimmed());
            current.clear();
            wasQuoted = false;
        } else {
            current.append(c);
        }
    }
    // The last item has no comma after it, so it is added here.
    if (!inner.isEmpty() || wasQuoted)
        items.append(wasQuoted ? current : current.trimmed());
    return items;
}

// One condition on a column. The operand stays text until a row is tested, because its meaning
// depends on the type of the value found there.
struct Filter {
    QString column;
    QString op;
    QString operand;
    bool negate = false;

    bool matches(const QJsonObject& row) const {
        const QJsonValue value = row.value(column);
        // A column missing from the document counts as null, since the documents need not carry
        // every column.
        const bool isNull = value.isNull() || value.isUndefined();
        bool result = false;
        // Handled before the null test below, because "is" is the operator that gives a definite
        // answer for null; "not.is.null" therefore works through the negation at the end.
        if (op == u"is") {
            const QString o = operand.toLower();
            if (o == u"null" || o == u"unknown")
                result = isNull;
            else if (o == u"true")
                result = value.isBool() && value.toBool();
            else if (o == u"false")
                result = value.isBool() && !value.toBool();
            else
                fail(400, QStringLiteral("PGRST100"),
                     QStringLiteral("\"failed to parse filter (is.") + operand +
                         QStringLiteral(")\""));
        } else if (isNull) {
            return false;  // SQL: a comparison with null is neither true nor false
        } else if (op == u"in") {
            for (const QString& item : parseList(operand)) {
                // The result is an optional, and an empty one is unequal to 0, so an item of
                // another type simply does not match.
                if (compareLiteral(value, item) == 0)
                    result = true;
            }
        } else if (op == u"like" || op == u"ilike") {
            QString pattern;
            for (QChar c : operand) {
                // PostgREST allows * for % so that the wildcard needs no escaping in a URL.
                // Everything but the wildcards is escaped: "v1.%" becomes "v1\..*", where the dot
                // matches only a dot.
                if (c == u'%' || c == u'*')
                    pattern += QStringLiteral(".*");
                else if (c == u'_')
                    pattern += u'.';
                else
                    pattern += QRegularExpression::escape(QString(c));
            }
            // Anchored at both ends, because LIKE has to cover the whole text and not a part of
            // it.
            QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                          op == u"ilike" ? QRegularExpression::CaseInsensitiveOption
                                                         : QRegularExpression::NoPatternOption);
            result = expression.match(valueText(value)).hasMatch();
        } else {
            // A literal that cannot be compared gives false even under "not", as a null does; the
            // return skips the negation below.
            const auto order = compareLiteral(value, operand);
            if (!order)
                return false;
            if (op == u"eq")
                result = *order == 0;
            else if (op == u"neq")
                result = *order != 0;
            else if (op == u"gt")
                result = *order > 0;
            else if (op == u"gte")
                result = *order >= 0;
            else if (op == u"lt")
                result = *order < 0;
            else if (op == u"lte")
                result = *order <= 0;
        }
        return negate ? !result : result;
    }
};

// Splits at the first dot after an optional "not.", so the operand may hold dots itself.
// "not.eq.1.5" gives a negated "eq" with the operand "1.5".
Filter parseFilter(const QString& column, const QString& expression) {
    static const QStringList operators{QStringLiteral("eq"),   QStringLiteral("neq"),
                                       QStringLiteral("gt"),   QStringLiteral("gte"),
                                       QStringLiteral("lt"),   QStringLiteral("lte"),
                                       QStringLiteral("like"), QStringLiteral("ilike"),
                                       QStringLiteral("is"),   QStringLiteral("in")};
    Filter filter;
    filter.column = checkedIdentifier(column);
    QString rest = expression;
    if (rest.startsWith(u"not.")) {
        filter.negate = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(u'.');
    filter.op = dot < 0 ? rest : rest.left(dot);
    if (dot < 0 || !operators.contains(filter.op)) {
        fail(400, QStringLiteral("PGRST100"),
             QStringLiteral("\"failed to parse filter (") + expression + QStringLiteral(")\""),
             QStringLiteral("unknown operator"));
    }
    filter.operand = rest.mid(dot + 1);
    return filter;
}

struct OrderKey {
    QString column;
    bool ascending = true;
    bool nullsFirst = false;
};

QList<OrderKey> parseOrder(const QString& text) {
    QList<OrderKey> keys;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList bits = part.split(u'.');
        OrderKey key;
        key.column = checkedIdentifier(bits.value(0));
        key.ascending = true;
        // Kept optional so that an explicit choice survives whichever side of "desc" it is written
        // on; the default can be settled only once the direction is known.
        std::optional<bool> nullsFirst;
        for (qsizetype i = 1; i < bits.size(); ++i) {
            if (bits[i] == u"asc")
                key.ascending = true;
            else if (bits[i] == u"desc")
                key.ascending = false;
            else if (bits[i] == u"nullsfirst")
                nullsFirst = true;
            else if (bits[i] == u"nullslast")
                nullsFirst = false;
            else
                fail(400, QStringLiteral("PGRST100"),
                     QStringLiteral("\"failed to parse order (") + part + QStringLiteral(")\""));
        }
        // Postgres: nulls sort as larger than every value unless told otherwise.
        key.nullsFirst = nullsFirst.value_or(!key.ascending);
        keys.append(key);
    }
    // The keys stay in the order they were written: a later one decides only where the earlier
    // ones tie.
    return keys;
}

// Orders two values that are not null; the sort in `handle` deals with nulls before it calls this.
// Values of different types are compared as text, and two objects or arrays come out equal, so the
// sort leaves them in table order.
int compareValues(const QJsonValue& a, const QJsonValue& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a.isDouble() && b.isDouble())
        return sign(a.toDouble(), b.toDouble());
    if (a.isBool() && b.isBool())
        return sign(int(a.toBool()), int(b.toBool()));
    const QString x = valueText(a), y = valueText(b);
    if (auto dx = asDate(x)) {
        if (auto dy = asDate(y))
            return sign(dx->toMSecsSinceEpoch(), dy->toMSecsSinceEpoch());
    }
    return sign(x, y);
}

// Equality for ids and foreign keys. Apart from UUIDs it is strict about type: the string "1" and
// the number 1 are different keys.
bool sameKeyValue(const QJsonValue& a, const QJsonValue& b) {
    if (a.isString() && b.isString() && isUuid(a.toString()) && isUuid(b.toString())) {
        return a.toString().compare(b.toString(), Qt::CaseInsensitive) == 0;
    }
    return a == b;
}

}  // namespace

// -----------------------------------------------------------------------------------------

const QStringList& RestStore::tableNames() {
    // The list is the gate for table names in SQL. A table name cannot be a bound parameter, so it
    // is put into the statement as text, and a name has to be in this list before that happens.
    static const QStringList names{QStringLiteral("meetings"),
                                   QStringLiteral("profiles"),
                                   QStringLiteral("people"),
                                   QStringLiteral("jobs"),
                                   QStringLiteral("goals"),
                                   QStringLiteral("docs"),
                                   QStringLiteral("coaching_insights"),
                                   QStringLiteral("roleplay_sessions"),
                                   QStringLiteral("roleplay_scenarios"),
                                   QStringLiteral("conversations"),
                                   QStringLiteral("messages"),
                                   QStringLiteral("playbooks"),
                                   QStringLiteral("feedback_360_cycles"),
                                   QStringLiteral("feedback_360_participants"),
                                   QStringLiteral("user_google_tokens")};
    return names;
}

RestStore::RestStore(QSqlDatabase database) : db_(std::move(database)) {
    for (const QString& table : tableNames()) {
        // The name comes from the fixed list above, never from a request.
        QSqlQuery q(db_);
        // `rowid` gives the order of insertion and identifies a row for updates. AUTOINCREMENT
        // keeps the number of a deleted row from being used again.
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (rowid INTEGER PRIMARY KEY "
                              "AUTOINCREMENT, doc TEXT NOT NULL)")
                   .arg(table));
    }
    // A relation allows a child table to be embedded in a select, and a cascade deletes the
    // children with their parent. They are registered separately, so a pair that needs both
    // appears twice.
    addRelation(QStringLiteral("feedback_360_cycles"), QStringLiteral("feedback_360_participants"),
                QStringLiteral("feedback_360_id"));
    addRelation(QStringLiteral("conversations"), QStringLiteral("messages"),
                QStringLiteral("conversation_id"));
    addCascade(QStringLiteral("conversations"), QStringLiteral("messages"),
               QStringLiteral("conversation_id"));
    addCascade(QStringLiteral("feedback_360_cycles"), QStringLiteral("feedback_360_participants"),
               QStringLiteral("feedback_360_id"));
    // Access to a participant row is decided by who owns its cycle, not by a user column on the
    // row itself.
    addOwnerThrough(QStringLiteral("feedback_360_participants"),
                    QStringLiteral("feedback_360_cycles"), QStringLiteral("feedback_360_id"));
}

void RestStore::addOwnerThrough(const QString& child, const QString& parent,
                                const QString& foreignKey) {
    // One parent per child table: a second call for the same child replaces the first.
    ownedThrough_.insert(child, {parent, foreignKey});
}

void RestStore::addCascade(const QString& parent, const QString& child, const QString& foreignKey) {
    cascades_[parent].append({child, foreignKey});
}

// Turns on column checks for the table. Without a call, or with an empty list, `handle` accepts
// any well-formed column name.
void RestStore::setColumns(const QString& table, const QStringList& columns) {
    columns_[table] = QSet<QString>(columns.begin(), columns.end());
}

void RestStore::addRelation(const QString& parent, const QString& child,
                            const QString& foreignKey) {
    relations_[parent].append({child, foreignKey});
}

// The columns that identify a row when a request names no on_conflict. Google tokens are keyed by
// user, so each user has one row and an upsert replaces it.
QStringList RestStore::keyColumns(const QString& table) const {
    if (table == u"user_google_tokens")
        return {QStringLiteral("user_id")};
    return {QStringLiteral("id")};
}

// A profile's own id is the user's id; other tables keep the owner in user_id.
QString RestStore::ownerColumn(const QString& table) const {
    return table == u"profiles" ? QStringLiteral("id") : QStringLiteral("user_id");
}

// Reads the whole table in insertion order, which is also the order of an answer without an order
// parameter. An unknown table gives no rows, and a document that cannot be parsed becomes an empty
// object.
QList<RestStore::Row> RestStore::load(const QString& table) const {
    QList<Row> rows;
    if (!tableNames().contains(table))
        return rows;
    QSqlQuery q(db_);
    q.exec(QStringLiteral("SELECT rowid, doc FROM \"%1\" ORDER BY rowid").arg(table));
    while (q.next()) {
        rows.append({q.value(0).toLongLong(),
                     QJsonDocument::fromJson(q.value(1).toString().toUtf8()).object()});
    }
    return rows;
}

// Updates the row when a rowid is given and inserts a new one otherwise. The whole document is
// written, so the caller has to pass the merged result and not just the changes. The table name
// must have been checked against tableNames().
bool RestStore::store(const QString& table, const QJsonObject& doc, std::optional<qint64> rowid) {
    QSqlQuery q(db_);
    const QString text = QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    if (rowid) {
        q.prepare(QStringLiteral("UPDATE \"%1\" SET doc = ? WHERE rowid = ?").arg(table));
        q.addBindValue(text);
        q.addBindValue(*rowid);
    } else {
        q.prepare(QStringLiteral("INSERT INTO \"%1\" (doc) VALUES (?)").arg(table));
        q.addBindValue(text);
    }
    return q.exec();
}

bool RestStore::erase(const QString& table, qint64 rowid) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM \"%1\" WHERE rowid = ?").arg(table));
    q.addBindValue(rowid);
    return q.exec();
}

QJsonArray RestStore::rows(const QString& table) const {
    QJsonArray out;
    for (const Row& row : load(table))
        out.append(row.doc);
    return out;
}

// Stores the row exactly as given: no id, owner, timestamps or column defaults are added. An
// unknown table is ignored without a sign.
void RestStore::insertRow(const QString& table, const QJsonObject& row) {
    if (tableNames().contains(table))
        store(table, row, std::nullopt);
}

// Changes the first row with this id and returns it as stored. The result is nullopt for an
// unknown table, a missing row or a failed write. Keys absent from the patch keep their values.
std::optional<QJsonObject> RestStore::updateRow(const QString& table, const QString& id,
                                                const QJsonObject& patch) {
    if (!tableNames().contains(table))
        return std::nullopt;
    for (Row& row : load(table)) {
        if (!sameKeyValue(row.doc.value(u"id"), id))
            continue;
        for (auto it = patch.begin(); it != patch.end(); ++it)
            row.doc.insert(it.key(), it.value());
        // Set after the patch, so a time in the patch itself is overwritten.
        row.doc.insert(QStringLiteral("updated_at"), nowText());
        if (!store(table, row.doc, row.rowid))
            return std::nullopt;
        return row.doc;
    }
    return std::nullopt;
}

Response RestStore::handle(const Request& request, const QString& table, const Identity& identity) {
    try {
        if (!tableNames().contains(table)) {
            fail(404, QStringLiteral("PGRST205"),
                 QStringLiteral("Could not find the table 'public.") + table +
                     QStringLiteral("' in the schema cache"));
        }
        // A bad token is refused outright, while a caller without a user goes on: reads then find
        // no visible rows, and writes are refused further down.
        if (identity.caller == Identity::Caller::Invalid) {
            fail(401, QStringLiteral("PGRST301"), identity.error);
        }
        const QString uid = identity.user ? identity.user->id : QString();
        const QString owner = ownerColumn(table);
        const auto through = ownedThrough_.constFind(table);
        const bool ownedByParent = through != ownedThrough_.constEnd();
        // The parent rows the caller owns, for a table whose rows are owned through them.
        QList<QJsonValue> ownedParentIds;
        // Collected once per request, so that testing a row needs no further query. For
        // participants these are the ids of the caller's own cycles.
        if (ownedByParent && !uid.isEmpty()) {
            for (const Row& parent : load(through->parent)) {
                if (sameKeyValue(parent.doc.value(ownerColumn(through->parent)), uid))
                    ownedParentIds.append(parent.doc.value(u"id"));
            }
        }
        // The row-level security rule, used both to hide rows from reads and, through checkOwner,
        // to refuse writes.
        auto visible = [&](const QJsonObject& doc) {
            if (uid.isEmpty())
                return false;
            if (!ownedByParent)
                return sameKeyValue(doc.value(owner), uid);
            const QJsonValue key = doc.value(through->foreignKey);
            return std::any_of(ownedParentIds.begin(), ownedParentIds.end(),
                               [&](const QJsonValue& id) { return sameKeyValue(key, id); });
        };
        const QSet<QString> known = columns_.value(table);
        // Gives the error of a missing column in Postgres. The table's column set is empty when
        // none was registered, and then every name passes.
        auto checkColumn = [&](const QString& column) {
            if (!known.isEmpty() && !known.contains(column)) {
                fail(400, QStringLiteral("42703"),
                     QStringLiteral("column ") + table + u'.' + column +
                         QStringLiteral(" does not exist"));
            }
        };

        std::optional<QString> selectText;
        QList<Filter> filters;
        QList<OrderKey> order;
        std::optional<qsizetype> limit, offset;
        // The default conflict target; an on_conflict parameter replaces it altogether and does
        // not add to it.
        QStringList conflictColumns = keyColumns(table);
        for (const auto& [key, value] : request.query) {
            if (key == u"select") {
                selectText = value;
            } else if (key == u"order") {
                order = parseOrder(value);
            } else if (key == u"limit" || key == u"offset") {
                bool ok = false;
                // A negative number is refused like text that is no number, so the paging loop can
                // use the value as an index directly.
                const qsizetype n = value.toLongLong(&ok);
                if (!ok || n < 0)
                    fail(400, QStringLiteral("PGRST100"),
                         QStringLiteral("\"failed to parse ") + key + u'"');
                (key == u"limit" ? limit : offset) = n;
            } else if (key == u"on_conflict") {
                conflictColumns.clear();
                for (const QString& c : value.split(u',', Qt::SkipEmptyParts)) {
                    conflictColumns.append(checkedIdentifier(c.trimmed()));
                }
            } else if (key == u"columns") {
                // Accepted and ignored: the columns are taken from the body. Without this branch
                // the parameter would be read as a filter on a column of that name.
                continue;
            } else {
                // Any other key is a column name with a condition. A row has to meet all the
                // conditions.
                filters.append(parseFilter(key, value));
            }
        }
        const QList<SelectItem> select = parseSelect(selectText.value_or(QStringLiteral("*")));
        // Checked before anything is read or written, so a bad select list cannot leave a write
        // behind. An embedded name has to be a registered child of this table.
        for (const SelectItem& item : select) {
            if (!item.star && !item.embedded)
                checkColumn(item.name);
            if (item.embedded) {
                const auto relations = relations_.value(table);
                if (std::none_of(relations.begin(), relations.end(),
                                 [&](const Relation& r) { return r.child == item.name; })) {
                    fail(400, QStringLiteral("PGRST200"),
                         QStringLiteral("Could not find a relationship between '") + table +
                             QStringLiteral("' and '") + item.name +
                             QStringLiteral("' in the schema cache"));
                }
            }
        }
        for (const Filter& f : filters)
            checkColumn(f.column);
        for (const OrderKey& k : order)
            checkColumn(k.column);

        // Without return=representation a write answers with a bare status. The object media type
        // asks for one object in place of an array.
        const QByteArray prefer = request.header("Prefer").value_or(QByteArray());
        const bool representation = prefer.contains("return=representation");
        const bool single = request.header("Accept")
                                .value_or(QByteArray())
                                .contains("application/vnd.pgrst.object+json");

        // Projection of one row, with its embedded children.
        std::function<QJsonObject(const QString&, const QJsonObject&, const QList<SelectItem>&)>
            project =
                [&](const QString& from, const QJsonObject& doc, const QList<SelectItem>& items) {
                    QJsonObject out;
                    for (const SelectItem& item : items) {
                        if (item.star) {
                            // Copies what the document holds; a later item with the same key
                            // overwrites the copy.
                            for (auto it = doc.begin(); it != doc.end(); ++it)
                                out.insert(it.key(), it.value());
                        } else if (item.embedded) {
                            QString foreignKey;
                            for (const Relation& r : relations_.value(from)) {
                                if (r.child == item.name)
                                    foreignKey = r.foreignKey;
                            }
                            QJsonArray children;
                            for (const Row& child : load(item.name)) {
                                const QString childOwner = ownerColumn(item.name);
                                // A child with its own user column has to belong to the caller.
                                // One without it is shown on the strength of its parent, which has
                                // already passed the visibility test.
                                if (child.doc.contains(childOwner) &&
                                    !sameKeyValue(child.doc.value(childOwner), uid)) {
                                    continue;
                                }
                                // Recurses with the child's table name, so relations further down
                                // are looked up from there.
                                if (sameKeyValue(child.doc.value(foreignKey), doc.value(u"id"))) {
                                    children.append(project(item.name, child.doc, item.children));
                                }
                            }
                            out.insert(item.alias, children);
                        } else if (!item.path.isEmpty()) {
                            out.insert(item.alias, followJsonPath(doc.value(item.name), item));
                        } else {
                            // Documents may lack a column that a real table would report as null,
                            // so the key is still put into the answer.
                            out.insert(item.alias, doc.value(item.name).isUndefined()
                                                       ? QJsonValue(QJsonValue::Null)
                                                       : doc.value(item.name));
                        }
                    }
                    return out;
                };
        // Works in two steps. The call itself checks the row count and may throw; the function it
        // returns builds the body. Writers call it before they store and run the result
        // afterwards, so a 406 leaves the tables unchanged while embedded children are read in
        // their state after the write.
        auto answer = [&](int status, const QList<QJsonObject>& docs) {
            if (single && docs.size() != 1) {
                fail(406, QStringLiteral("PGRST116"),
                     QStringLiteral("Cannot coerce the result to a single JSON object"),
                     QStringLiteral("The result contains %1 rows").arg(docs.size()));
            }
            // `docs` and `status` are copied because they are parameters of the outer lambda and
            // are gone when the result runs. The rest is captured by reference, so the result must
            // not outlive this call of `handle`.
            return std::function<Response()>([&, status, docs] {
                if (request.method != "GET" && !representation) {
                    Response r;
                    r.status = request.method == "POST" ? 201 : 204;
                    return r;
                }
                if (single)
                    return Response::json(status, project(table, docs.first(), select));
                QJsonArray array;
                for (const QJsonObject& doc : docs)
                    array.append(project(table, doc, select));
                return Response::json(status, array);
            });
        };

        QList<Row> all = load(table);
        // Ownership is tested before the filters, so rows of other users never reach them. The
        // result holds copies, which PATCH can change without touching `all`.
        auto matching = [&] {
            QList<Row> rows;
            for (const Row& row : all) {
                if (!visible(row.doc))
                    continue;
                if (std::all_of(filters.begin(), filters.end(),
                                [&](const Filter& f) { return f.matches(row.doc); })) {
                    rows.append(row);
                }
            }
            return rows;
        };

        if (request.method == "GET" || request.method == "HEAD") {
            QList<Row> rows = matching();
            // Stable, so rows that tie on all keys, or a request without any, stay in insertion
            // order.
            std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
                for (const OrderKey& key : order) {
                    const QJsonValue x = a.doc.value(key.column), y = b.doc.value(key.column);
                    const bool xn = x.isNull() || x.isUndefined(),
                               yn = y.isNull() || y.isUndefined();
                    // The position of nulls does not depend on the direction of the key. Two nulls
                    // tie, and the next key decides.
                    if (xn != yn)
                        return key.nullsFirst ? xn : yn;
                    if (xn)
                        continue;
                    const int c = compareValues(x, y);
                    if (c != 0)
                        return key.ascending ? c < 0 : c > 0;
                }
                return false;
            });
            QList<QJsonObject> docs;
            // With five rows, an offset of 2 and a limit of 2 this returns the rows at index 2 and
            // 3. An offset past the end or a limit of 0 gives an empty list.
            for (qsizetype i = offset.value_or(0); i < rows.size(); ++i) {
                if (limit && docs.size() >= *limit)
                    break;
                docs.append(rows[i].doc);
            }
            return answer(200, docs)();
        }

        // Everything below changes data and needs a user; reads have already returned.
        if (uid.isEmpty()) {
            fail(401, QStringLiteral("42501"),
                 QStringLiteral("permission denied for table ") + table);
        }
        // Applied to the row as it would be stored, which stops a caller from creating a row for
        // someone else or giving one away.
        auto checkOwner = [&](const QJsonObject& doc) {
            if (!visible(doc)) {
                fail(403, QStringLiteral("42501"),
                     QStringLiteral("new row violates row-level security policy for table \"") +
                         table + u'"');
            }
        };

        if (request.method == "POST") {
            // One object or an array of them. An empty array is valid and writes nothing.
            const QJsonDocument document = QJsonDocument::fromJson(request.body);
            QList<QJsonObject> incoming;
            if (document.isObject()) {
                incoming.append(document.object());
            } else if (document.isArray()) {
                for (const QJsonValue& v : document.array()) {
                    if (!v.isObject())
                        fail(400, QStringLiteral("PGRST102"),
                             QStringLiteral("All object keys must match"));
                    incoming.append(v.toObject());
                }
            } else {
                fail(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            }
            const bool upsert = prefer.contains("resolution=merge-duplicates") ||
                                prefer.contains("resolution=ignore-duplicates");
            const bool ignore = prefer.contains("resolution=ignore-duplicates");
            // Collects the rows to store, with the rowid to update or none for an insert. Nothing
            // is stored while the loop runs, so an error in the third row leaves the first two
            // unwritten as well.
            QList<std::pair<QJsonObject, std::optional<qint64>>> writes;
            QList<QJsonObject> written;
            for (QJsonObject doc : incoming) {
                for (auto it = doc.begin(); it != doc.end(); ++it) {
                    checkedIdentifier(it.key());
                    if (!known.isEmpty() && !known.contains(it.key())) {
                        fail(400, QStringLiteral("PGRST204"),
                             QStringLiteral("Could not find the '") + it.key() +
                                 QStringLiteral("' column of '") + table +
                                 QStringLiteral("' in the schema cache"));
                    }
                }
                // Noted before the default is filled in; a merge below has to know whether the
                // time came from the caller.
                const bool hadCreatedAt = doc.contains(u"created_at");
                // The owner is filled in before the conflict search, so an upsert of a Google
                // token without user_id still finds the caller's row. A child owned through a
                // parent gets no default and has to name a parent of the caller.
                if (!ownedByParent && !doc.contains(owner))
                    doc.insert(owner, uid);
                checkOwner(doc);
                if (keyColumns(table) == QStringList{QStringLiteral("id")} &&
                    !doc.contains(u"id")) {
                    doc.insert(QStringLiteral("id"),
                               QUuid::createUuid().toString(QUuid::WithoutBraces));
                }
                if (!doc.contains(u"created_at"))
                    doc.insert(QStringLiteral("created_at"), nowText());
                if (!doc.contains(u"updated_at"))
                    doc.insert(QStringLiteral("updated_at"), nowText());
                Row* existing = nullptr;
                // Looks through the rows of all users, because a primary key is unique across the
                // table and not per user. A column missing from the new row never conflicts, as a
                // null in SQL would not.
                for (Row& row : all) {
                    if (std::all_of(conflictColumns.begin(), conflictColumns.end(),
                                    [&](const QString& c) {
                                        return doc.contains(c) &&
                                               sameKeyValue(row.doc.value(c), doc.value(c));
                                    })) {
                        existing = &row;
                        break;
                    }
                }
                if (existing && !upsert) {
                    QStringList values;
                    for (const QString& c : conflictColumns)
                        values.append(valueText(doc.value(c)));
                    fail(409, QStringLiteral("23505"),
                         QStringLiteral("duplicate key value violates unique constraint \"") +
                             table + QStringLiteral("_pkey\""),
                         QStringLiteral("Key (") + conflictColumns.join(QStringLiteral(", ")) +
                             QStringLiteral(")=(") + values.join(QStringLiteral(", ")) +
                             QStringLiteral(") already exists."));
                }
                // The existing row stays as it is and is left out of the answer too.
                if (existing && ignore)
                    continue;
                if (existing) {
                    // The new document has passed this check, but the row it would overwrite may
                    // belong to another user. Without the second check, an upsert with a known id
                    // could take that row over.
                    checkOwner(existing->doc);
                    // Keys that the request does not mention keep their stored values. updated_at
                    // was filled in above, so the merge refreshes it.
                    QJsonObject merged = existing->doc;
                    for (auto it = doc.begin(); it != doc.end(); ++it) {
                        if (it.key() == u"created_at" && !hadCreatedAt) {
                            continue;  // a merge keeps the row's own creation time
                        }
                        merged.insert(it.key(), it.value());
                    }
                    existing->doc = merged;
                    writes.append({merged, existing->rowid});
                    written.append(merged);
                } else {
                    // Defaults are for new rows alone; in a merge they would reset values such as
                    // a status that has moved on.
                    applyColumnDefaults(table, doc);
                    // Added to the loaded rows, so that a second object with the same key in this
                    // request meets a conflict. The -1 marks a row that has no rowid yet.
                    all.append({-1, doc});
                    writes.append({doc, std::nullopt});
                    written.append(doc);
                }
            }
            // The count check comes first, then the writes, then the body; PATCH and DELETE below
            // keep the same order.
            auto respond = answer(201, written);
            for (const auto& [doc, rowid] : writes)
                store(table, doc, rowid);
            return respond();
        }

        if (request.method == "PATCH") {
            const QJsonDocument document = QJsonDocument::fromJson(request.body);
            if (!document.isObject())
                fail(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
            const QJsonObject changes = document.object();
            // All names are checked once up front, before a row is touched.
            for (auto it = changes.begin(); it != changes.end(); ++it)
                checkColumn(checkedIdentifier(it.key()));
            // Rows of other users are not matched, so a change aimed at them answers with no rows
            // and not with an error.
            QList<Row> rows = matching();
            QList<QJsonObject> written;
            for (Row& row : rows) {
                for (auto it = changes.begin(); it != changes.end(); ++it)
                    row.doc.insert(it.key(), it.value());
                // The row was the caller's before the change; this tests it afterwards, so a new
                // user_id or parent key cannot move it to another owner.
                checkOwner(row.doc);
                written.append(row.doc);
            }
            auto respond = answer(200, written);
            for (const Row& row : rows)
                store(table, row.doc, row.rowid);
            return respond();
        }

        if (request.method == "DELETE") {
            const QList<Row> rows = matching();
            // The documents are kept from before the deletion, because the answer may have to show
            // what was removed.
            QList<QJsonObject> removed;
            for (const Row& row : rows)
                removed.append(row.doc);
            auto respond = answer(200, removed);
            for (const Row& row : rows) {
                erase(table, row.rowid);
                // Children go by their foreign key alone, whoever owns them, as a cascade in a
                // database would do it. The walk covers direct children.
                for (const Relation& cascade : cascades_.value(table)) {
                    for (const Row& child : load(cascade.child)) {
                        if (sameKeyValue(child.doc.value(cascade.foreignKey), row.doc.value(u"id")))
                            erase(cascade.child, child.rowid);
                    }
                }
            }
            return respond();
        }
        return restError(405, QStringLiteral("PGRST117"),
                         QStringLiteral("Unsupported HTTP method"));
    } catch (const RestFailure& failure) {
        // Only failures raised through `fail` become an answer here; other exceptions pass on to
        // the caller.
        return failure.response;
    }
}

}  // namespace tessarine::localbackend
