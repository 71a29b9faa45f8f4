/*
 * Checks where a log message ends up for its level and how it is laid out there: standard error,
 * the system log, or standard output when standard error cannot be written. The tests swap a
 * standard descriptor for a file or listen on a substitute system log socket, log a few messages,
 * then read back what arrived. The default subsystem and the switch for persisting debug messages
 * are shared by the whole process, so a test that changes one puts it back before checking its
 * results.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "murmeltide/common/AppLogger.hpp"

using murmeltide::AppLogger;
namespace fs = std::filesystem;

namespace {

// Points a standard descriptor at a real file for the lifetime of the object.
class CapturedFd {
public:
    // Flushing first sends text already buffered to the old target instead of into the capture.
    // The process id and descriptor number in the name keep parallel test processes, and captures
    // of two different descriptors, apart; two live captures of the same descriptor would share
    // one file.
    explicit CapturedFd(int fd) : fd_(fd) {
        path_ = fs::temp_directory_path() /
                ("murmeltide-capture-" + std::to_string(::getpid()) + "-" + std::to_string(fd));
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        int file = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~CapturedFd() {
        restore();
        fs::remove(path_);
    }
    // Reads through a stream of its own from the start of the file, so the capture can go on and
    // its write position stays where it was. The flush brings in what stdio still holds.
    std::string text() {
        std::fflush(nullptr);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void restore() {
        // Runs once: after an explicit call saved_ is -1, and the call from the destructor does
        // nothing.
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }

private:
    int fd_;
    int saved_ = -1;
    fs::path path_;
};

using murmeltide::testing::SystemLogSocket;

}  // namespace

// Raw values 0 to 5 are levels; the neighbours on both sides, -1 and 6, give an empty optional
// instead of being clamped.
TEST(AppLogger, LevelRawValuesAndWords) {
    EXPECT_EQ(AppLogger::levelFromRaw(0), AppLogger::Level::debug);
    EXPECT_EQ(AppLogger::levelFromRaw(5), AppLogger::Level::fault);
    EXPECT_FALSE(AppLogger::levelFromRaw(6).has_value());
    EXPECT_FALSE(AppLogger::levelFromRaw(-1).has_value());
    EXPECT_EQ(AppLogger::levelWord(AppLogger::Level::warning), "WARN");
    EXPECT_EQ(AppLogger::levelWord(AppLogger::Level::notice), "NOTICE");
}

TEST(AppLogger, OnlyWarningsErrorsAndFaultsReachStandardError) {
    // This subsystem must not show on standard error, where the line carries a fixed "Murmeltide."
    // before the category.
    AppLogger logger("other.subsystem", "ASR");
    CapturedFd err(STDERR_FILENO);
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.warning("w");
    logger.error("e");
    logger.fault("f");
    std::string text = err.text();
    err.restore();

    std::regex line(
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[(WARN|ERROR|FAULT)\] \[Murmeltide\.ASR\] [wef]\n)");
    std::vector<std::string> lines;
    // Collects the level word, group 1, of each matching line in order, so the comparison also
    // checks that the messages kept their sequence.
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
        lines.push_back((*it)[1]);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"WARN", "ERROR", "FAULT"})) << text;
    EXPECT_EQ(text.find("other.subsystem"), std::string::npos);
    EXPECT_EQ(text.find("NOTICE"), std::string::npos);
}

TEST(AppLogger, MultiLineMessageAndEmptyCategory) {
    CapturedFd err(STDERR_FILENO);
    // The message is written as it stands and a newline is added, so one that already ends in a
    // newline leaves an empty line. An empty category still keeps the dot before it. The 12
    // characters of time are HH:MM:SS.mmm.
    AppLogger::writeToStandardError(AppLogger::Level::error, "", "one\ntwo\n");
    std::string text = err.text();
    err.restore();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[[\d:.]{12}\] \[ERROR\] \[Murmeltide\.\] one\ntwo\n\n)")))
        << text;
}

// A logger takes the default when it is built and keeps it: changing the default later affects
// only loggers made afterwards.
TEST(AppLogger, DefaultSubsystemIsReadAtConstruction) {
    std::string original = AppLogger::defaultSubsystem();
    EXPECT_EQ(original, "com.kestrelhaven");
    AppLogger before("AudioConverter");
    AppLogger::setDefaultSubsystem("com.example.host");
    AppLogger after("AudioConverter");
    AppLogger::setDefaultSubsystem(original);
    EXPECT_EQ(before.subsystem(), "com.kestrelhaven");
    EXPECT_EQ(after.subsystem(), "com.example.host");
}

TEST(AppLogger, SystemLogKeepsDebugAndInfoOutUnlessTurnedOn) {
    SystemLogSocket syslog;
    AppLogger logger("com.example.test", "TDT");
    CapturedFd err(STDERR_FILENO);  // keep the warning out of the test output

    logger.debug("secret transcript");
    logger.info("secret transcript");
    logger.notice("loaded");
    logger.warning("slow");
    auto entries = syslog.drain();
    // An assertion that stops the test, because the entries are indexed next.
    ASSERT_EQ(entries.size(), 2u);
    // user facility (8) + notice (5); warning goes in as an error (3).
    EXPECT_TRUE(entries[0].starts_with("<13>")) << entries[0];
    EXPECT_TRUE(entries[1].starts_with("<11>")) << entries[1];
    EXPECT_NE(entries[0].find(" com.example.test["), std::string::npos);
    EXPECT_TRUE(entries[1].ends_with("]: [TDT] slow")) << entries[1];

    AppLogger::setPersistDebugMessages(true);
    logger.debug("d");
    logger.info("i");
    // Turned off before the assertion below, which would leave the test on failure and keep the
    // switch on for later tests.
    AppLogger::setPersistDebugMessages(false);
    entries = syslog.drain();
    // Two and not four, since the first drain already took the earlier entries. With the user
    // facility (8), debug (7) gives 15 and info (6) gives 14.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].starts_with("<15>"));
    EXPECT_TRUE(entries[1].starts_with("<14>"));
}

TEST(AppLogger, ClosedStandardErrorIsReportedOnStandardOutput) {
    SystemLogSocket syslog;
    CapturedFd out(STDOUT_FILENO);
    // The duplicate keeps the real standard error reachable while descriptor 2 is closed, so it
    // can be put back after the one warning.
    int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    AppLogger("HFTreeLister").warning("still here");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text = out.text();
    // Standard output returns before the checks, otherwise a failure would be printed into the
    // capture file and deleted with it.
    out.restore();
    EXPECT_TRUE(text.starts_with("Failed to write to stderr: ")) << text;
    EXPECT_TRUE(text.ends_with("\n"));
    // Losing standard error does not cost the system log its entry: the warning still arrives
    // there, once.
    auto entries = syslog.drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].ends_with("[HFTreeLister] still here"));
}
