// Qt Quick's Text guesses its format (AutoText): a string that looks like markup is drawn as rich
// text, and an <img> in it is fetched. Text from outside the program (a calendar invite, a
// backend row, a model's answer) must never get that guess, so every text item of the
// application's QML names its format, unless what it shows is a literal of our own. Rich and
// styled text is kept to the files that build it from escaped or rendered input.
//
// The QML is read as source: comments and the insides of strings are blanked out, then each
// object declaration's own properties (not those of its children) are looked at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Text items whose format is guessed unless set. TextEdit and TextArea read plain text unless
// told otherwise, so only their rich uses are looked at.
const std::set<std::string> kGuessingTypes = {"Text", "Label"};
const std::set<std::string> kEditTypes = {"TextEdit", "TextArea"};

// Where rich or styled text is built from escaped input or from the Markdown renderer.
const std::map<std::string, std::string> kRichTextFiles = {
    {"design/qml/MarkdownText.qml", "shows the safe Markdown renderer's output"},
    {"design/qml/SelectableMarkdownText.qml", "shows the safe Markdown renderer's output"},
    {"chat/qml/ChatRichText.qml", "shows the safe Markdown renderer's output"},
    {"mainwindow/qml/MeetingListRow.qml", "the list model escapes the title around its highlights"},
    {"meetingpage/qml/IssueTreeView.qml", "the diagram builder escapes the answer around its bold"},
    {"people/qml/PersonDetailView.qml", "the empty state's hints are the page's own literals"},
};

struct Source {
    std::string code;  // comments and string contents blanked, same length and line breaks
};

// Blanks comments and the contents of string literals (quotes kept), so braces and words inside
// them are not read as code.
std::string blank(std::string_view s) {
    std::string out(s);
    size_t i = 0;
    const auto clear = [&out](size_t from, size_t to) {
        for (size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            const size_t end = s.find('\n', i);
            clear(i, end == std::string_view::npos ? s.size() : end);
            i = end == std::string_view::npos ? s.size() : end;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            const size_t stop = end == std::string_view::npos ? s.size() : end + 2;
            clear(i, stop);
            i = stop;
        } else if (c == '"' || c == '\'' || c == '`') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != c)
                j += s[j] == '\\' ? 2 : 1;
            for (size_t k = i + 1; k < j && k < out.size(); ++k)
                if (out[k] != '\n')
                    out[k] = 'x';
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

int lineOf(const std::string& code, size_t offset) {
    return 1 + int(std::count(code.begin(), code.begin() + std::ptrdiff_t(offset), '\n'));
}

struct Declaration {
    std::string type;  // the last part of a qualified name ("Controls.Label" gives "Label")
    size_t open = 0;   // the opening brace
    size_t close = 0;  // the matching closing brace
    bool root = false;
};

// Object declarations: a capitalised (possibly qualified) name followed by a brace.
std::vector<Declaration> declarations(const std::string& code) {
    static const std::regex name(R"(([A-Z][A-Za-z0-9_]*(\.[A-Z][A-Za-z0-9_]*)*)\s*\{)");
    std::vector<Declaration> out;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), name);
         it != std::sregex_iterator(); ++it) {
        const size_t at = size_t(it->position(0));
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) ||
                       code[at - 1] == '_' || code[at - 1] == '.'))
            continue;
        Declaration d;
        const std::string full = (*it)[1].str();
        d.type = full.substr(full.rfind('.') == std::string::npos ? 0 : full.rfind('.') + 1);
        d.open = at + size_t(it->length(0)) - 1;
        int depth = 0;
        size_t k = d.open;
        for (; k < code.size(); ++k) {
            if (code[k] == '{')
                ++depth;
            if (code[k] == '}' && --depth == 0)
                break;
        }
        d.close = k;
        out.push_back(d);
    }
    if (!out.empty()) {
        const auto first = std::min_element(
            out.begin(), out.end(),
            [](const Declaration& a, const Declaration& b) { return a.open < b.open; });
        first->root = true;
    }
    return out;
}

// The declaration's own body: nested braces (children, grouped properties, script blocks)
// blanked.
std::string ownBody(const std::string& code, const Declaration& d) {
    std::string body = code.substr(d.open + 1, d.close - d.open - 1);
    int depth = 0;
    for (char& c : body) {
        if (c == '{') {
            ++depth;
            c = ' ';
        } else if (c == '}') {
            --depth;
            c = ' ';
        } else if (depth > 0 && c != '\n') {
            c = ' ';
        }
    }
    return body;
}

