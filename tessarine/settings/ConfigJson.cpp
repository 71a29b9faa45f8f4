#include "settings/ConfigJson.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include "foundation/JSONValue.h"

namespace tessarine::ConfigJson {

namespace {

constexpr int maxDepth = 512;

class Parser {
public:
    explicit Parser(const QByteArray& text)
        : p_(text.constData()), end_(text.constData() + text.size()) {}

    std::optional<Node> document(QString* error) {
        if (end_ - p_ >= 3 && std::equal(p_, p_ + 3, "\xEF\xBB\xBF"))
            p_ += 3;
        std::optional<Node> root = value(0);
        if (root) {
            skipSpace();
            if (p_ != end_)
                fail("unexpected text after the top-level value");
        }
        if (!error_.isEmpty()) {
            if (error)
                *error = error_;
            return std::nullopt;
        }
        return root;
    }

private:
    const char* p_;
    const char* end_;
    QString error_;

    void fail(const char* why) {
        if (error_.isEmpty())
            error_ = QString::fromLatin1(why);
    }
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    std::optional<Node> value(int depth) {
        if (depth > maxDepth)
            return fail("nested too deeply"), std::nullopt;
        skipSpace();
        if (p_ == end_)
            return fail("unexpected end of text"), std::nullopt;
        switch (*p_) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"': {
                Node n;
                const char* start = p_;
                if (!string(nullptr))
                    return std::nullopt;
                n.literal = QByteArray(start, p_ - start);
                return n;
            }
            default:
                return scalar();
        }
    }

    std::optional<Node> object(int depth) {
        Node n = Node::object();
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == '}')
            return ++p_, n;
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"')
                return fail("expected a member name"), std::nullopt;
            Node::Member m;
            const char* start = p_;
            if (!string(&m.key))
                return std::nullopt;
            m.literal = QByteArray(start, p_ - start);
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                return fail("expected ':'"), std::nullopt;
            ++p_;
            std::optional<Node> v = value(depth + 1);
            if (!v)
                return std::nullopt;
            m.value = std::move(*v);
            n.members.push_back(std::move(m));
            skipSpace();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                break;
            }
            return fail("expected ',' or '}'"), std::nullopt;
        }
        // A repeated key: the last one counts, as in every reader of these files.
        QSet<QString> seen;
        seen.reserve(qsizetype(n.members.size()));
        bool repeated = false;
        for (const Node::Member& m : n.members) {
            if (seen.contains(m.key))
                repeated = true;
            seen.insert(m.key);
        }
        if (repeated) {
            std::vector<Node::Member> unique;
            seen.clear();
            for (auto it = n.members.rbegin(); it != n.members.rend(); ++it)
                if (!seen.contains(it->key)) {
                    seen.insert(it->key);
                    unique.push_back(std::move(*it));
                }
            std::reverse(unique.begin(), unique.end());
            n.members = std::move(unique);
        }
        return n;
    }

    std::optional<Node> array(int depth) {
        Node n = Node::array();
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == ']')
            return ++p_, n;
        for (;;) {
            std::optional<Node> v = value(depth + 1);
            if (!v)
                return std::nullopt;
            n.elements.push_back(std::move(*v));
            skipSpace();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                continue;
            }
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                return n;
            }
            return fail("expected ',' or ']'"), std::nullopt;
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Checks a string literal (UTF-8 was checked for the whole text) and decodes it when asked.
    // Escaped UTF-16 units go into the text as they are: a surrogate pair ("\ud83d\ude00") is
    // one character, and a lone half stays a unit of its own, so two keys that differ only
    // there stay two keys.
    bool string(QString* decoded) {
        ++p_;
        QString out;
        const char* run = p_;  // the plain bytes since the last escape
        const auto flush = [&] {
            if (decoded && p_ > run)
                out += QString::fromUtf8(run, p_ - run);
        };
        for (;;) {
            if (p_ == end_)
                return fail("unterminated string"), false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                flush();
                ++p_;
                break;
            }
            if (c < 0x20)
                return fail("control character in a string"), false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            flush();
            if (++p_ == end_)
                return fail("unterminated string"), false;
            const char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += QLatin1Char(e);
                    break;
                case 'b':
                    out += u'\b';
                    break;
                case 'f':
                    out += u'\f';
                    break;
                case 'n':
                    out += u'\n';
                    break;
                case 'r':
                    out += u'\r';
                    break;
                case 't':
                    out += u'\t';
                    break;
                case 'u': {
                    if (end_ - p_ < 4)
                        return fail("bad \\u escape"), false;
                    int unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = hex(p_[i]);
                        if (h < 0)
                            return fail("bad \\u escape"), false;
                        unit = unit * 16 + h;
                    }
                    p_ += 4;
                    out += QChar(char16_t(unit));
                    break;
                }
                default:
                    return fail("bad escape in a string"), false;
            }
            run = p_;
        }
        if (decoded)
            *decoded = std::move(out);
        return true;
    }

    // A number, true, false or null, kept as the text it is.
    std::optional<Node> scalar() {
        const char* start = p_;
        auto word = [&](const char* w, size_t len) {
            if (size_t(end_ - p_) >= len && std::equal(p_, p_ + len, w))
                return p_ += len, true;
            return false;
        };
        if (!word("true", 4) && !word("false", 5) && !word("null", 4)) {
            auto digits = [&] {
                const char* s = p_;
                while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                    ++p_;
                return p_ != s;
            };
            if (p_ != end_ && *p_ == '-')
                ++p_;
            if (p_ != end_ && *p_ == '0')
                ++p_;
            else if (!digits())
                return fail("unexpected character"), std::nullopt;
            if (p_ != end_ && *p_ == '.') {
                ++p_;
                if (!digits())
                    return fail("bad number"), std::nullopt;
            }
            if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
                ++p_;
                if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                    ++p_;
                if (!digits())
                    return fail("bad number"), std::nullopt;
            }
        }
        Node n;
        n.literal = QByteArray(start, p_ - start);
        return n;
    }
};

