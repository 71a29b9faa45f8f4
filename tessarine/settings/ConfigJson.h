#pragma once

// Another application's JSON configuration, read and written back without losing what the user
// put there. QJsonDocument turns every number into a double (so 2^53 + 1 comes back changed);
// here each number, string and literal keeps the exact text it had in the file, and only the
// layout changes: the file is written pretty-printed with the keys of every object sorted.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tessarine::ConfigJson {

struct Node {
    enum class Kind { Object, Array, Scalar };
    struct Member;

    Kind kind = Kind::Scalar;
    // Scalar: its text as it stood in the file ("12345678901234567890", "\"a\\u00e9\"", "null").
    QByteArray literal = QByteArrayLiteral("null");
    std::vector<Member> members;  // Object, in file order; a repeated key keeps its last value
    std::vector<Node> elements;   // Array

    static Node object();
    static Node array();
    // A string value, escaped as JSON needs.
    static Node string(const QString& text);

    bool isObject() const { return kind == Kind::Object; }
    Node* member(const QString& key);
    const Node* member(const QString& key) const;
    // Replaces a member of that name as a whole, else adds one.
    void setMember(const QString& key, Node value);
    // False when there was no such member.
    bool removeMember(const QString& key);
};

struct Node::Member {
    QString key;         // decoded, for lookup and sorting
    QByteArray literal;  // the key's text in the file, quotes included
    Node value;
};

// Strict JSON (RFC 8259) in UTF-8, with an optional leading byte-order mark: comments, trailing
// commas, invalid UTF-8, bad escapes and nesting deeper than 512 levels are refused. None on
// failure, with a short reason in `error`.
std::optional<Node> parse(const QByteArray& text, QString* error = nullptr);

// Two-space indentation, "key": value, keys of every object in sorted order, a final line feed.
QByteArray writePretty(const Node& node);

}  // namespace tessarine::ConfigJson
