// Texts the user reads must not name a computer or desktop this build does not run on: the
// application runs on Linux, where the counterparts are "this computer", the system settings, the
// file manager, the tray and the keyring. Every string literal of the application's C++ and QML is
// read (comments are not), with adjacent pieces joined as the compiler joins them, so a text split
// over two lines is read whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Language { Cpp, Qml };

struct Literal {
    int line = 0;  // where the (joined) literal starts
    std::string text;
};

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A small lexer: enough of C++ and of QML's JavaScript to tell literals from comments, include
// paths and character constants. Escapes are kept as written; only the words matter here.
// A JavaScript regular-expression literal is read as code: one holding a quote would throw it off.
class LiteralReader {
public:
    LiteralReader(std::string_view source, Language language) : s_(source), language_(language) {}

    std::vector<Literal> read() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
                atLineStart_ = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
                continue;
            }
            if (c == '/' && peek(1) == '/') {
                skipLineRest();
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                skipBlockComment();
                continue;
            }
            const bool lineStart = atLineStart_;
            atLineStart_ = false;
            if (language_ == Language::Cpp && c == '#' && lineStart) {
                // An include path names a file, not a text; other directives may hold texts.
                std::size_t j = i_ + 1;
                while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t'))
                    ++j;
                if (s_.substr(j, 7) == "include") {
                    skipLineRest();
                    continue;
                }
                ++i_;
                joinable_ = false;
                continue;
            }
            if (c == '"' || (language_ == Language::Qml && (c == '\'' || c == '`'))) {
                quoted(c);
                continue;
            }
            if (language_ == Language::Cpp && c == '\'') {
                characterConstant();
                continue;
            }
            if (language_ == Language::Qml && c == '+') {
                // "…" + "…" is one text in QML as well.
                ++i_;
                continue;
            }
            if (language_ == Language::Cpp && std::isdigit(static_cast<unsigned char>(c))) {
                number();
                continue;
            }
            if (isIdentifierChar(c)) {
                identifier();
                continue;
            }
            ++i_;
            joinable_ = false;
        }
        return std::move(literals_);
    }

private:
    char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

    void skipLineRest() {
        while (i_ < s_.size() && s_[i_] != '\n')
            ++i_;
    }

    void skipBlockComment() {
        i_ += 2;
        while (i_ < s_.size() && !(s_[i_] == '*' && peek(1) == '/')) {
            if (s_[i_] == '\n')
                ++line_;
            ++i_;
        }
        i_ += 2;
    }

    // A pp-number, so that the digit separators of 1'000'000 are not taken for a character.
    void number() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if ((c == '+' || c == '-') && i_ > 0 && std::strchr("eEpP", s_[i_ - 1])) {
                ++i_;
            } else if (isIdentifierChar(c) || c == '.' ||
                       (c == '\'' && isIdentifierChar(peek(1)))) {
                ++i_;
            } else {
                break;
            }
        }
        joinable_ = false;
    }

    // An identifier, or the prefix of the literal that follows it (u"…", u8R"(…)", L'x').
    void identifier() {
        const std::size_t start = i_;
        while (i_ < s_.size() && isIdentifierChar(s_[i_]))
            ++i_;
        const std::string_view word = s_.substr(start, i_ - start);
        const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
        const bool rawPrefix =
            word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
        if (language_ == Language::Cpp && i_ < s_.size() && s_[i_] == '"' && rawPrefix) {
            raw();
            return;
        }
        if (language_ == Language::Cpp && i_ < s_.size() && s_[i_] == '"' && prefix)
            return;  // the literal itself is read next
        if (language_ == Language::Cpp && i_ < s_.size() && s_[i_] == '\'' && prefix) {
            characterConstant();
            return;
        }
        joinable_ = false;
    }

    void characterConstant() {
        ++i_;
        while (i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n')
            i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
        joinable_ = false;
    }

    void quoted(char quote) {
        const int startLine = line_;
        ++i_;
        std::string text;
        while (i_ < s_.size() && s_[i_] != quote) {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                if (s_[i_ + 1] == '\n')
                    ++line_;
                text += s_.substr(i_, 2);
                i_ += 2;
                continue;
            }
            if (s_[i_] == '\n') {
                if (quote != '`')
                    break;  // an unterminated literal: stop at the line's end
                ++line_;
            }
            text += s_[i_++];
        }
        ++i_;
        add(startLine, std::move(text));
    }

    // R"delimiter( … )delimiter"
    void raw() {
        const int startLine = line_;
        const std::size_t open = s_.find('(', i_);
        if (open == std::string_view::npos) {
            i_ = s_.size();
            return;
        }
        const std::string close = ")" + std::string(s_.substr(i_ + 1, open - i_ - 1)) + "\"";
        const std::size_t end = std::min(s_.find(close, open), s_.size());
        std::string text(s_.substr(open + 1, end - open - 1));
        line_ += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        i_ = end == s_.size() ? end : end + close.size();
        add(startLine, std::move(text));
    }

    void add(int line, std::string text) {
        if (joinable_ && !literals_.empty())
            literals_.back().text += text;
        else
            literals_.push_back({line, std::move(text)});
        joinable_ = true;
    }

    std::string_view s_;
    Language language_;
    std::size_t i_ = 0;
    int line_ = 1;
    bool atLineStart_ = true;
    bool joinable_ = false;
    std::vector<Literal> literals_;
};

