/*
 * Drives ModelHub::downloadRemoteFile against a loopback HTTP server and checks the result or
 * exception, the requests that reached the server, the pauses between attempts and what stays on
 * disk. The state carried from one call to the next lies in three sibling paths: the destination,
 * its ".partial" and the validator in ".partial.etag". A test that needs an interrupted transfer
 * writes the last two itself, installs a handler or queues replies, and only then calls fetch. The
 * closing tests need no server: they give Retry-After values and text straight to the parsing
 * helpers.
 */
#include <latch>
#include <memory>
#include <thread>

#include "HubFixture.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using testing::HubReply;
using testing::HubRequest;
using testing::LoopbackHubServer;

constexpr const char* kRepo = "Kestrelhaven/test-coreml";
// Two folders deep, so a download has to create parents, and a test can put a plain file where the
// first folder belongs.
constexpr const char* kFile = "Encoder.mlmodelc/weights/weight.bin";

// The helper paths are built from destination() by the suffixes the downloader itself uses. If
// those suffixes drift apart, a staged partial goes unnoticed and the resume tests see a request
// without a Range.
class FileTransfer : public testing::HubTest {
protected:
    fs::path destination() const { return dir() / "repo" / kFile; }
    fs::path partial() const { return fs::path(destination().string() + ".partial"); }
    fs::path validator() const { return fs::path(partial().string() + ".etag"); }
    std::string filePath() const { return resolvePath(kRepo, kFile); }

    // size is the length the listing gives; -1 stands for a length not known, so nothing is
    // compared with it. The false means that a file standing in a folder's place is left there and
    // reported as FileError.
    ModelHub::DownloadOutcome fetch(std::int64_t size, const ModelHub::ByteProgress& progress = {},
                                    std::stop_token stop = {}) {
        return ModelHub::downloadRemoteFile({kFile, size}, kRepo, destination(), false,
                                            std::nullopt, progress, stop);
    }

    // Returns the detail of the refusal so that a table of cases can compare it. A download that
    // succeeds yields "no error", which then shows up in the failed comparison; an exception of
    // another type leaves the helper and fails the test.
    std::string reasonOf(std::int64_t size) {
        try {
            fetch(size);
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
            return e.detail();
        }
        return "no error";
    }
};