// The value bound to `property` in a body, up to the end of its statement; none when unbound.
std::optional<std::string> binding(const std::string& body, const std::string& property) {
    const std::regex re("(^|[\\s;])" + property + R"(\s*:\s*([^;\n]*))");
    std::smatch m;
    if (!std::regex_search(body, m, re))
        return std::nullopt;
    std::string value = m[2].str();
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
    return value;
}

// A string literal of our own, translated or not ("x" and qsTr("x") once blanked).
bool isLiteral(const std::string& value) {
    static const std::regex literal(R"re(^(qsTr\(\s*)?("x*"|'x*')(\s*\))?$)re");
    return std::regex_match(value, literal);
}

struct QmlFile {
    std::string relative;
    std::string code;
    std::vector<Declaration> declarations;
};

std::vector<QmlFile> readQml() {
    std::vector<QmlFile> files;
    const fs::path root(TESSARINE_SOURCE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".qml")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        QmlFile file;
        file.relative = fs::relative(entry.path(), root).generic_string();
        file.code = blank(text.str());
        file.declarations = declarations(file.code);
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const QmlFile& a, const QmlFile& b) { return a.relative < b.relative; });
    return files;
}

// Components of our own whose root is a guessing text item: whether that root names its format.
std::map<std::string, bool> textComponents(const std::vector<QmlFile>& files) {
    std::map<std::string, bool> components;
    // A component may build on another; a few rounds settle every chain.
    for (int round = 0; round < 4; ++round)
        for (const QmlFile& file : files) {
            const auto root = std::find_if(file.declarations.begin(), file.declarations.end(),
                                           [](const Declaration& d) { return d.root; });
            if (root == file.declarations.end())
                continue;
            const bool guessing = kGuessingTypes.count(root->type) > 0;
            const auto inherited = components.find(root->type);
            if (!guessing && inherited == components.end())
                continue;
            const std::string name = fs::path(file.relative).stem().string();
            const bool named = binding(ownBody(file.code, *root), "textFormat").has_value() ||
                               (inherited != components.end() && inherited->second);
            components[name] = named;
        }
    return components;
}

TEST(QmlTextFormat, EveryTextItemShowingOutsideTextNamesItsFormat) {
    const std::vector<QmlFile> files = readQml();
    ASSERT_GT(files.size(), 50u) << "the QML sources were not found under " << TESSARINE_SOURCE_DIR;
    const std::map<std::string, bool> components = textComponents(files);
    std::vector<std::string> unnamed;
    for (const QmlFile& file : files)
        for (const Declaration& d : file.declarations) {
            const auto component = components.find(d.type);
            const bool guessing = kGuessingTypes.count(d.type) > 0 || component != components.end();
            if (!guessing)
                continue;
            const std::string body = ownBody(file.code, d);
            if (binding(body, "textFormat"))
                continue;
            if (component != components.end() && component->second)
                continue;
            const std::optional<std::string> text = binding(body, "text");
            // A component's root gets its text from whoever uses it.
            if (text && isLiteral(*text) && !d.root)
                continue;
            unnamed.push_back(file.relative + ":" + std::to_string(lineOf(file.code, d.open)) +
                              " " + d.type);
        }
    std::string list;
    for (const std::string& place : unnamed)
        list += "\n  " + place;
    EXPECT_TRUE(unnamed.empty())
        << unnamed.size()
        << " text items guess their format (set textFormat: Text.PlainText):" << list;
}

TEST(QmlTextFormat, RichAndStyledTextOnlyWhereTheInputIsEscapedOrRendered) {
    const std::vector<QmlFile> files = readQml();
    const std::map<std::string, bool> components = textComponents(files);
    std::vector<std::string> rich;
    for (const QmlFile& file : files)
        for (const Declaration& d : file.declarations) {
            if (!kGuessingTypes.count(d.type) && !kEditTypes.count(d.type) &&
                !components.count(d.type))
                continue;
            const std::string body = ownBody(file.code, d);
            const std::optional<std::string> format = binding(body, "textFormat");
            if (!format || format->find("PlainText") != std::string::npos)
                continue;
            const std::optional<std::string> text = binding(body, "text");
            if (text && isLiteral(*text))
                continue;
            if (kRichTextFiles.count(file.relative))
                continue;
            rich.push_back(file.relative + ":" + std::to_string(lineOf(file.code, d.open)) + " " +
                           *format);
        }
    std::string list;
    for (const std::string& place : rich)
        list += "\n  " + place;
    EXPECT_TRUE(rich.empty()) << "rich or styled text from a binding outside the reviewed files:"
                              << list;
}

}  // namespace
