// The controls' look must not depend on which screen loads first: every view imports the plain
// QtQuick.Controls module, whose style the application sets once at start-up (Basic, which our
// own controls are drawn over). A file that imports a style's module directly would bring that
// style's controls into the process beside the set one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every Qt Quick Controls module imported in a QML text (a file, or QML written inline in C++).
std::vector<std::string> controlsImports(const std::string& text) {
    static const std::regex importLine(R"((?:^|\n|\\n|")\s*import\s+(QtQuick\.Controls[\w.]*))");
    std::vector<std::string> modules;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), importLine);
         it != std::sregex_iterator(); ++it)
        modules.push_back((*it)[1].str());
    return modules;
}

TEST(ControlsImport, TheReaderFindsEveryControlsImport) {
    EXPECT_EQ(controlsImports("import QtQuick\nimport QtQuick.Controls as Controls\n"),
              std::vector<std::string>{"QtQuick.Controls"});
    EXPECT_EQ(
        controlsImports("setData(\"import QtQuick\\nimport QtQuick.Controls.Fusion\\nItem {}\")"),
        std::vector<std::string>{"QtQuick.Controls.Fusion"});
    EXPECT_EQ(
        controlsImports("    import QtQuick.Controls.Basic\n// import QtQuick.Templates as T\n"),
        std::vector<std::string>{"QtQuick.Controls.Basic"});
    EXPECT_TRUE(controlsImports("import QtQuick.Templates as T\nText { text: \"import QtQuick\" }")
                    .empty());
}

TEST(ControlsImport, EveryViewImportsThePlainModule) {
    const fs::path root(TESSARINE_SOURCE_DIR);
    std::size_t views = 0;
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".qml" && extension != ".cpp"))
            continue;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (relative == "tests/ControlsImportTests.cpp")
            continue;  // its cases name the other modules
        std::ifstream in(entry.path(), std::ios::binary);
        ASSERT_TRUE(in) << entry.path();
        std::ostringstream content;
        content << in.rdbuf();
        for (const std::string& module : controlsImports(content.str())) {
            if (module != "QtQuick.Controls")
                others.push_back(relative + ": " + module);
        }
        views += extension == ".qml";
    }
    EXPECT_GT(views, 150u) << "the views were not found under " << root;
    std::string report;
    for (const std::string& line : others)
        report += "\n  " + line;
    EXPECT_TRUE(others.empty()) << "imports of a Qt Quick Controls style module (import "
                                   "QtQuick.Controls; the style is set at start-up):"
                                << report;
}

}  // namespace
