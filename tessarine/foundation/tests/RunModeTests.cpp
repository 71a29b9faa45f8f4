/*
 * Checks that only an argument exactly equal to --mcp-serve, at whatever position after the
 * program name, selects serve mode, and that the process's real command line gives one consistent
 * answer from several threads.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/RunMode.h"

using tessarine::argumentsRequestMCPServe;

TEST(RunMode, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool serve;
    };
    for (const Case& c : std::vector<Case>{
             {{"/usr/bin/tessarine"}, false},
             {{"/usr/bin/tessarine", "--mcp-serve"}, true},
             {{"/usr/bin/tessarine", "-v", "--other", "--mcp-serve"}, true},
             {{"/usr/bin/tessarine", "--mcp-serve=1"}, false},
             {{"/usr/bin/tessarine", "--mcp-server"}, false},
             {{"/usr/bin/tessarine", "--MCP-SERVE"}, false},
             {{"/usr/bin/tessarine", "--mcp"}, false},
             {{"/usr/bin/tessarine", " --mcp-serve"}, false},
         }) {
        EXPECT_EQ(argumentsRequestMCPServe(c.args), c.serve);
    }
}

TEST(RunMode, ReadsTheRealCommandLineOnceFromAnyThread) {
    const auto args = tessarine::processArguments();
    ASSERT_FALSE(args.empty());
    // This ties the test to its executable's name: renaming the foundation_tests binary breaks it.
    EXPECT_NE(args.front().find("foundation_tests"), std::string::npos);
    // Both start true, the opposite of the expected answer, so a thread that wrote nothing would
    // be noticed.
    bool a = true, b = true;
    std::thread t1([&a] { a = tessarine::isMCPServeMode(); });
    std::thread t2([&b] { b = tessarine::isMCPServeMode(); });
    t1.join();
    t2.join();
    EXPECT_FALSE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(tessarine::isMCPServeMode(), a);
}