// Presence is decided before size: "old" is 3 bytes against a listed 5000 and still counts as
// present, and the partial beside it is left alone.
TEST_F(FileTransfer, ExistingDestinationsAndEmptyFilesNeedNoRequest) {
    write(destination(), "old");
    write(partial(), "keep");
    EXPECT_EQ(fetch(5000), ModelHub::DownloadOutcome::alreadyPresent);
    EXPECT_EQ(read(destination()), "old");
    EXPECT_TRUE(fs::exists(partial()));
    fs::remove_all(dir() / "repo");
    // A folder at the destination counts as present too.
    fs::create_directories(destination());
    EXPECT_EQ(fetch(5000), ModelHub::DownloadOutcome::alreadyPresent);
    fs::remove_all(dir() / "repo");
    // A listed size of 0 says everything about the content, so the file is created locally.
    EXPECT_EQ(fetch(0), ModelHub::DownloadOutcome::createdEmpty);
    EXPECT_EQ(fs::file_size(destination()), 0u);
    // Holds for the three calls together, since the server's record is not cleared between them.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileTransfer, DownloadsValidatesAndMovesIntoPlace) {
    const std::string body = content(5000);
    serveFile(kRepo, kFile, body);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    EXPECT_EQ(fetch(5000, [&](std::int64_t w, std::int64_t t) { progress.emplace_back(w, t); }),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    // Neither helper file may outlive a success: a validator left here could be paired with a
    // later partial of other content.
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(validator()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>{5000, 5000}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // With no partial on disk there is no offset to resume from, so the whole file is asked for.
    EXPECT_FALSE(requests[0].header("Range").has_value());
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST_F(FileTransfer, PathsArePercentEncoded) {
    const std::string body = content(10);
    // The handler sits at the encoded path, so a request with a raw space would miss it. The local
    // name keeps its space.
    server.on(resolvePath(kRepo, "voices/a%20b.bin"),
              [body](const HubRequest& r) { return LoopbackHubServer::file(r, body, "\"e\""); });
    EXPECT_EQ(ModelHub::downloadRemoteFile({"voices/a b.bin", -1}, kRepo, dir() / "a b.bin", false),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(dir() / "a b.bin"), body);
}

TEST_F(FileTransfer, ResumesAStoredPartialWithItsValidator) {
    const std::string body = content(5000);
    serveFile(kRepo, kFile, body);
    write(partial(), body.substr(0, 1000));
    // The stored validator ends in a newline here, and the If-Range expected below has none:
    // surrounding whitespace must be stripped before it goes into a header.
    write(validator(), "\"v1\"\n");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    EXPECT_EQ(fetch(5000, [&](std::int64_t w, std::int64_t t) { progress.emplace_back(w, t); }),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
    ASSERT_FALSE(progress.empty());
    // Progress counts from the start of the file, not of the request: the first report is already
    // past the 1000 stored bytes, out of 5000.
    EXPECT_GT(progress.front().first, 1000);
    EXPECT_EQ(progress.front().second, 5000);
}

TEST_F(FileTransfer, AnOpenEndedContentRangeCountsFromTheResumeOffset) {
    const std::string body = content(5000);
    server.on(filePath(), [body](const HubRequest&) {
        // The "*" leaves the full length unstated and the body holds only 4000 bytes. The total
        // reported must be 1000 + 4000 = 5000; taking the body's length alone would give 4000.
        HubReply tail{206, {{"Content-Range", "bytes 1000-4999/*"}}, body.substr(1000), {}, {}};
        return tail;
    });
    write(partial(), body.substr(0, 1000));
    write(validator(), "\"v1\"");
    std::int64_t total = 0;
    EXPECT_EQ(fetch(5000, [&](std::int64_t, std::int64_t t) { total = t; }),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(read(destination()), body);
}

// The server has the right file throughout, so the only thing that can stop the first call is the
// plain file named like the first folder of kFile. The second call passes true and may replace it.
TEST_F(FileTransfer, BlockingFilesAreReplacedOnlyWhenAsked) {
    serveFile(kRepo, kFile, content(10));
    write(dir() / "repo" / "Encoder.mlmodelc", "a file where a folder belongs");
    EXPECT_THROW(fetch(10), FileError);
    EXPECT_EQ(ModelHub::downloadRemoteFile({kFile, 10}, kRepo, destination(), true),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), content(10));
}

TEST_F(FileTransfer, AChangedValidatorRestartsFromTheBeginning) {
    const std::string body = content(3000, 'A');
    serveFile(kRepo, kFile, body, "\"new\"");
    // The filler differs from the body's, so old bytes spliced into the result would show in the
    // comparison.
    write(partial(), content(1000, 'z'));
    write(validator(), "\"old\"");
    // The response to the stale range is the whole file. Until it has arrived and proved to be
    // the file, the old partial and its validator stand as they were.
    std::vector<std::string> during;
    // The callback runs while the body is still arriving, which makes it the place to look at the
    // disk mid-transfer. Only the first report takes the snapshot.
    EXPECT_EQ(fetch(3000,
                    [&](std::int64_t, std::int64_t) {
                        if (during.empty())
                            during = {read(partial()), read(validator())};
                    }),
              ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    EXPECT_EQ(during, (std::vector<std::string>{content(1000, 'z'), "\"old\""}));
    EXPECT_FALSE(fs::exists(validator()));
}

// Whatever answers a resume, the bytes already there are only ever added to: an error page, a
// range or a length other than the file's is refused at once (no retry against an error page)
// and the next call resumes from the same byte.
TEST_F(FileTransfer, AnAnswerToAResumeThatIsNotTheRestKeepsWhatArrived) {
    const std::string body = content(5000);
    const std::string page = "<!DOCTYPE html><html><body>Sign in to continue</body></html>";
    // Padded with blanks to exactly 5000 bytes, so a length check passes and only a look at the
    // first bytes can tell it from the file.
    std::string paddedPage = page + std::string(5000 - page.size(), ' ');
    using Kind = DownloadError::Kind;
    struct Case {
        const char* name;
        HubReply reply;
        Kind kind;
    };
    // With 1000 of 5000 bytes stored, two answers fit: a 206 for bytes 1000-4999, or a 200 with
    // all 5000 bytes. Each case departs from that in one way. For example, 1000-5999/6000 starts
    // at the right byte but belongs to a file 1000 bytes longer, and the last case announces 4000
    // bytes and delivers 3000.
    const Case cases[] = {
        {"an error page", HubReply{200, {{"Content-Type", "text/html"}}, page, {}, {}},
         Kind::htmlErrorResponse},
        {"an error page of the file's length without its type",
         HubReply{200, {{"ETag", "\"v2\""}}, paddedPage, {}, {}}, Kind::htmlErrorResponse},
        {"a whole file of another length", HubReply{200, {}, content(3000), {}, {}},
         Kind::invalidResponse},
        {"the range from the start",
         HubReply{206, {{"Content-Range", "bytes 0-4999/5000"}}, body, {}, {}},
         Kind::invalidResponse},
        {"a range of a longer file",
         HubReply{206, {{"Content-Range", "bytes 1000-5999/6000"}}, content(5000), {}, {}},
         Kind::invalidResponse},
        {"a range whose body falls short of it",
         HubReply{
             206, {{"Content-Range", "bytes 1000-4999/5000"}}, body.substr(1000, 3000), {}, {}},
         Kind::invalidResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(partial(), body.substr(0, 1000));
        write(validator(), "\"v1\"");
        server.queue(filePath(), {c.reply});
        // The count runs on across the cases, so each one is measured from its own start.
        const std::size_t before = server.count(filePath());
        try {
            fetch(5000);
            ADD_FAILURE() << "accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            // Said of the file asked for, in one sentence: no listing, no JSON.
            if (c.kind == Kind::htmlErrorResponse) {
                EXPECT_EQ(std::string(e.what()),
                          "HuggingFace sent an HTML page instead of the rest of " +
                              std::string(kFile) + "; what arrived before is kept.");
            }
        }
        // Exactly one more request: a second would mean the refusal was retried.
        EXPECT_EQ(server.count(filePath()), before + 1);
        EXPECT_EQ(read(partial()), body.substr(0, 1000));
        EXPECT_EQ(read(validator()), "\"v1\"");
        EXPECT_FALSE(fs::exists(destination()));
        // A whole-file answer to a resume must not be written over the partial, and a refused one
        // must not leave this file behind either.
        EXPECT_FALSE(fs::exists(partial().string() + ".whole"));
    }
    EXPECT_TRUE(pauses.empty());

    // After six refusals the untouched partial is still good for a resume from byte 1000.
    serveFile(kRepo, kFile, body);
    EXPECT_EQ(fetch(5000), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
}

TEST_F(FileTransfer, PartialsWithoutValidatorOrAlreadyCompleteNeedNoResume) {
    const std::string body = content(2000);
    serveFile(kRepo, kFile, body);
    // Without a validator the server cannot be asked whether these 700 bytes belong to its present
    // file, so they are dropped and the download starts at byte 0.
    write(partial(), content(700, 'q'));
    EXPECT_EQ(fetch(2000), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].header("Range").has_value());

    // The destination has to go first, or the next call would stop at alreadyPresent and never
    // look at the partial.
    fs::remove(destination());
    // All 2000 listed bytes are already here, so the partial only needs moving into place: the
    // request count stays at 1.
    write(partial(), body);
    write(validator(), "\"v1\"");
    EXPECT_EQ(fetch(2000), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(validator()));
}

TEST_F(FileTransfer, ADroppedConnectionIsResumedOnTheNextAttempt) {
    const std::string body = content(6000);
    int calls = 0;
    server.on(filePath(), [&, body](const HubRequest& r) {
        // The first attempt is cut after 2500 of 6000 bytes; later ones are answered in full,
        // honouring the Range. The second request must therefore start at exactly 2500, after one
        // pause of a second.
        if (++calls == 1) {
            HubReply cut = LoopbackHubServer::file(r, body, "\"v1\"");
            cut.dropAfter = 2500;
            return cut;
        }
        return LoopbackHubServer::file(r, body, "\"v1\"");
    });
    EXPECT_EQ(fetch(6000), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=2500-");
    EXPECT_EQ(pauses, std::vector<double>{1.0});
}

// If-Range needs a strong validator, and a tag starting with W/ is weak. Last-Modified takes its
// place when there is one; otherwise nothing is stored and the partial cannot be resumed. A strong
// tag wins over the date.
TEST_F(FileTransfer, WeakTagsGiveWayToLastModified) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {{{"ETag", "W/\"weak\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         "Wed, 21 Oct 2015 07:28:00 GMT"},
        {{{"ETag", "W/\"weak\""}}, std::nullopt},
        {{{"ETag", "\"strong\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
         "\"strong\""},
    };
    for (const Case& c : cases) {
        // Clears the previous case's validator, which would otherwise be read as this one's.
        fs::remove_all(dir() / "repo");
        // Cut after 100 of 4000 bytes so that the run fails: a finished download would have
        // removed the validator under test.
        HubReply cut{200, c.headers, content(4000), 100, {}};
        server.queue(filePath(), {cut});
        EXPECT_THROW(fetch(4000), UrlError);
        EXPECT_EQ(fs::exists(validator()) ? std::optional(read(validator())) : std::nullopt,
                  c.stored);
    }
}

TEST_F(FileTransfer, RejectedRangeDiscardsThePartialAndStartsOver) {
    const std::string body = content(1500);
    // 1000 bytes lie within the listed 1500, so the range looks valid from this side and only the
    // server's 416 rejects it. The 'x' filler would betray any old byte kept in the result.
    write(partial(), content(1000, 'x'));
    write(validator(), "\"v1\"");
    server.queue(filePath(), {HubReply{416, {}, "", {}, {}},
                              HubReply{200, {{"ETag", "\"v2\""}}, body, {}, {}}});
    EXPECT_EQ(fetch(1500), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].header("Range").has_value());
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

TEST_F(FileTransfer, StatusFailuresAreRetriedOnlyWhenTransient) {
    // A 404 will not change by asking again, so it costs one request.
    server.queue(filePath(), {HubReply{404, {}, "missing", {}, {}}});
    try {
        fetch(100);
        FAIL();
    } catch (const DownloadError& e) {
        // ASSERT rather than EXPECT, because underlying() is dereferenced next.
        ASSERT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_EQ(e.underlying()->domain(), "HTTP");
        EXPECT_EQ(e.underlying()->code(), 404);
    }
    EXPECT_EQ(server.count(filePath()), 1u);

    // The last queued reply is repeated, so this single 500 answers every attempt. Four attempts
    // take the count from 1 to 5, with waits of 1, 2 and 4 seconds between them and none after the
    // last.
    server.queue(filePath(), {HubReply{500, {}, "oops", {}, {}}});
    EXPECT_THROW(fetch(100), DownloadError);
    EXPECT_EQ(server.count(filePath()), 5u);
    EXPECT_EQ(pauses, (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(FileTransfer, RateLimitsWaitForRetryAfter) {
    const std::string body = content(64);
    // The server's own delay replaces the usual 1 and 2 seconds, up to a ceiling: 10 is taken as
    // it is, 120 is cut to 30.
    server.queue(filePath(), {HubReply{503, {{"Retry-After", "10"}}, "", {}, {}},
                              HubReply{429, {{"Retry-After", "120"}}, "", {}, {}},
                              HubReply{200, {{"ETag", "\"e\""}}, body, {}, {}}});
    EXPECT_EQ(fetch(64), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(pauses, (std::vector<double>{10.0, 30.0}));

    fs::remove(destination());
    // A 429 on every attempt ends as rateLimited with its status code, not as the downloadFailed
    // that other statuses give.
    server.queue(filePath(), {HubReply{429, {}, "", {}, {}}});
    try {
        fetch(64);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
        EXPECT_EQ(e.statusCode(), 429);
        EXPECT_EQ(e.detail(),
                  std::string("Rate limited while downloading ") + kFile + " (HTTP 429)");
    }
}

TEST_F(FileTransfer, HtmlAndWrongSizesAreNeverCached) {
    const std::string body = content(300);
    // Markup is recognised behind leading blanks and in capitals. A bad body on a 200 counts as
    // transient, so the second reply is asked for after one pause.
    server.queue(filePath(),
                 {HubReply{200, {}, "  \n<!DOCTYPE HTML><html>rate limited</html>", {}, {}},
                  HubReply{200, {{"ETag", "\"e\""}}, body, {}, {}}});
    EXPECT_EQ(fetch(300), ModelHub::DownloadOutcome::downloaded);
    EXPECT_EQ(read(destination()), body);
    EXPECT_EQ(pauses.size(), 1u);

    struct Case {
        HubReply reply;
        std::int64_t size;
        std::string reason;
    };
    // Each case trips one check and passes the earlier ones: the first body has the listed 300
    // bytes and only its type is wrong, while -1 turns the size comparison off so that markup or
    // emptiness is what gets reported. The header value comes back in lower case.
    const Case cases[] = {
        {HubReply{200, {{"Content-Type", "Text/HTML; Charset=UTF-8"}}, body, {}, {}}, 300,
         "server returned Content-Type: text/html; charset=utf-8"},
        {HubReply{200, {}, "\t<?XML version=\"1.0\"?><Error/>", {}, {}}, -1,
         "response body begins with HTML markup"},
        {HubReply{200, {}, body, {}, {}}, 400, "size mismatch (expected 400 bytes, got 300)"},
        {HubReply{200, {}, "", {}, {}}, -1, "empty file"},
    };
    for (const Case& c : cases) {
        fs::remove(destination());
        server.queue(filePath(), {c.reply});
        EXPECT_EQ(reasonOf(c.size), c.reason);
        // These bytes are wrong rather than incomplete, so the partial and validator go as well; a
        // later resume would build on them.
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_FALSE(fs::exists(partial()));
        EXPECT_FALSE(fs::exists(validator()));
    }
}

// A server that sends more than the listing gives (or never stops) is cut off at the listed size:
// nothing beyond it reaches the disk, and the file is refused; a resume keeps its bytes before.
TEST_F(FileTransfer, AnAnswerLongerThanTheListingStopsAtTheListedSize) {
    const std::string body = content(5000);
    // 4 << 20 is 4194304 bytes, far beyond the listed 5000, so a transfer that ignored the limit
    // would be plain to see in the progress reports.
    const std::string flood = content(4 << 20, 'k');
    struct Case {
        const char* name;
        bool resumed;
        HubReply reply;
    };
    const Case cases[] = {
        {"a whole file", false, HubReply{200, {{"ETag", "\"v1\""}}, flood, {}, {}}},
        {"a range that runs on", true,
         HubReply{206, {{"Content-Range", "bytes 1000-4999/5000"}}, flood, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir() / "repo");
        if (c.resumed) {
            write(partial(), body.substr(0, 1000));
            write(validator(), "\"v1\"");
        }
        server.queue(filePath(), {c.reply});
        // The call ends in an exception and its files are removed or restored, so the highest
        // count reported is the evidence of where writing stopped.
        std::int64_t most = 0;
        try {
            fetch(5000,
                  [&](std::int64_t written, std::int64_t) { most = std::max(most, written); });
            ADD_FAILURE() << "accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact) << e.what();
        }
        EXPECT_LE(most, 5000);
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_FALSE(fs::exists(partial().string() + ".whole"));
        // In a resume the first 1000 bytes came from an earlier answer and must remain exactly as
        // they were. In a fresh download the partial holds nothing but the refused answer, so it
        // goes.
        if (c.resumed) {
            EXPECT_EQ(read(partial()), body.substr(0, 1000));
        } else {
            EXPECT_FALSE(fs::exists(partial()));
        }
    }
}

// The refusal comes before any connection and is not retried, hence neither a request nor a pause.
TEST_F(FileTransfer, OfflineModeMakesNoRequest) {
    ModelHub::setOfflineMode(true);
    try {
        fetch(10);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(e.detail(), std::string("download(") + kFile + ")");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(pauses.empty());
}

TEST_F(FileTransfer, TheTokenNeverTravelsInTheClear) {
    testing::ScopedEnv token("HUGGING_FACE_HUB_TOKEN", "secret");
    EXPECT_EQ(ModelHub::hubAccessToken(), "secret");
    {
        testing::ScopedEnv hub("REGISTRY_URL", "https://hub.example");
        EXPECT_EQ(ModelHub::makeRequest("https://hub.example/x").header("Authorization"),
                  "Bearer secret");
        EXPECT_EQ(ModelHub::makeRequest("https://hub.example/x").timeout, 1800.0);
    }
    {
        // Being the hub's own origin is not enough: over plain http to a host that is not loopback
        // the token is withheld.
        testing::ScopedEnv hub("REGISTRY_URL", "http://hub.example");
        EXPECT_FALSE(ModelHub::makeRequest("http://hub.example/x").header("Authorization"));
    }
    // Plain http only to addresses that are loopback whatever the resolver says.
    const std::pair<const char*, bool> plain[] = {
        {"http://127.0.0.1:8080/x", true},     {"http://127.200.3.4/x", true},
        {"http://localhost/x", true},          {"http://[::1]:9/x", true},
        {"HTTP://127.0.0.1/x", true},          {"http://127.0.0.1.nip.io/x", false},
        {"http://127.example/x", false},       {"http://128.0.0.1/x", false},
        {"http://localhost.example/x", false},
    };
    for (const auto& [url, sent] : plain) {
        const auto origin = Url::parse(url);
        testing::ScopedEnv hub(
            "REGISTRY_URL",
            origin->scheme + "://" + origin->host +
                (origin->port ? ":" + std::to_string(*origin->port) : std::string()));
        EXPECT_EQ(ModelHub::makeRequest(url).header("Authorization").has_value(), sent) << url;
    }
    // Only the hub's own origin: a next-page link, or any other address, to another host, port
    // or scheme gets no token.
    {
        testing::ScopedEnv hub("REGISTRY_URL", "https://hub.example");
        const std::pair<const char*, bool> origins[] = {
            {"https://HUB.example:443/api", true}, {"https://hub.example:8443/api", false},
            {"https://other.example/api", false},  {"https://hub.example.other/api", false},
            {"http://hub.example/api", false},
        };
        // The first address is the same origin written differently: host names ignore case and 443
        // is the default port of https. hub.example.other shows that comparing by prefix would not
        // do.
        for (const auto& [url, sent] : origins) {
            EXPECT_EQ(ModelHub::makeRequest(url).header("Authorization").has_value(), sent) << url;
        }
    }

    serveFile(kRepo, kFile, content(10));
    fetch(10);
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer secret");
    testing::ScopedEnv first("HF_TOKEN", "");
    EXPECT_EQ(ModelHub::hubAccessToken(), "");
}

TEST_F(FileTransfer, OneTransferPerDestinationAtATime) {
    // Holds the first transfer open inside the server's handler until count_down, so the other
    // callers meet it while it is under way.
    std::latch release(1);
    const std::string body = content(1000);
    server.on(filePath(), [&, body](const HubRequest& r) {
        release.wait();
        return LoopbackHubServer::file(r, body, "\"v1\"");
    });
    std::vector<ModelHub::DownloadOutcome> outcomes(2);
    std::thread a([&] { outcomes[0] = fetch(1000); });
    // Once its request has arrived, the first thread is known to own the transfer; starting the
    // second earlier would leave the order to chance.
    ASSERT_TRUE(server.waitForRequests(filePath(), 1, 5000));
    std::thread b([&] { outcomes[1] = fetch(1000); });
    // Without the per-destination guard the second request would now arrive and share the
    // partial file.
    EXPECT_FALSE(server.waitForRequests(filePath(), 2, 300));
    // A third caller cancelled while it waits gives up without waiting for the first.
    std::stop_source cancel;
    std::thread c([&] { EXPECT_THROW(fetch(1000, {}, cancel.get_token()), CancellationError); });
    // Gives the third caller time to reach its wait, so that the stop interrupts waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.request_stop();
    // Joined before the latch opens: if cancelling did not end the wait, this join would never
    // return.
    c.join();
    release.count_down();
    a.join();
    b.join();
    // The second caller finds the finished file once its turn comes and sends nothing.
    EXPECT_EQ(server.count(filePath()), 1u);
    EXPECT_EQ(read(destination()), body);
    // Puts the outcomes in enum order, in which alreadyPresent comes before downloaded, so the
    // comparison does not depend on which thread did the download.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector{ModelHub::DownloadOutcome::alreadyPresent,
                                     ModelHub::DownloadOutcome::downloaded}));
}

TEST_F(FileTransfer, CancellingDuringTheBodyKeepsThePartial) {
    // Shared with the server's thread: the client can stop and this test end before that
    // thread reaches its wait, so the latch must outlive the test's own frame.
    const auto release = std::make_shared<std::latch>(1);
    const std::string body = content(8000);
    server.on(filePath(), [release, body](const HubRequest& r) {
        HubReply stalled = LoopbackHubServer::file(r, body, "\"v1\"");
        stalled.dropAfter = 1000;
        // After 1000 bytes the server waits instead of closing, so the client sees a stalled body.
        // A closed connection would be a transfer error, which is retried.
        stalled.afterDrop = [release] { release->wait(); };
        return stalled;
    });
    std::stop_source stop;
    try {
        fetch(
            8000,
            [&](std::int64_t written, std::int64_t) {
                // Stopping from inside the progress callback makes sure that the 1000 bytes have
                // arrived when the cancel takes effect.
                if (written >= 1000)
                    stop.request_stop();
            },
            stop.get_token());
        FAIL();
    } catch (const UrlError& e) {
        // A cancel during the body surfaces as UrlError, whereas a caller still waiting its turn
        // gets CancellationError. isCancellationError has to recognise this form as well, and is
        // called inside the handler because current_exception is null outside it.
        EXPECT_EQ(e.urlCode(), UrlErrorCode::cancelled);
        EXPECT_TRUE(ModelHub::isCancellationError(std::current_exception()));
    }
    release->count_down();
    // Bytes and validator both stay, which is what the next call needs to resume from 1000.
    EXPECT_EQ(fs::file_size(partial()), 1000u);
    EXPECT_EQ(read(validator()), "\"v1\"");
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_TRUE(pauses.empty());
}

TEST(RetryAfter, SecondsAndHttpDates) {
    // A fixed clock turns each date into a fixed delay: 07:28:30 is 30 seconds ahead, and 07:00:00
    // has passed and gives 0.
    const auto now = std::chrono::system_clock::from_time_t(1445412480);  // 21 Oct 2015 07:28 GMT
    auto delay = [&](std::optional<std::string> value) {
        HttpResponse r;
        // With nullopt the header is left out altogether, which is a different case from a value
        // that cannot be read.
        if (value)
            r.headers.push_back({"Retry-After", *value});
        return ModelHub::retryAfterDelay(r, now);
    };
    EXPECT_EQ(delay(std::nullopt), std::nullopt);
    EXPECT_EQ(delay("10"), 10.0);
    EXPECT_EQ(delay("2.5"), 2.5);
    // A negative number is raised to 0, like a date in the past, so a caller never gets a negative
    // wait.
    EXPECT_EQ(delay("-4"), 0.0);
    EXPECT_EQ(delay("Wed, 21 Oct 2015 07:28:30 GMT"), 30.0);
    EXPECT_EQ(delay("Wed, 21 Oct 2015 07:00:00 GMT"), 0.0);
    EXPECT_EQ(delay("soon"), std::nullopt);
    // The value is not trimmed: a leading blank makes it unreadable rather than 10.
    EXPECT_EQ(delay(" 10"), std::nullopt);
    // Years beyond the clock's range overflowed its nanoseconds.
    EXPECT_EQ(delay("Wed, 21 Oct 0015 07:28:00 GMT"), std::nullopt);
    // A signed 64-bit count of nanoseconds from 1970 ends in 2262, so this date has to be rejected
    // before it is converted.
    EXPECT_EQ(delay("Wed, 21 Oct 9999 07:28:00 GMT"), std::nullopt);
}

TEST(HtmlTest, RecognisesMarkupOnlyAtTheStart) {
    EXPECT_TRUE(ModelHub::looksLikeHTML("\r\n  <!DOCTYPE html><html>"));
    EXPECT_TRUE(ModelHub::looksLikeHTML("<HTML>"));
    EXPECT_TRUE(ModelHub::looksLikeHTML("<?xml version='1.0'?>"));
    // Markup inside other content does not count; only what comes first after leading whitespace
    // does.
    EXPECT_FALSE(ModelHub::looksLikeHTML("{\"a\": \"<html>\"}"));
    // The search for the first character is bounded: behind 600 blanks the tag is no longer found.
    EXPECT_FALSE(ModelHub::looksLikeHTML(std::string(600, ' ') + "<html>"));
    EXPECT_FALSE(ModelHub::looksLikeHTML(""));
}

}  // namespace
}  // namespace murmeltide
