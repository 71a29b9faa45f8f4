/*
 * Finds, adds and removes one server's table in a TOML text, leaving the rest of the text as
 * written. toml++ decides what the text means and checks each edit, but the edits work on the text
 * itself, because writing a parsed tree back would lose comments and layout. For a removal,
 * findCuts walks the statements with Scanner and collects ranges, cutInline does so inside inline
 * tables, and applyCuts joins what remains. An edit that fails its check gives nullopt and a
 * message, so callers do not receive a half-edited text.
 */
#include "settings/CodexConfig.h"

#include <QStringList>

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessarine::CodexConfig {

namespace {

const QString kServers = QStringLiteral("mcp_servers");

// ---- reading with toml++

std::optional<toml::table> parse(const QString& text, QString* error) {
    // Named so that the bytes outlive the view handed to the parser.
    const QByteArray utf8 = text.toUtf8();
    try {
        return toml::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
    } catch (const toml::parse_error& e) {
        if (error)
            *error = QString::fromUtf8(e.description().data(), qsizetype(e.description().size())) +
                     QStringLiteral(" (line %1)").arg(e.source().begin.line);
        return std::nullopt;
    }
}

toml::table* serversOf(toml::table& root) {
    // Null when the key is absent and also when it holds something other than a table, as in
    // `mcp_servers = 3`.
    return root[kServers.toStdString()].as_table();
}

bool hasServer(toml::table& root, const QString& name) {
    toml::table* servers = serversOf(root);
    return servers && servers->contains(name.toStdString());
}

// The document as it reads once the server is gone and an emptied "mcp_servers" with it: what
// a removal must leave.
toml::table withoutServerTree(toml::table root, const QString& name) {
    if (toml::table* servers = serversOf(root)) {
        servers->erase(name.toStdString());
        // Cutting the last `[mcp_servers.x]` from the text removes the implied parent too, while
        // erasing it from the tree leaves an empty parent. Dropping that parent makes the two
        // comparable.
        if (servers->empty())
            root.erase(kServers.toStdString());
    }
    return root;
}

// ---- the text's statements

// One dotted key, its parts decoded.
using KeyPath = QStringList;

bool startsWith(const KeyPath& path, const KeyPath& prefix) {
    // Whole parts are compared, so "mcp_servers.ab" does not begin with "mcp_servers.a". Equal
    // paths match. The size test comes first because std::equal would otherwise read past the end
    // of a shorter path.
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Walks TOML text far enough to tell its statements apart: headers, key/value pairs (whose values
// may run over several lines in arrays and multi-line strings), comments and blank lines.
class Scanner {
public:
    explicit Scanner(const QString& text) : s_(text) {}

    qsizetype pos() const { return i_; }
    void seek(qsizetype i) { i_ = i; }
    bool atEnd() const { return i_ >= s_.size(); }
    QChar peek(qsizetype ahead = 0) const {
        // Past the end this gives a null character, which equals none of the characters the
        // scanner looks for, so callers can look ahead without a bounds check.
        return i_ + ahead < s_.size() ? s_.at(i_ + ahead) : QChar();
    }

    void skipBlanks() {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t'))
            ++i_;
    }
    // Blanks, comments and line ends.
    void skipSpace() {
        for (;;) {
            skipBlanks();
            if (peek() == u'#')
                skipComment();
            else if (peek() == u'\r' || peek() == u'\n')
                ++i_;
            else
                return;
        }
    }
    void skipComment() {
        while (!atEnd() && peek() != u'\n')
            ++i_;
    }
    // To just past the end of the line (its comment included).
    void skipRestOfLine() {
        // Whatever else is left on the line is passed over unchecked, which is enough because the
        // text has been through the parser before it is scanned. The last line may have no line
        // end.
        skipBlanks();
        if (peek() == u'#')
            skipComment();
        while (!atEnd() && peek() != u'\n')
            ++i_;
        if (!atEnd())
            ++i_;
    }

    // A dotted key; false when there is none here.
    bool key(KeyPath& path) {
        // Dots inside quotes do not split: `mcp_servers."a.b".command` gives three parts, the
        // second being "a.b". On failure the cursor stays where reading stopped, and callers give
        // up instead of going back.
        path.clear();
        for (;;) {
            skipBlanks();
            QString part;
            if (peek() == u'"' || peek() == u'\'') {
                if (!string(&part))
                    return false;
            } else {
                const qsizetype start = i_;
                while (!atEnd() && (peek().isLetterOrNumber() || peek() == u'_' || peek() == u'-'))
                    ++i_;
                if (i_ == start)
                    return false;
                part = s_.mid(start, i_ - start);
            }
            path.append(part);
            skipBlanks();
            if (peek() != u'.')
                return true;
            ++i_;
        }
    }

    // Any string at the cursor, decoded into `decoded` when given (escapes of basic strings as
    // far as keys need them).
    bool string(QString* decoded) {
        const QChar quote = peek();
        // An empty string `""` has two quotes but no third, so it is read as a single-line string
        // that closes at once.
        const bool multi = peek(1) == quote && peek(2) == quote;
        i_ += multi ? 3 : 1;
        QString out;
        while (!atEnd()) {
            const QChar c = peek();
            if (c == quote && (!multi || (peek(1) == quote && peek(2) == quote))) {
                i_ += multi ? 3 : 1;
                // A multi-line string may end in up to two more quotes.
                while (multi && peek() == quote)
                    out += s_.at(i_++);
                if (decoded)
                    *decoded = out;
                return true;
            }
            // A single-line string cannot run over a line end, so this one is unclosed.
            if (!multi && (c == u'\n'))
                return false;
            // Backslashes are escapes in double-quoted strings alone. In a literal such as 'C:\'
            // the backslash is plain text, and treating it as an escape would swallow the closing
            // quote.
            if (c == u'\\' && quote == u'"') {
                const QChar e = peek(1);
                i_ += 2;
                switch (e.unicode()) {
                    case 'n':
                        out += u'\n';
                        break;
                    case 't':
                        out += u'\t';
                        break;
                    case 'r':
                        out += u'\r';
                        break;
                    case 'b':
                        out += u'\b';
                        break;
                    case 'f':
                        out += u'\f';
                        break;
                    case 'u':
                    case 'U': {
                        const int digits = e == u'u' ? 4 : 8;
                        bool ok = false;
                        const uint code = s_.mid(i_, digits).toUInt(&ok, 16);
                        i_ += digits;
                        if (ok)
                            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                        break;
                    }
                    default:
                        // An escaped quote or backslash stands for itself. Stepping over both
                        // characters above keeps \" from ending the string.
                        out += e;
                }
                continue;
            }
            out += c;
            ++i_;
        }
        return false;
    }

    // Steps over one value: a string, an array or inline table (with what they hold), or a bare
    // scalar (number, date, boolean).
    bool value() {
        skipBlanks();
        const QChar c = peek();
        if (c == u'"' || c == u'\'')
            return string(nullptr);
        if (c == u'[' || c == u'{') {
            const QChar close = c == u'[' ? u']' : u'}';
            ++i_;
            for (;;) {
                // Line ends and comments may stand between the items, and skipping them here keeps
                // a bracket inside a comment from closing the array.
                skipSpace();
                if (atEnd())
                    return false;
                if (peek() == close)
                    return ++i_, true;
                // Commas are stepped over without checking their number or place; that is left to
                // the parser.
                if (peek() == u',') {
                    ++i_;
                    continue;
                }
                // Members of an inline table have a key and "=" before the value, array items do
                // not. The values themselves are read by recursion, so nesting can go to any
                // depth.
                if (close == u'}') {
                    KeyPath k;
                    if (!key(k))
                        return false;
                    skipBlanks();
                    if (peek() != u'=')
                        return false;
                    ++i_;
                }
                if (!value())
                    return false;
            }
        }
        const qsizetype start = i_;
        // A bare value ends at a blank, comma, closing bracket or comment. A date and time with a
        // space between them therefore stops at the space, and at top level skipRestOfLine takes
        // the remainder.
        while (!atEnd() && !QStringView(u" \t\r\n,]}#").contains(peek()))
            ++i_;
        // Nothing read means there was no value, as in `key =` at the end of a line.
        return i_ > start;
    }

private:
    // A reference, not a copy: the text must outlive the scanner, and positions are offsets into
    // it.
    const QString& s_;
    qsizetype i_ = 0;
};

// A range of the text to drop: `from` is the first character removed, `to` the first one kept.
struct Cut {
    qsizetype from;
    qsizetype to;
};

// The start of the line that holds `i`.
qsizetype lineStart(const QString& s, qsizetype i) {
    // The test for 0 matters because lastIndexOf takes a start of -1 as the last character and
    // would search the whole text. With no line end before `i` the result is -1 + 1 = 0.
    const qsizetype nl = i > 0 ? s.lastIndexOf(u'\n', i - 1) : -1;
    return nl + 1;
}

bool isBlank(QStringView text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
}

// The inline table whose "{" is at `open`: cuts for the members whose keys begin with `rest`,
// each with one comma beside it, and the same inside members that lead towards it.
bool cutInline(const QString& text, qsizetype open, const KeyPath& rest, std::vector<Cut>& cuts) {
    Scanner scan(text);
    // Starts just behind the brace. All positions remain offsets into the full text, so the cuts
    // can be applied together with those of findCuts.
    scan.seek(open + 1);
    std::optional<qsizetype> previousValueEnd;  // of the last member kept, for its comma
    bool previousCut = false;
    for (;;) {
        scan.skipSpace();
        if (scan.atEnd())
            return false;
        if (scan.peek() == u'}')
            return true;
        if (scan.peek() == u',') {
            scan.seek(scan.pos() + 1);
            continue;
        }
        const qsizetype memberStart = scan.pos();
        KeyPath key;
        if (!scan.key(key))
            return false;
        scan.skipBlanks();
        if (scan.peek() != u'=')
            return false;
        scan.seek(scan.pos() + 1);
        scan.skipBlanks();
        const qsizetype valueStart = scan.pos();
        if (!scan.value())
            return false;
        const qsizetype valueEnd = scan.pos();
        scan.skipBlanks();
        const bool commaFollows = scan.peek() == u',';
        if (startsWith(key, rest)) {
            // The member takes one comma with it. In `{ a = 1, b = 2 }`, removing "a" cuts "a = 1,
            // " and leaves `{ b = 2 }`; removing "b" cuts ", b = 2" from the end of the value
            // before it and leaves `{ a = 1 }`. A sole member is cut alone.
            if (commaFollows) {
                scan.seek(scan.pos() + 1);
                scan.skipBlanks();
                cuts.push_back({memberStart, scan.pos()});
            } else if (previousValueEnd && !previousCut) {
                cuts.push_back({*previousValueEnd, valueEnd});
            } else {
                cuts.push_back({memberStart, valueEnd});
            }
            previousCut = true;
            continue;
        }
        // The key is a shorter lead towards the target, so the search goes on inside its value
        // with the parts already matched taken off.
        if (startsWith(rest, key) && text.at(valueStart) == u'{' &&
            !cutInline(text, valueStart, rest.mid(key.size()), cuts))
            return false;
        previousValueEnd = valueEnd;
        previousCut = false;
    }
}

// The cuts that remove every statement defining `target` (or a table below it), with the
// blank line before a removed section.
bool findCuts(const QString& text, const KeyPath& target, std::vector<Cut>& cuts, QString* error) {
    Scanner scan(text);
    // The path of the latest header, empty before the first one. Put in front of a key it gives
    // the full path, so `x.command` under `[mcp_servers]` is recognised as part of server "x".
    KeyPath table;
    std::optional<qsizetype> sectionStart;  // of a removed section
    qsizetype sectionEnd = 0;               // the end of its last statement
    const auto closeSection = [&] {
        if (sectionStart)
            cuts.push_back({*sectionStart, sectionEnd});
        sectionStart.reset();
    };
    const auto unreadable = [&](qsizetype at) {
        // Lines count from 1: the line ends before the statement, plus one.
        if (error)
            *error = QStringLiteral("a statement the edit cannot follow (line %1)")
                         .arg(text.left(at).count(u'\n') + 1);
        return false;
    };
    for (;;) {
        scan.skipSpace();
        if (scan.atEnd())
            break;
        // Cutting from the start of the line takes the indentation along with the statement.
        const qsizetype start = lineStart(text, scan.pos());
        if (scan.peek() == u'[') {
            // An array header `[[...]]` is handled like a table header apart from its doubled
            // brackets.
            const bool array = scan.peek(1) == u'[';
            scan.seek(scan.pos() + (array ? 2 : 1));
            KeyPath path;
            if (!scan.key(path))
                return unreadable(start);
            scan.skipBlanks();
            if (scan.peek() != u']' || (array && scan.peek(1) != u']'))
                return unreadable(start);
            scan.seek(scan.pos() + (array ? 2 : 1));
            scan.skipRestOfLine();
            // Any header ends the section before it. Its cut has to be stored before `earlier` is
            // read below, so that the new section can see where the last cut ended.
            closeSection();
            table = path;
            // A subtable such as `[mcp_servers.x.env]` begins with the target too and becomes a
            // section of its own, even when other tables stand in between.
            if (startsWith(path, target)) {
                qsizetype from = start;
                // The line before the header is taken as well if it is blank, and no more than
                // that one. It must not reach into the previous cut, because applyCuts skips a cut
                // that starts before the last one ended and the section would stay.
                const qsizetype before = from > 0 ? lineStart(text, from - 1) : from;
                const qsizetype earlier = cuts.empty() ? 0 : cuts.back().to;
                if (before < from && before >= earlier &&
                    isBlank(QStringView(text).mid(before, from - before)))
                    from = before;
                sectionStart = from;
                sectionEnd = scan.pos();
            }
            continue;
        }
        KeyPath key;
        if (!scan.key(key))
            return unreadable(start);
        scan.skipBlanks();
        if (scan.peek() != u'=')
            return unreadable(start);
        scan.seek(scan.pos() + 1);
        scan.skipBlanks();
        const qsizetype valueStart = scan.pos();
        if (!scan.value())
            return unreadable(start);
        scan.skipRestOfLine();
        if (sectionStart) {
            // The end moves with each statement, not with comments or blank lines, so a comment
            // after the last statement stays in the text, where it may belong to the next table.
            sectionEnd = scan.pos();
            continue;
        }
        const KeyPath full = table + key;
        // Outside a removed section the server can still be defined by dotted keys or by `x = {
        // ... }`, and such a statement goes with its whole line. The other branch handles
        // `mcp_servers = { ... }`, where just some members are cut.
        if (startsWith(full, target)) {
            cuts.push_back({start, scan.pos()});
        } else if (startsWith(target, full) && text.at(valueStart) == u'{' &&
                   !cutInline(text, valueStart, target.mid(full.size()), cuts)) {
            return unreadable(start);
        }
    }
    // The last section has no header after it to close it.
    closeSection();
    return true;
}

QString applyCuts(const QString& text, std::vector<Cut> cuts) {
    // Sorted because the output is built in one pass from front to back.
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
    QString out;
    qsizetype at = 0;
    for (const Cut& cut : cuts) {
        // Starts inside a range already dropped; going on would move the position back and copy
        // removed text.
        if (cut.from < at)
            continue;
        out += QStringView(text).mid(at, cut.from - at);
        at = cut.to;
    }
    out += QStringView(text).mid(at);
    return out;
}

}  // namespace

std::optional<bool> definesServer(const QString& text, const QString& name, QString* error) {
    std::optional<toml::table> root = parse(text, error);
    // Nullopt means the text cannot be parsed, which callers have to tell from false, a readable
    // text without the server.
    if (!root)
        return std::nullopt;
    return hasServer(*root, name);
}

std::optional<QString> withServer(const QString& text, const QString& name, const QString& command,
                                  const QString& argument, QString* error) {
    std::optional<toml::table> root = parse(text, error);
    if (!root)
        return std::nullopt;
    // A server of that name is left as it is, even if its command or argument differ from the ones
    // given.
    if (hasServer(*root, name))
        return text;
    // A file written with CRLF line ends gets the table with the same ends.
    const QString eol =
        text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out = text;
    // An unfinished last line is closed first, otherwise the new header would be appended to it.
    // The line end added after that gives the blank line before the table.
    if (!out.isEmpty() && !out.endsWith(u'\n'))
        out += eol;
    out += eol + QStringLiteral("[mcp_servers.") + name + u']' + eol +
           QStringLiteral("command = ") + basicString(command) + eol + QStringLiteral("args = [") +
           basicString(argument) + u']' + eol;
    QString why;
    std::optional<toml::table> after = parse(out, &why);
    // The result is parsed again because not every readable file can take the table: after
    // `mcp_servers = {}` TOML forbids extending the inline table with a header. An empty `why`
    // means it parsed but the server is not found there.
    if (!after || !hasServer(*after, name)) {
        if (error)
            *error =
                QStringLiteral(
                    "its \"mcp_servers\" is written in a form that cannot take another table (%1)")
                    .arg(why.isEmpty() ? QStringLiteral("not a table") : why);
        return std::nullopt;
    }
    return out;
}

std::optional<QString> withoutServer(const QString& text, const QString& name, QString* error) {
    std::optional<toml::table> root = parse(text, error);
    if (!root)
        return std::nullopt;
    // Nothing to remove counts as success and gives the text back unchanged.
    if (!hasServer(*root, name))
        return text;
    // A byte-order mark opens no statement: the parser skips it, and so do the cuts, which
    // leave it where it was.
    const qsizetype mark = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    std::vector<Cut> cuts;
    if (!findCuts(text.mid(mark), KeyPath{kServers, name}, cuts, error))
        return std::nullopt;
    // The cuts were measured in the text without the mark, so they move by its length before being
    // applied to the full text.
    for (Cut& cut : cuts) {
        cut.from += mark;
        cut.to += mark;
    }
    const QString out = applyCuts(text, std::move(cuts));
    // The edit is checked against the parser: the server gone, and nothing else changed.
    QString why;
    std::optional<toml::table> after = parse(out, &why);
    if (!after || hasServer(*after, name) ||
        withoutServerTree(*after, name) != withoutServerTree(*root, name)) {
        if (error)
            *error =
                QStringLiteral("the server is written in a way the edit cannot take out safely%1")
                    .arg(why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')');
        return std::nullopt;
    }
    return out;
}

QString basicString(const QString& text) {
    QString out = QStringLiteral("\"");
    // Quotes and backslashes are escaped so the value reads back as given: C:\x is written as
    // "C:\\x".
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\\':
                out += QStringLiteral("\\\\");
                break;
            case '"':
                out += QStringLiteral("\\\"");
                break;
            case '\b':
                out += QStringLiteral("\\b");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\f':
                out += QStringLiteral("\\f");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    out += QStringLiteral("\\u") +
                           QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
                else
                    out += c;
        }
    }
    return out + u'"';
}

}  // namespace tessarine::CodexConfig
