/*
 * Splits URL text into its parts and escapes text for use as a URL path. Parsing checks every
 * character first, then narrows one view of the text step by step: scheme off the front, fragment
 * and query off the back, then the authority, and what is left becomes the path. Nothing is
 * decoded, so percent escapes stay in the stored parts as written. The character tests at the top
 * serve both the parser and the encoder.
 */
#include "murmeltide/hub/Url.hpp"

#include <cctype>

namespace murmeltide {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// The cast matters because isxdigit is undefined for negative values, which a plain char above
// 0x7F can be.
bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Shared by the parser and percentEncodePath: a character added here is both accepted in URLs and
// left unescaped in paths.
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// '%' is absent on purpose of validCharacters, which accepts it only as the start of an escape.
bool isUrlCharacter(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '/' || c == '?' || c == '#' ||
           c == '[' || c == ']' || c == '@';
}

bool validCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must exist before they are read: "a%4" fails here, "a%41" passes.
            if (i + 2 >= text.size())
                return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUrlCharacter(c))
            return false;
    }
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || !validCharacters(text))
        return std::nullopt;
    Url url;
    url.absoluteString = std::string(text);
    std::string_view rest = text;

    // Scheme: letters first, up to a ':' that comes before any '/', '?' or '#'.
    const std::size_t colon = rest.find(':');
    // A colon after one of these delimiters is data, so "/a:b" has no scheme.
    const std::size_t delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 &&
        (delimiter == std::string_view::npos || colon < delimiter) && isAlpha(rest[0])) {
        bool ok = true;
        for (char c : rest.substr(0, colon)) {
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                ok = false;
        }
        // With a bad character before the colon nothing is removed, and "a_b:c" ends up whole in
        // the path.
        if (ok) {
            url.scheme = std::string(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }

    // The fragment must go before the query, since a '?' after '#' belongs to the fragment:
    // "a?b#c?d" gives path "a", query "b" and fragment "c?d".
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last '@' ends the user info, while the first ':' inside it starts the password.
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            const std::size_t sep = info.find(':');
            url.user = std::string(info.substr(0, sep));
            if (sep != std::string_view::npos)
                url.password = std::string(info.substr(sep + 1));
        }
        std::string_view hostPart = authority;
        std::string_view portPart;
        // Colons inside brackets are not port separators: "[::1]:80" gives host "[::1]", brackets
        // kept, and port 80.
        if (!authority.empty() && authority.front() == '[') {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':')
                    return std::nullopt;
                portPart = after.substr(1);
            }
        } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
            hostPart = authority.substr(0, c);
            portPart = authority.substr(c + 1);
        }
        // An empty port, as in "host:", is accepted and leaves the port unset.
        if (!portPart.empty()) {
            // Five digits at most keep the sum below 100000, so the int cannot overflow before the
            // range check.
            if (portPart.size() > 5)
                return std::nullopt;
            int port = 0;
            for (char c : portPart) {
                if (!isDigit(c))
                    return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535)
                return std::nullopt;
            url.port = port;
        }
        url.host = std::string(hostPart);
    }
    url.path = std::string(rest);
    return url;
}

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two escapes.
// '/' is kept as the separator. '%' is escaped too, so text that is already encoded gets encoded
// twice.
std::string percentEncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (isUnreserved(c) || (isSubDelim(c) && c != ';') || c == ':' || c == '@' || c == '/') {
            out += c;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace murmeltide