// What the other platform calls itself and its parts. Matched case-sensitively as whole words, so
// "MacBook", "QTextBoundaryFinder" and "BYOKKeychain" pass.
constexpr std::string_view otherPlatformNames[] = {
    "this Mac", "on Mac",          "your Mac",
    "the Mac",  "Mac's",           "macOS",
    "Finder",   "System Settings", "System Preferences",
    "menu bar", "Keychain",        "Privacy & Security",
};

struct Allowed {
    std::string_view file;  // relative to tessarine/
    std::string_view text;  // a piece of the literal
};

// Literals that must keep the other platform's word, each with its reason.
const std::vector<Allowed> allowed = {
    // A stored key, an event name or a wire value goes here: changing one breaks the data and
    // the services that already hold it.
};

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c));
}

std::vector<std::string_view> namesIn(std::string_view text) {
    std::vector<std::string_view> found;
    for (const std::string_view name : otherPlatformNames) {
        for (std::size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            const bool startsWord =
                at == 0 || !isWordChar(text[at - 1]) || !isWordChar(name.front());
            const std::size_t after = at + name.size();
            const bool endsWord =
                after == text.size() || !isWordChar(text[after]) || !isWordChar(name.back());
            if (startsWord && endsWord) {
                found.push_back(name);
                break;
            }
        }
    }
    return found;
}

// "line: name" for every literal of the source that names the other platform.
std::vector<std::string> findings(std::string_view source, Language language,
                                  std::string_view file = {}) {
    std::vector<std::string> out;
    for (const Literal& literal : LiteralReader(source, language).read()) {
        const auto isAllowed = [&](const Allowed& a) {
            return a.file == file && literal.text.find(a.text) != std::string::npos;
        };
        if (std::any_of(allowed.begin(), allowed.end(), isAllowed))
            continue;
        for (const std::string_view name : namesIn(literal.text))
            out.push_back(std::to_string(literal.line) + ": " + std::string(name));
    }
    return out;
}

using Findings = std::vector<std::string>;

TEST(PlatformNames, TheReaderFindsTextsAndOnlyTexts) {
    struct Case {
        const char* what;
        Language language;
        const char* source;
        Findings expected;
    };
    const Case cases[] = {
        {"a C++ text",
         Language::Cpp,
         "auto a = QStringLiteral(\"Saved on this Mac.\");",
         {"1: this Mac"}},
        {"prefixed and raw texts",
         Language::Cpp,
         "x = u\"Open Finder\"_qs;\ny = u8R\"(in\nSystem Settings)\";\nz = R\"-(menu bar)\")-\";",
         {"1: Finder", "2: System Settings", "4: menu bar"}},
        {"a text split over lines is read whole",
         Language::Cpp,
         "tr(\"kept on this \"\n   /* joined */ \"Mac.\");",
         {"1: this Mac"}},
        {"separate texts are not joined", Language::Cpp, "f(\"this\", \"Mac\");", {}},
        {"comments, includes and identifiers are not texts",
         Language::Cpp,
         "#include \"localai/BYOKKeychain.h\"\n// kept on this Mac\n/* \"the Mac\" */\n"
         "QTextBoundaryFinder f; BYOKKeychain::read();",
         {}},
        {"digit separators and character constants do not open a text",
         Language::Cpp,
         "int n = 1'000'000; char q = '\"'; auto w = u'\\''; s = \"Keychain\";",
         {"1: Keychain"}},
        {"whole words only", Language::Cpp, "s = \"on MacBook, in Finders, the Machine\";", {}},
        {"an escaped quote stays inside",
         Language::Cpp,
         "s = \"say \\\"hi\\\" from your Mac\";",
         {"1: your Mac"}},
        {"QML texts in either quote",
         Language::Qml,
         "Text { text: qsTr(\"on this Mac\") }\nText { text: 'macOS only' } // the Mac",
         {"1: this Mac", "2: macOS"}},
        {"QML texts joined with +",
         Language::Qml,
         "text: \"stored on this \" +\n  \"Mac\"",
         {"1: this Mac"}},
        {"QML template literal", Language::Qml, "text: `in the\n  menu bar`", {"1: menu bar"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findings(c.source, c.language), c.expected) << c.what;
}

TEST(PlatformNames, NoTextOfTheApplicationNamesTheOtherPlatform) {
    const fs::path root(TESSARINE_SOURCE_DIR);
    std::size_t files = 0;
    Findings all;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path& path = entry.path();
        const std::string extension = path.extension().string();
        if (extension != ".cpp" && extension != ".h" && extension != ".qml")
            continue;
        const std::string relative = path.lexically_relative(root).generic_string();
        if (relative == "tests/PlatformNamesTests.cpp")
            continue;  // this file spells out the names it looks for
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::ostringstream content;
        content << in.rdbuf();
        for (const std::string& f :
             findings(content.str(), extension == ".qml" ? Language::Qml : Language::Cpp, relative))
            all.push_back(relative + ":" + f);
        ++files;
    }
    EXPECT_GT(files, 500u) << "the application's sources were not found under " << root;
    std::string report;
    for (const std::string& f : all)
        report += "\n  " + f;
    EXPECT_TRUE(all.empty())
        << "texts that name the other platform (say this computer, the system settings, "
           "the file manager, the tray or the keyring):"
        << report;
}

}  // namespace
