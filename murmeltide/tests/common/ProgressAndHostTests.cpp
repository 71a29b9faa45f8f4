/*
 * Exercises progress reporting, performance metrics and host facts. For progress, an emitter hands
 * out a shared stream, values are reported into it, and the tests read it back either afterwards
 * or from a second thread. Every stream has to be ended by finishing, failing or destroying the
 * emitter, because a reader waits for more until then. The host tests replace the system lookup
 * with a map, and the logging test binds its own datagram socket in place of the system log.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "murmeltide/common/ASRPerformanceMetrics.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/ProgressEmitter.hpp"
#include "murmeltide/common/SystemInfo.hpp"

using namespace murmeltide;

namespace {

// Reads until the stream reports its end, so it returns only after the emitter has ended the
// stream. If the stream ended with an error, that error is thrown from here and the values read so
// far are lost.
std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    while (auto v = stream.next())
        values.push_back(*v);
    return values;
}

}  // namespace

// Values wait in the stream, so the whole sequence can be read after the emitter has finished.
TEST(ProgressEmitter, ClampsAndEndsWithOne) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureStream();
    EXPECT_EQ(emitter.ensureStream(), stream);  // same stream, 0.0 sent once
    emitter.report(0.5);
    emitter.report(-0.2);
    emitter.report(1.7);
    emitter.finish();
    // The 0.0 in front comes from opening the stream, -0.2 is raised to 0.0 and 1.7 is cut to 1.0.
    // Finishing adds its own 1.0 even though the last report already reached it.
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.5, 0.0, 1.0, 1.0}));

    // The next operation gets a fresh stream that again starts at 0.0.
    auto second = emitter.ensureStream();
    EXPECT_NE(second, stream);
    emitter.finish();
    EXPECT_EQ(drain(*second), (std::vector<double>{0.0, 1.0}));
}

// Before a stream exists, reports and endings must leave no trace: neither 0.3 nor the ignored
// error may turn up in the stream opened afterwards.
TEST(ProgressEmitter, InactiveCallsDoNothingAndFailEndsWithTheError) {
    ProgressEmitter emitter;
    emitter.report(0.3);
    emitter.finish();
    emitter.fail(std::make_exception_ptr(std::runtime_error("ignored")));

    auto stream = emitter.ensureStream();
    emitter.report(0.25);
    emitter.fail(std::make_exception_ptr(std::runtime_error("decoder broke")));
    emitter.report(0.9);  // after the failure: nothing
    // Values reported before the failure are still delivered in order, and the error comes only
    // when they are used up.
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.25);
    try {
        stream->next();
        FAIL() << "the stream should end with the error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "decoder broke");
    }
}

// An operation abandoned halfway must release its reader, but must not look complete, so no 1.0 is
// sent.
TEST(ProgressEmitter, DestroyingTheEmitterEndsAnOpenStreamWithoutOne) {
    std::shared_ptr<ProgressStream> stream;
    std::vector<double> seen;
    std::thread reader;
    {
        // The inner scope ends the emitter's life while the reader may still be waiting. The
        // stream outlives it through the shared pointer declared outside.
        ProgressEmitter emitter;
        stream = emitter.ensureStream();
        emitter.report(0.4);
        reader = std::thread([&] { seen = drain(*stream); });
    }
    // This would hang if destruction left the stream open. The join also makes it correct to read
    // the collected values here.
    reader.join();
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.4}));
}

TEST(ProgressEmitter, ReaderOnAnotherThreadSeesEveryValue) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureStream();
    std::vector<double> seen;
    std::thread reader([&] { seen = drain(*stream); });
    for (int i = 1; i <= 100; ++i)
        emitter.report(i / 100.0);
    emitter.finish();
    reader.join();
    // A hundred reports, plus the opening 0.0 and the closing 1.0. Index 0 holds the opening
    // value, so index 50 holds 50 / 100.
    ASSERT_EQ(seen.size(), 102u);
    EXPECT_EQ(seen[50], 0.5);
}

// The summary's digits depend on rounding: 42.25 is exact in binary, so one decimal takes the even
// neighbour 42.2, while 0.0125 is not exact and comes out as 0.013.
TEST(ASRPerformanceMetrics, JsonAndSummary) {
    ASRPerformanceMetrics m{0.0125, 1.5, 0.25, 2.0, 42.25f, 310.0f, std::nullopt};
    nlohmann::json json = m.toJson();
    // A missing GPU figure leaves its key out altogether, and reading the JSON back must restore
    // it as absent.
    EXPECT_FALSE(json.contains("gpuUtilization"));
    EXPECT_EQ(ASRPerformanceMetrics::fromJson(json), m);
    EXPECT_EQ(m.summary(),
              "Performance Metrics:\n- Preprocessor: 0.013s\n- Encoder: 1.500s\n- Decoder: "
              "0.250s\n- Total: 2.000s\n- RTFx: 42.2x real-time\n- Peak Memory: 310.0 MB\n"
              "- GPU Utilization: N/A");

    m.gpuUtilization = 12.5f;
    json = m.toJson();
    EXPECT_EQ(json["gpuUtilization"], 12.5);
    EXPECT_TRUE(m.summary().ends_with("- GPU Utilization: 12.5%"));
    EXPECT_EQ(ASRPerformanceMetrics::fromJson(json), m);

    // Only the GPU figure is optional; losing another key must be an error and not a silent zero.
    json.erase("rtfx");
    EXPECT_THROW(ASRPerformanceMetrics::fromJson(json), nlohmann::json::exception);
}

TEST(SystemInfo, ChipFallsBackToModelThenUnknown) {
    std::map<std::string, std::string> host = {{"machdep.cpu.brand_string", "Ryzen 9"},
                                               {"hw.model", "Board X"}};
    // The map is captured by reference, so each change to it below is what the next lookup sees.
    auto reader = [&](std::string_view name) -> std::optional<std::string> {
        auto it = host.find(std::string(name));
        if (it == host.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(SystemInfo::chipName(reader), "Ryzen 9");
    host["machdep.cpu.brand_string"] = "";  // a zero-length value counts as unreadable
    EXPECT_EQ(SystemInfo::chipName(reader), "Board X");
    host.clear();
    EXPECT_EQ(SystemInfo::chipName(reader), "UnknownChip");

    std::string line = SystemInfo::summary(reader);
    EXPECT_NE(line.find(", chip=UnknownChip, cores="), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(", rosetta=false")) << line;
    host["sysctl.proc_translated"] = "1";
    EXPECT_TRUE(SystemInfo::summary(reader).ends_with(", rosetta=true"));
}

TEST(SystemInfo, MemoryTextAndResidentSize) {
    EXPECT_EQ(SystemInfo::formatMemory(512), "512 bytes");
    // Units step by 1024: 1536 KiB is 1.5 MB, and a whole number such as 16 GB is written without
    // a decimal.
    EXPECT_EQ(SystemInfo::formatMemory(1536ull * 1024), "1.5 MB");
    EXPECT_EQ(SystemInfo::formatMemory(16ull << 30), "16 GB");
    auto current = SystemInfo::currentResidentMemoryBytes();
    // Read after the current size, so growth between the two calls cannot make the peak look
    // smaller.
    auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 0u);
    EXPECT_GE(*peak, *current);
}

// Ten threads ask for the same line, each with a logger of its own, so the guard has to be shared
// beyond one logger object.
TEST(SystemInfo, ConcurrentLogOnceWritesOneLine) {
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() / ("murmeltide-hostlog-" + std::to_string(getpid()));
    // Binding fails if the path already exists, for instance after an earlier run that did not
    // reach its end.
    fs::remove(path);
    // Datagrams keep one log entry per receive. Non-blocking mode lets the counting loop end once
    // the queue is empty, where a blocking socket would wait forever.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is never written, so the path stays terminated
    // even when it is cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string previous = AppLogger::systemLogSocketPath();
    AppLogger::setSystemLogSocketPath(path.string());
    AppLogger::setPersistDebugMessages(true);

    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([] { SystemInfo::logOnce(AppLogger("AsrModels")); });
    }
    for (auto& t : threads)
        t.join();
    // Both settings are process-wide, so they are put back before the checks, and only after every
    // thread has been joined.
    AppLogger::setPersistDebugMessages(false);
    AppLogger::setSystemLogSocketPath(previous);

    int lines = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        std::string entry(buffer, static_cast<size_t>(n));
        EXPECT_NE(entry.find("[AsrModels] Host environment: "), std::string::npos) << entry;
        ++lines;
    }
    EXPECT_EQ(lines, 1);
    ::close(fd);
    fs::remove(path);
}
