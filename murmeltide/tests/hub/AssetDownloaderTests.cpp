/*
 * Runs AssetDownloader against the fixture's loopback server and checks the files, log lines and
 * errors that result. The AssetFetch fixture holds the session and logger and builds descriptors;
 * ensure turns a descriptor into a file on disk, either by taking what is there or by fetching it
 * in data or file mode. Replies must be registered on the server before the call that fetches
 * them. The last test leaves the downloader out and sends a request straight through a HubSession
 * with a proxy.
 */
#include "HubFixture.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

using testing::HubReply;
using testing::LogCapture;

int portOf(const std::string& base) {
    return std::stoi(base.substr(base.rfind(':') + 1));
}

class AssetFetch : public testing::HubTest {
protected:
    const AppLogger logger{"Assets"};
    const HubSession session;

    // The description is fixed, so log lines and errors name us_lexicon_cache.json whatever the
    // path. The parsed URL is dereferenced unchecked: the path has to start with a slash to follow
    // the port.
    AssetDownloader::Descriptor descriptor(const std::string& path, fs::path destination, bool skip,
                                           bool fileMode = false) {
        return {"us_lexicon_cache.json", *Url::parse(server.baseUrl() + path),
                std::move(destination), skip,
                fileMode ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)
                         : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)};
    }
};

TEST_F(AssetFetch, AnExistingAssetIsTakenAsItIs) {
    const fs::path file = dir() / "lexicon.json";
    write(file, "cached");
    fs::create_directories(dir() / "folder.json");
    LogCapture log;
    EXPECT_EQ(AssetDownloader::ensure(descriptor("/a", file, true), session, logger), file);
    // A folder at the destination counts as an existing asset too.
    EXPECT_EQ(
        AssetDownloader::ensure(descriptor("/a", dir() / "folder.json", true), session, logger),
        dir() / "folder.json");
    EXPECT_EQ(read(file), "cached");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AssetFetch, FetchesIntoNewFoldersAndReplacesOldFiles) {
    server.queue("/lexicon", {HubReply{200, {}, "{\"new\":1}", {}, {}}});
    const fs::path nested = dir() / "a" / "b" / "lexicon.json";
    LogCapture log;
    for (bool fileMode : {false, true}) {
        // Written again before each mode, so the second pass cannot succeed on the file the first
        // one left.
        write(nested, "old");
        EXPECT_EQ(AssetDownloader::ensure(descriptor("/lexicon", nested, false, fileMode), session,
                                          logger),
                  nested);
        EXPECT_EQ(read(nested), "{\"new\":1}");
    }
    EXPECT_TRUE(log.contains("Downloading us_lexicon_cache.json\u2026"));
    EXPECT_TRUE(log.contains("Cached us_lexicon_cache.json at " + nested.string()));
    // Nothing is left behind beside the asset.
    EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(AssetFetch, ADefaultTransferModeWritesTheAsset) {
    server.queue("/plain", {HubReply{200, {}, "payload", {}, {}}});
    const fs::path file = dir() / "plain.bin";
    // Skip flag and transfer mode stay unset here, so the descriptor's own defaults have to be
    // enough to fetch and write.
    AssetDownloader::Descriptor plain;
    plain.description = "plain asset";
    plain.remoteURL = *Url::parse(server.baseUrl() + "/plain");
    plain.destinationURL = file;
    EXPECT_EQ(AssetDownloader::ensure(plain, session, logger), file);
    EXPECT_EQ(read(file), "payload");
}

TEST_F(AssetFetch, RedirectsAreFollowed) {
    server.queue("/moved", {HubReply{302, {{"Location", server.baseUrl() + "/here"}}, "", {}, {}}});
    server.queue("/here", {HubReply{200, {}, "payload", {}, {}}});
    const fs::path file = dir() / "asset.bin";
    AssetDownloader::ensure(descriptor("/moved", file, false), session, logger);
    EXPECT_EQ(read(file), "payload");
}

TEST_F(AssetFetch, UnexpectedStatusesLeaveTheOldFile) {
    const fs::path file = dir() / "asset.json";
    // 304 is a failure like the others: it brings no body to store. Each status runs in both
    // modes, as each mode has its own way of putting the file in place.
    for (int status : {304, 404, 500}) {
        for (bool fileMode : {false, true}) {
            write(file, "old");
            server.queue("/x", {HubReply{status, {}, "nope", {}, {}}});
            try {
                AssetDownloader::ensure(descriptor("/x", file, false, fileMode), session, logger);
                FAIL();
            } catch (const AssetDownloader::Error& e) {
                EXPECT_EQ(e.statusCode(), status);
                EXPECT_EQ(std::string(e.what()), "Unexpected response (status " +
                                                     std::to_string(status) +
                                                     ") while downloading us_lexicon_cache.json");
            }
            EXPECT_EQ(read(file), "old");
        }
    }
}

TEST_F(AssetFetch, FetchDataReturnsTheBody) {
    server.queue("/empty", {HubReply{200, {}, "", {}, {}}});
    const Url url = *Url::parse(server.baseUrl() + "/empty");
    // An empty body with status 200 is a valid result; the same empty body with 404 throws, so the
    // status alone decides.
    EXPECT_EQ(AssetDownloader::fetchData(url, "empty", session, logger), "");
    server.queue("/empty", {HubReply{404, {}, "", {}, {}}});
    EXPECT_THROW(AssetDownloader::fetchData(url, "empty", session, logger), AssetDownloader::Error);
}

TEST_F(AssetFetch, ExplicitProxiesCarryTheRequest) {
    // Names under .invalid never resolve, so the reply can only come by way of the proxy. A
    // proxied plain HTTP request carries the whole URL as its target, hence the full URL as the
    // route.
    server.on("http://hub.invalid/file.bin", [](const testing::HubRequest&) {
        return HubReply{200, {}, "via proxy", {}, {}};
    });
    const HubSession proxied(SessionConfiguration{
        ProxyConfiguration{std::nullopt, ProxyEndpoint{"127.0.0.1", portOf(server.baseUrl())}}});
    HttpRequest request;
    request.url = "http://hub.invalid/file.bin";
    EXPECT_EQ(proxied.data(request).body, "via proxy");
}

}  // namespace
}  // namespace murmeltide
