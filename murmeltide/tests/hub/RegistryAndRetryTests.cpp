/*
 * Checks how registry addresses and proxies are taken from the environment, how download errors
 * read, and how RetryPolicy classifies failures, pauses and gives up. No server is started:
 * addresses are built and compared, and failures are thrown by lambdas. Environment variables and
 * the retry sleeper are shared by the whole process, so ScopedEnv and RecordingSleeper change them
 * for a scope and put them back. In the retry tests an attempt throws, the policy decides, the
 * pause is noted, and the next attempt runs or the last error comes out.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "LoopbackHubServer.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

namespace murmeltide {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;

constexpr const char* kVad = "Kestrelhaven/silero-vad-coreml";

TEST(ModelRegistry, BaseAddressComesFromTheEnvironmentUntouched) {
    {
        // Unset explicitly, since a value from the developer's shell would win over
        // MODEL_REGISTRY_URL.
        ScopedEnv reg("REGISTRY_URL", std::nullopt);
        ScopedEnv model("MODEL_REGISTRY_URL", "https://mirror.example");
        EXPECT_EQ(ModelRegistry::resolveModel(kVad, "config.json").absoluteString,
                  "https://mirror.example/Kestrelhaven/silero-vad-coreml/resolve/main/config.json");
    }
    {
        // With both variables set, REGISTRY_URL wins. Its trailing slash is kept as given, so
        // joining it to "/Kestrelhaven/..." yields the double slash expected below.
        ScopedEnv reg("REGISTRY_URL", "https://first.example/");
        ScopedEnv model("MODEL_REGISTRY_URL", "https://second.example");
        EXPECT_EQ(ModelRegistry::resolveModel(kVad, "config.json").absoluteString,
                  "https://first.example//Kestrelhaven/silero-vad-coreml/resolve/main/config.json");
        EXPECT_EQ(ModelRegistry::apiModels(kVad, "tree/main").absoluteString,
                  "https://first.example//api/models/Kestrelhaven/silero-vad-coreml/tree/main");
    }
    {
        // The expected addresses begin at the slash: a variable that is set does not fall back to
        // the default host, even when the result is a relative address.
        ScopedEnv reg("REGISTRY_URL", "");
        const Url relative = ModelRegistry::resolveModel(kVad, "config.json");
        EXPECT_EQ(relative.absoluteString,
                  "/Kestrelhaven/silero-vad-coreml/resolve/main/config.json");
        EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/set"), "/datasets/org/set/resolve/main");
    }
    {
        ScopedEnv reg("REGISTRY_URL", std::nullopt);
        ScopedEnv model("MODEL_REGISTRY_URL", std::nullopt);
        EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::defaultBaseURL);
    }
}

TEST(ModelRegistry, UnparsableUrlIsReportedWithTheWholeString) {
    ScopedEnv reg("REGISTRY_URL", "https://hub.example");
    try {
        // The spaces make the address unparsable. The message must show the whole joined string
        // unescaped, so that the offending part can be seen.
        ModelRegistry::resolveModel(kVad, "a file with spaces.json");
        FAIL() << "expected invalidURL";
    } catch (const ModelRegistryError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid URL construction: https://hub.example/Kestrelhaven/silero-vad-coreml/"
                     "resolve/main/a file with spaces.json");
    }
}

// The override cannot be cleared again, so it is exercised in a child process.
TEST(ModelRegistryDeathTest, HostOverrideWinsOverTheEnvironment) {
    // This style starts the test binary afresh for the child instead of continuing from a plain
    // fork, which matters once the process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both the variable and the override are set in the child alone, so later tests in the parent
    // still see no override. The exit code carries the comparison: 0 if the override won, 1 if
    // not.
    EXPECT_EXIT(
        {
            ::setenv("REGISTRY_URL", "https://env.example", 1);
            ModelRegistry::setBaseURL("https://host.example");
            std::exit(ModelRegistry::baseURL() == "https://host.example" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModelRegistry, ProxiesNeedHostAndPort) {
    LogCapture log;
    {
        ScopedEnv https("https_proxy", "http://proxy.example:3128/some/path");
        ScopedEnv http("http_proxy", "http://proxy.example");
        const auto config = ModelRegistry::proxyConfiguration();
        // One usable proxy is enough for a configuration. The assertion ends the test here if
        // there is none, before the optional is dereferenced.
        ASSERT_TRUE(config.has_value());
        // Host and port are kept and the path is dropped. The HTTP proxy gives no port, and none
        // is assumed for it: the entry stays unset and a log line reports it.
        EXPECT_EQ(config->https, (ProxyEndpoint{"proxy.example", 3128}));
        EXPECT_FALSE(config->http.has_value());
    }
    EXPECT_TRUE(log.contains("Configured HTTPS proxy: proxy.example:3128"));
    EXPECT_TRUE(log.contains("Invalid HTTP proxy URL: http://proxy.example"));
    {
        ScopedEnv https("https_proxy", "not a url");
        ScopedEnv http("http_proxy", std::nullopt);
        // With no usable proxy the result is no configuration at all, not one with two unset
        // entries.
        EXPECT_FALSE(ModelRegistry::proxyConfiguration().has_value());
    }
    ScopedEnv https("https_proxy", std::nullopt);
    ScopedEnv http("http_proxy", std::nullopt);
    EXPECT_FALSE(ModelRegistry::proxyConfiguration().has_value());
}

TEST(DownloadError, DescriptionsCarryTheirPayloads) {
    // An empty list leaves the text ending after the colon and space; two names are joined with a
    // comma.
    EXPECT_STREQ(DownloadError::modelMissing("silero-vad", {}).what(),
                 "Murmeltide offline mode: required models missing for silero-vad: ");
    EXPECT_STREQ(DownloadError::modelMissing("r", {"a", "b"}).what(),
                 "Murmeltide offline mode: required models missing for r: a, b");
    EXPECT_STREQ(DownloadError::rateLimited(503, "busy").what(),
                 "Hugging Face rate limit encountered: busy");
    // The underlying error's own description follows the file name, so the HTTP status reaches the
    // reader through two layers.
    EXPECT_STREQ(
        DownloadError::downloadFailed("a.bin", std::make_shared<DomainError>(httpStatusError(404)))
            .what(),
        "Failed to download a.bin: The operation couldn\u2019t be completed. (HTTP error 404.)");
    EXPECT_STREQ(DownloadError::invalidResponse().what(),
                 "Received an invalid response from Hugging Face.");
    EXPECT_STREQ(DownloadError::invalidArtifact("x", "empty file").what(),
                 "Downloaded artifact for x is invalid (empty file); refusing to cache it.");
    EXPECT_STREQ(DownloadError::networkDisabled("download(x)").what(),
                 "Murmeltide offline mode: download(x) blocked");
}

TEST(RetryPolicy, ClassifiesFailures) {
    // The generic parameter keeps the concrete type of the error, so the exception pointer holds a
    // UrlError or DownloadError and not a sliced base.
    auto retryable = [](auto error) {
        return RetryPolicy::isRetryable(std::make_exception_ptr(error));
    };
    auto http = [](int code) {
        return DownloadError::downloadFailed("p",
                                             std::make_shared<DomainError>(httpStatusError(code)));
    };
    EXPECT_TRUE(retryable(UrlError(UrlErrorCode::timedOut, "t")));
    EXPECT_TRUE(retryable(UrlError(UrlErrorCode::networkConnectionLost, "t")));
    EXPECT_FALSE(retryable(UrlError(UrlErrorCode::cancelled, "t")));
    EXPECT_FALSE(retryable(UrlError(UrlErrorCode::badURL, "t")));
    EXPECT_TRUE(retryable(DownloadError::rateLimited(429, "m")));
    EXPECT_TRUE(retryable(DownloadError::invalidArtifact("p", "r")));
    // 500 and 599 are the ends of the retryable server range; 600 lies just outside it.
    EXPECT_TRUE(retryable(http(500)));
    EXPECT_TRUE(retryable(http(599)));
    EXPECT_FALSE(retryable(http(404)));
    EXPECT_FALSE(retryable(http(600)));
    EXPECT_FALSE(retryable(DownloadError::networkDisabled("x")));
    EXPECT_FALSE(retryable(DownloadError::htmlErrorResponse("p", "s")));
    // The same 429 is retryable on its own above. The wrapper is not, so a caller has to take the
    // inner error out before asking.
    EXPECT_FALSE(retryable(
        RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 3)));
    EXPECT_FALSE(retryable(std::runtime_error("other")));
}

// Swaps the process-wide sleeper for one that notes the pause and returns at once, and restores
// the former one on destruction. The installed lambda points at this object, so it must stay where
// it was built for as long as retries run.
struct RecordingSleeper {
    std::vector<double> pauses;
    RetryPolicy::Sleeper previous;
    RecordingSleeper() {
        previous =
            RetryPolicy::setSleeper([this](double s, std::stop_token) { pauses.push_back(s); });
    }
    ~RecordingSleeper() { RetryPolicy::setSleeper(previous); }
};

TEST(RetryPolicy, BacksOffAndThrowsTheLastFailure) {
    RecordingSleeper sleeper;
    const AppLogger logger("Test");
    ::testing::internal::CaptureStderr();
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetries("model.bin", 4, 1.0, logger,
                                          [&](int attempt) -> int {
                                              // Attempts are numbered from 1: the counter is
                                              // raised before the comparison.
                                              EXPECT_EQ(attempt, ++calls);
                                              throw UrlError(UrlErrorCode::timedOut,
                                                             "The request timed out.");
                                          }),
                 UrlError);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 4);
    // Pauses double from the base of 1.0. Four attempts give three pauses, as none follows the
    // last failure.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{1.0, 2.0, 4.0}));
    // The error text ends in a period and the log format adds its own, hence the two in a row.
    EXPECT_NE(err.find("[WARN] [Murmeltide.Test] Download attempt 1 for model.bin failed: The "
                       "request timed out.. Retrying in 1.0s."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Download attempt 3 for model.bin failed"), std::string::npos);
    EXPECT_EQ(err.find("Download attempt 4"), std::string::npos);
}

TEST(RetryPolicy, HonoursServerHintsUpToThirtySeconds) {
    const AppLogger logger("Test");
    struct Case {
        double hint;
        double pause;
        bool suffix;
    };
    // The base pause is 1.0. A hint of 10 exceeds it and is used; 120 is cut to 30; a hint of 1
    // does not exceed the computed pause, so that one stands and the log does not credit the
    // server.
    for (const Case c : {Case{10, 10.0, true}, Case{120, 30.0, true}, Case{1, 1.0, false}}) {
        // A new sleeper for each case, so the list holds the single pause of this case.
        RecordingSleeper sleeper;
        ::testing::internal::CaptureStderr();
        int calls = 0;
        const int result = RetryPolicy::withRetries("f", 2, 1.0, logger, [&](int) {
            if (++calls == 1) {
                throw RetryAfterHint(
                    std::make_exception_ptr(DownloadError::rateLimited(429, "slow down")), c.hint);
            }
            return 7;
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 7);
        EXPECT_EQ(sleeper.pauses, std::vector<double>{c.pause});
        EXPECT_EQ(err.find("(server Retry-After)") != std::string::npos, c.suffix) << err;
    }
}

TEST(RetryPolicy, FinalFailuresAreNotRetriedAndHintsAreUnwrapped) {
    RecordingSleeper sleeper;
    const AppLogger logger("Test");
    int calls = 0;
    try {
        RetryPolicy::withRetries("f", 4, 1.0, logger, [&](int) -> int {
            ++calls;
            // A hint does not make a 404 retryable. The catch below expects the inner
            // DownloadError, so the wrapper must be gone when the error leaves withRetries().
            throw RetryAfterHint(std::make_exception_ptr(DownloadError::downloadFailed(
                                     "f", std::make_shared<DomainError>(httpStatusError(404)))),
                                 5);
        });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(RetryPolicy::withRetries(
                     "f", 4, 1.0, logger,
                     [&](int) -> int { throw DownloadError::networkDisabled("download(f)"); }),
                 DownloadError);
    EXPECT_EQ(RetryPolicy::withRetries("f", 1, 1.0, logger, [](int) { return 3; }), 3);
    // Covers the three calls above: two final failures and one success on a single permitted
    // attempt.
    EXPECT_TRUE(sleeper.pauses.empty());
    // With no attempt allowed there is neither a value nor a failure to hand back, so the count
    // itself is rejected.
    EXPECT_THROW(RetryPolicy::withRetries("f", 0, 1.0, logger, [](int) { return 3; }),
                 std::invalid_argument);
}

TEST(RetryPolicy, CancellationCutsThePauseShort) {
    const AppLogger logger("Test");
    std::stop_source stop;
    // Stop is requested before the call and the sleeper is not replaced here. A 429 would normally
    // be retried after the base pause of 1000 seconds, so ignoring the token would hang the test
    // for over sixteen minutes.
    stop.request_stop();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(
        RetryPolicy::withRetries(
            "f", 4, 1000.0, logger, [](int) -> int { throw DownloadError::rateLimited(429, "m"); },
            stop.get_token()),
        CancellationError);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace murmeltide