void write(const Node& node, QByteArray& out, int indent) {
    auto newline = [&](int level) {
        out.append('\n');
        out.append(QByteArray(level * 2, ' '));
    };
    switch (node.kind) {
        case Node::Kind::Scalar:
            out.append(node.literal);
            return;
        case Node::Kind::Array:
            if (node.elements.empty()) {
                out.append("[]");
                return;
            }
            out.append('[');
            for (size_t i = 0; i < node.elements.size(); ++i) {
                if (i)
                    out.append(',');
                newline(indent + 1);
                write(node.elements[i], out, indent + 1);
            }
            newline(indent);
            out.append(']');
            return;
        case Node::Kind::Object: {
            if (node.members.empty()) {
                out.append("{}");
                return;
            }
            std::vector<const Node::Member*> sorted;
            sorted.reserve(node.members.size());
            for (const Node::Member& m : node.members)
                sorted.push_back(&m);
            std::sort(sorted.begin(), sorted.end(),
                      [](const Node::Member* a, const Node::Member* b) { return a->key < b->key; });
            out.append('{');
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (i)
                    out.append(',');
                newline(indent + 1);
                out.append(sorted[i]->literal);
                out.append(": ");
                write(sorted[i]->value, out, indent + 1);
            }
            newline(indent);
            out.append('}');
            return;
        }
    }
}

}  // namespace

Node Node::object() {
    Node n;
    n.kind = Kind::Object;
    n.literal.clear();
    return n;
}

Node Node::array() {
    Node n;
    n.kind = Kind::Array;
    n.literal.clear();
    return n;
}

Node Node::string(const QString& text) {
    Node n;
    n.literal = quoteJSONString(text).toUtf8();
    return n;
}

Node* Node::member(const QString& key) {
    for (Member& m : members)
        if (m.key == key)
            return &m.value;
    return nullptr;
}

const Node* Node::member(const QString& key) const {
    for (const Member& m : members)
        if (m.key == key)
            return &m.value;
    return nullptr;
}

void Node::setMember(const QString& key, Node value) {
    if (Node* existing = member(key)) {
        *existing = std::move(value);
        return;
    }
    members.push_back(Member{key, quoteJSONString(key).toUtf8(), std::move(value)});
}

bool Node::removeMember(const QString& key) {
    const auto it =
        std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
    if (it == members.end())
        return false;
    members.erase(it);
    return true;
}

std::optional<Node> parse(const QByteArray& text, QString* error) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(text);
    if (utf8.hasError()) {
        if (error)
            *error = QStringLiteral("not UTF-8 text");
        return std::nullopt;
    }
    return Parser(text).document(error);
}

QByteArray writePretty(const Node& node) {
    QByteArray out;
    out.reserve(1024);
    write(node, out, 0);
    out.append('\n');
    return out;
}

}  // namespace tessarine::ConfigJson
