// A QML warning fails the test during which Qt logs it, and the lines that count are the same
// ones a test of the executable looks for in its output.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "QmlView.h"
#include "TestSupport.h"

namespace tessarine::testing {
namespace {

// Each body is loaded as inline QML while GoogleTest's failures are diverted into `failures`, so
// the failures that the message handler adds for a warning become data to check instead of failing
// this test.
TEST(QmlWarnings, EachFailsTheTestThatLogsIt) {
    struct Case {
        const char* body;
        // Text that every failure caught for the body has to contain, not just one of them.
        const char* message;
    };
    for (const Case& c : {
             Case{"Rectangle { color: ({}).missing }", "Unable to assign [undefined] to QColor"},
             Case{"Rectangle { width: ({}).missing.width }", "TypeError"},
             Case{"Rectangle { width: nowhere.width }", "ReferenceError: nowhere is not defined"},
             Case{"Item { id: item; width: item.width + 1 }", "Binding loop detected"},
             // Any other warning of the engine names its line.
             Case{"RowLayout { Item { anchors.fill: parent } }", "warning.qml:3"},
         }) {
        SCOPED_TRACE(c.body);
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            // Declared after the reporter, so the view is destroyed first and a warning logged
            // during its teardown is still intercepted.
            QmlView view({QUrl(QStringLiteral("qrc:/warning.qml")),
                          QByteArray("import QtQuick\nimport QtQuick.Layouts\n") + c.body,
                          {}},
                         QSize(40, 40));
            // Turns the event loop while the reporter is in place, so a warning logged just after
            // loading is caught too.
            spin(10);
        }
        // Without this, a body that logged nothing would pass, as the loop below would have
        // nothing to check.
        ASSERT_GT(failures.size(), 0);
        for (int i = 0; i < failures.size(); ++i) {
            // The handler uses ADD_FAILURE, which is nonfatal: the test that logs a warning is
            // marked failed but runs on.
            EXPECT_TRUE(failures.GetTestPartResult(i).nonfatally_failed());
            const std::string message = failures.GetTestPartResult(i).message();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    // A view without a fault fails nothing (nor does the name of its file alone count).
    QmlView fine({QUrl(QStringLiteral("qrc:/fine.qml")), "import QtQuick\nRectangle {}", {}},
                 QSize(40, 40));
}

TEST(QmlWarnings, TheExecutablesOutputIsReadLineByLine) {
    // Three of the six lines count. Sheet.qml:24 matches only by its file and line number;
    // "notes.qmlx" does not, as no colon and digits follow ".qml".
    const QString output = QStringLiteral(
        "[Prompts] Could not reach the portal\n"
        "qrc:/qt/qml/Tessarine/recording/qml/PromptPrimaryButton.qml:24:9: Unable to assign "
        "[undefined] to QColor\n"
        "[ipod @ 0x7f2d] Warning, extension is not .m4a nor .m4v\n"
        "qrc:/qt/qml/Tessarine/x/qml/Sheet.qml:24:5: QML Popup: Popup can only be centered\n"
        "[Notes] the file notes.qmlx was kept\n"
        "qrc:/qt/qml/Tessarine/x/qml/View.qml:338:5: QML Dialog: Binding loop detected for "
        "property \"implicitWidth\"\r\n");
    // Matches keep their order, and trimming drops the carriage return that ends the last one.
    EXPECT_EQ(qmlWarningsIn(output),
              QStringList({"qrc:/qt/qml/Tessarine/recording/qml/PromptPrimaryButton.qml:24:9: "
                           "Unable to assign [undefined] to QColor",
                           "qrc:/qt/qml/Tessarine/x/qml/Sheet.qml:24:5: QML Popup: Popup can "
                           "only be centered",
                           "qrc:/qt/qml/Tessarine/x/qml/View.qml:338:5: QML Dialog: Binding loop "
                           "detected for property \"implicitWidth\""}));
    // Splitting an empty string gives one empty line, which matches no pattern.
    EXPECT_TRUE(qmlWarningsIn(QString()).isEmpty());
}

}  // namespace
}  // namespace tessarine::testing
