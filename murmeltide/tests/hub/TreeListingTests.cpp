/*
 * Drives ModelHub::listTree over a scripted server and checks the files it returns, the errors it
 * throws and the requests it makes. A test first sets the replies for a repository path, with JSON
 * entries built by the fixture's helpers, then calls list, which fetches pages through
 * ModelHub::fetchTreePage, and finally inspects the result and the server's request record. The
 * replies have to be in place before list runs, because the walk asks for them while it is under
 * way. The next-page link parser is tested apart from this, on hand-made responses without a
 * server.
 */
#include <nlohmann/json.hpp>

#include "HubFixture.hpp"

namespace murmeltide {
namespace {

using nlohmann::json;
using testing::HubReply;
using testing::HubRequest;
using testing::LoopbackHubServer;

// The scripted paths and the expected error texts are both built from this name, so the two stay
// in step if it changes.
constexpr const char* kListedRepo = "Kestrelhaven/tree-coreml";

// Adds to the hub fixture one way to run a listing and small builders for the hub's JSON. The
// builders are static, so handlers without a captured fixture can call them too.
class TreeListing : public testing::HubTest {
protected:
    // Runs the whole walk and returns its files in the order the walk found them; a DownloadError
    // passes through to the caller. An empty include stands for a predicate that accepts
    // everything, so listTree is handed a callable one in either case.
    std::vector<RemoteFile> list(const std::string& path = "",
                                 const ModelHub::IncludePredicate& include = {}) {
        const ModelHub::IncludePredicate all = [](const std::string&, bool) { return true; };
        // The page fetcher is passed in as a callback: listTree decides which URL comes next, and
        // this lambda does the HTTP request with the session current at that moment.
        return ModelHub::listTree(kListedRepo, path, include ? include : all, [](const Url& page) {
            return ModelHub::fetchTreePage(page, ModelHub::session());
        });
    }
    // The size is taken as JSON rather than as a number so that tests can send a fraction, a
    // string or, with null, an entry that has no size key at all.
    static json file(const std::string& path, json size = 10) {
        json e = {{"type", "file"}, {"path", path}};
        if (!size.is_null())
            e["size"] = size;
        return e;
    }
    static json folder(const std::string& path) { return {{"type", "directory"}, {"path", path}}; }
    // Wraps entries as one listing page. A non-empty next becomes a Link header with rel="next",
    // which is how the walk learns of a further page; without it the folder ends here.
    static HubReply page(const json& entries, const std::string& next = "") {
        HubReply r = LoopbackHubServer::json(entries.dump());
        if (!next.empty())
            r.with("Link", "<" + next + ">; rel=\"next\"");
        return r;
    }
    // Next-page links are written as absolute URLs, so a path on the server needs its base URL in
    // front.
    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    // Scripts a single reply for the path, lists it and hands back the error that was thrown. If
    // the listing succeeds, the test is marked as failed but goes on, which is why a placeholder
    // error is returned at the end.
    DownloadError listingError(int status, const std::string& body, const std::string& path = "") {
        server.queue(treePath(kListedRepo, path), {HubReply{status, {}, body, {}, {}}});
        try {
            list(path);
        } catch (const DownloadError& e) {
            return e;
        }
        ADD_FAILURE() << "listing succeeded";
        return DownloadError::invalidResponse();
    }
};

TEST(NextPageLink, FollowsOnlyTheNextRelation) {
    // Puts the link value into an otherwise default response and turns the result into text, with
    // "none" for no next page. A nullopt leaves the header out altogether, which differs from an
    // empty value.
    auto next = [](std::optional<std::string> link) -> std::string {
        HttpResponse r;
        if (link)
            r.headers.push_back({"Link", *link});
        const auto url = ModelHub::nextPageURL(r);
        return url ? url->absoluteString : "none";
    };
    EXPECT_EQ(next(std::nullopt), "none");
    EXPECT_EQ(next("<https://h/p2>; rel=\"next\""), "https://h/p2");
    // The next link may come second, and its relation may be unquoted. The cursor's capitals have
    // to survive, since the URL is an opaque value to be sent back as received.
    EXPECT_EQ(next("<https://h/first>; rel=\"first\", <https://h/P2?cursor=AbC>; rel=next"),
              "https://h/P2?cursor=AbC");
    EXPECT_EQ(next("<https://h/p2>; REL=\"NEXT\""), "https://h/p2");
    // A relation may list several words, and one of them being next is enough. Below, prev and
    // last do not count, and neither a missing closing bracket nor a URL with spaces yields a
    // page.
    EXPECT_EQ(next("<https://h/p2>; rel=\"prefetch next\""), "https://h/p2");
    EXPECT_EQ(next("<https://h/p1>; rel=prev, <https://h/p3>; rel=last"), "none");
    EXPECT_EQ(next("<https://h/p2; rel=next"), "none");
    EXPECT_EQ(next("<a url with spaces>; rel=next"), "none");
}

TEST_F(TreeListing, FollowsPagesAndDescendsIntoFolders) {
    server.on(treePath(kListedRepo), [this](const HubRequest& r) {
        // Both root pages share one path and differ in the query alone, so the handler looks for
        // the cursor in the request target.
        if (r.target.find("cursor=2") != std::string::npos) {
            // Sizes that are no whole number become -1 (2.5, "12" and the missing one), while
            // 5000.0 counts as 5000. The last two entries, of type link and of no type, are left
            // out of the result without failing the page.
            return page(json::array({file("z.txt", 5000.0), file("frac.bin", 2.5),
                                     file("str.bin", "12"), file("nosize.bin", nullptr),
                                     json{{"type", "link"}, {"path", "x"}}, json{{"path", "y"}}}));
        }
        return page(json::array({file("a.json"), folder("m.mlmodelc")}),
                    url(treePath(kListedRepo) + "?cursor=2"));
    });
    server.queue(treePath(kListedRepo, "m.mlmodelc"),
                 {page(json::array({file("m.mlmodelc/manifest.json", 7)}))});
    // The order matters in this comparison: the folder's file stands between the first page's
    // a.json and the second page's z.txt, so results follow the place of the folder in the
    // listing.
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"a.json", 10},
                                               {"m.mlmodelc/manifest.json", 7},
                                               {"z.txt", 5000},
                                               {"frac.bin", -1},
                                               {"str.bin", -1},
                                               {"nosize.bin", -1}}));
    // Two pages of the root and one of the folder.
    EXPECT_EQ(server.requests().size(), 3u);
}

// A large file's entry in the hub's form: its LFS object id is the content's sha256 and the LFS
// size the bytes a download brings; the commit is the page's. An id that is no sha256 is none.
TEST_F(TreeListing, LargeFilesCarryTheirSha256AndTheCommit) {
    const std::string digest(64, 'e');
    const auto large = [](const std::string& path, json lfs) {
        json e = file(path, 134);
        e["lfs"] = std::move(lfs);
        return e;
    };
    // The four entries cover the choice of size and digest. For weights.bin the LFS size 3000000
    // wins over the entry's own 134, which equals the pointer size; nosize.bin has no LFS size and
    // falls back to 134. The capitals in upper.bin's id come out in lower case, and config.json,
    // with no lfs key, has an empty digest but still gets the page's commit.
    HubReply reply = page(json::array({
        large("weights.bin", {{"oid", digest}, {"size", 3000000}, {"pointerSize", 134}}),
        large("upper.bin", {{"oid", "ABCDEF" + std::string(58, '0')}, {"size", 20}}),
        large("nosize.bin", {{"oid", digest}}),
        file("config.json", 10),
    }));
    reply.with("X-Repo-Commit", "9f3c");
    server.queue(treePath(kListedRepo), {reply});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{
                          {"weights.bin", 3000000, digest, "9f3c"},
                          {"upper.bin", 20, "abcdef" + std::string(58, '0'), "9f3c"},
                          {"nosize.bin", 134, digest, "9f3c"},
                          {"config.json", 10, "", "9f3c"},
                      }));
}

// A digest that is no sha256 would leave the file unchecked: the listing is refused instead,
// naming the file; a file the walk does not take is not looked at.
TEST_F(TreeListing, ADigestThatIsNotASha256IsRefused) {
    const std::string digest(64, 'e');
    // In turn: too short, prefixed, 64 characters with one that is not hex, a number, no id at
    // all, and an lfs value that is not an object. An entry without the lfs key is a different
    // case and is accepted with an empty digest.
    const json bad[] = {
        {{"oid", "abc"}, {"size", 20}},
        {{"oid", "sha256:" + digest}, {"size", 20}},
        {{"oid", std::string(63, 'e') + "g"}, {"size", 20}},
        {{"oid", 7}, {"size", 20}},
        {{"size", 20}},
        "lfs",
    };
    for (const json& lfs : bad) {
        SCOPED_TRACE(lfs.dump());
        json weights = file("weights.bin", 134);
        weights["lfs"] = lfs;
        server.queue(treePath(kListedRepo), {page(json::array({weights, file("config.json")}))});
        try {
            list();
            ADD_FAILURE() << "listing accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Failed to download " + std::string(kListedRepo) +
                          "/weights.bin: the model hub lists a sha256 for it that is not 64 hex "
                          "digits, so it cannot be checked");
        }
        // The same page lists without error once the predicate turns weights.bin down, so include
        // has to be asked before the digest is examined. The reply queued above serves both walks
        // of this round.
        EXPECT_EQ(
            list("", [](const std::string& path, bool) { return path == "config.json"; }).size(),
            1u);
    }
}

TEST_F(TreeListing, IncludeDecidesWhatIsFetchedAndKept) {
    server.queue(treePath(kListedRepo), {page(json::array({file("keep.bin"), file("drop.bin"),
                                                           folder("skipped"), folder("wanted")}))});
    server.queue(treePath(kListedRepo, "wanted"), {page(json::array({file("wanted/x.bin")}))});
    // The flag tells folders from files: of the folders just "wanted" is entered, and of the files
    // everything but drop.bin is kept. The predicate is asked again inside the folder, with the
    // full path wanted/x.bin.
    const auto files = list(
        "", [](const std::string& p, bool dir) { return dir ? p == "wanted" : p != "drop.bin"; });
    EXPECT_EQ(files, (std::vector<RemoteFile>{{"keep.bin", 10}, {"wanted/x.bin", 10}}));
    // A refused folder costs no request; it is not fetched and then filtered.
    EXPECT_EQ(server.count(treePath(kListedRepo, "skipped")), 0u);
}

TEST_F(TreeListing, ARepeatingCursorEndsTheFolderWithWhatWasFound) {
    testing::LogCapture log;
    // The page names its own URL as the next one. The walk therefore has to remember the first URL
    // it asked for, not just the cursors it followed, to stop after one page; it keeps a.bin and
    // logs a message instead of throwing.
    server.queue(treePath(kListedRepo),
                 {page(json::array({file("a.bin")}), url(treePath(kListedRepo)))});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"a.bin", 10}}));
    EXPECT_TRUE(log.contains("Pagination cursor for repo root repeats " +
                             url(treePath(kListedRepo)) + "; stopping after 1 page(s)."));
}

TEST_F(TreeListing, FoldersThatPointBackAreListedOnce) {
    server.queue(treePath(kListedRepo), {page(json::array({folder("a")}))});
    // Folder a lists itself again. Without a record of folders already visited the walk would ask
    // for it over and over until the depth limit.
    server.queue(treePath(kListedRepo, "a"), {page(json::array({file("a/f.bin"), folder("a")}))});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"a/f.bin", 10}}));
    EXPECT_EQ(server.count(treePath(kListedRepo, "a")), 1u);
}

TEST_F(TreeListing, NestingBeyondTheDepthLimitIsRefused) {
    // Each folder answers with one folder a level deeper, so the tree has no end: the root yields
    // d, d yields d/d, and so on. The extra 1 in substr skips the slash between the prefix and the
    // folder path.
    server.otherwise([](const HubRequest& r) {
        const std::string prefix = treePath(kListedRepo);
        std::string folderPath =
            r.path.size() > prefix.size() ? r.path.substr(prefix.size() + 1) : "";
        const std::string child = folderPath.empty() ? "d" : folderPath + "/d";
        return page(json::array({folder(child)}));
    });
    try {
        list();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
    }
    // The root and kMaxListingDepth levels below it are requested; the folder one level further is
    // refused before a request goes out for it.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(ModelHub::kMaxListingDepth) + 1);
}

TEST_F(TreeListing, UnsafePathsAreNeverTaken) {
    // Bad entries are dropped one by one and the good one beside them is kept. The NUL case gives
    // its length explicitly, since a plain literal would end at the NUL and become the acceptable
    // name "n". The single request counted below shows that the folder ".." was not entered.
    server.queue(
        treePath(kListedRepo),
        {page(json::array({file("../escape.bin"), file("/etc/passwd"), file("a//b.bin"),
                           file("./a.bin"), file("a\\b.bin"), file(std::string("n\0ul", 4)),
                           file(""), folder(".."), file("ok/fine.bin")}))});
    EXPECT_EQ(list(), (std::vector<RemoteFile>{{"ok/fine.bin", 10}}));
    EXPECT_EQ(server.requests().size(), 1u);
    for (const char* bad : {"..", "a/../b", "/a", "a/", "a\\b", ""}) {
        EXPECT_FALSE(ModelHub::safeRelativePath(bad).has_value()) << bad;
    }
    EXPECT_EQ(ModelHub::safeRelativePath("a/b.c/d"), std::filesystem::path("a/b.c/d"));
}

TEST_F(TreeListing, FailedPagesBecomeErrors) {
    // The body "[]" would parse as an empty listing, so this also checks that the status is looked
    // at before the body.
    const DownloadError root = listingError(503, "[]");
    EXPECT_EQ(root.kind(), DownloadError::Kind::rateLimited);
    EXPECT_EQ(root.statusCode(), 503);
    EXPECT_EQ(root.detail(), "Rate limited while listing files (HTTP 503)");
    EXPECT_EQ(listingError(429, "", "sub").detail(),
              "Rate limited while listing files in sub (HTTP 429)");

    // Whatever the body of an error status holds, the status is what the user reads; a 2xx
    // body that is no listing says so in a sentence, never in a parser's words.
    using K = DownloadError::Kind;
    const std::string repo = kListedRepo;
    struct Case {
        int status;
        std::string body;
        K kind;
        std::string text;
    };
    // The 403 and the first 200 both carry HTML after leading blanks: with the 403 the status
    // decides, with the 200 the page is recognised as HTML and quoted without the blanks. "[1, 2]"
    // is valid JSON but its elements are not objects, so it is as invalid as text that does not
    // parse.
    const std::vector<Case> cases = {
        {404, "", K::downloadFailed,
         "Failed to download " + repo + ": the model hub has no such model set (HTTP 404)"},
        {404, "Not found", K::downloadFailed,
         "Failed to download " + repo + ": the model hub has no such model set (HTTP 404)"},
        {404, "{\"error\":\"Repository not found\"}", K::downloadFailed,
         "Failed to download " + repo + ": the model hub has no such model set (HTTP 404)"},
        {403, " \n<html><body>Gated</body></html>", K::downloadFailed,
         "Failed to download " + repo + ": the model hub refused access to it (HTTP 403)"},
        {500, "[]", K::downloadFailed,
         "Failed to download " + repo + ": the model hub answered HTTP 500"},
        {200, " \n<html><body>Not here</body></html>", K::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for " + repo +
             " (rate limit or server issue): <html><body>Not here</body></html>"},
        {200, "not json", K::invalidResponse, "Received an invalid response from Hugging Face."},
        {200, "[1, 2]", K::invalidResponse, "Received an invalid response from Hugging Face."},
    };
    for (const Case& c : cases) {
        const DownloadError e = listingError(c.status, c.body);
        EXPECT_EQ(e.kind(), c.kind) << c.status << " " << c.body;
        EXPECT_EQ(std::string(e.what()), c.text);
        if (c.kind == K::downloadFailed) {
            // Stops the test here if there is no underlying error, because the next lines
            // dereference it.
            ASSERT_TRUE(e.underlying());
            EXPECT_EQ(e.underlying()->domain(), kHttpErrorDomain);
            EXPECT_EQ(e.underlying()->code(), c.status);
        }
    }
    EXPECT_EQ(listingError(404, "", "v2").path(), repo + "/v2");

    // An empty array is a valid answer and gives an empty list, not an error.
    server.queue(treePath(kListedRepo), {page(json::array())});
    EXPECT_TRUE(list().empty());
}

// A listing is held to be parsed, so its size is bounded twice: one page by its bytes (the rest
// of the answer is never read in), the whole walk by its entries.
TEST_F(TreeListing, OversizedListingsAreRefusedInOneSentence) {
    const std::string repo = kListedRepo;
    std::string huge = "[";
    const std::string entry = file("weights/shard.bin").dump();
    // Grows the text until it is past the byte limit, then closes the array after a last entry
    // without a comma. The result is well-formed JSON, so its size is the reason left for refusing
    // it.
    while (huge.size() <= ModelHub::kMaxListingPageBytes)
        huge += entry + ",";
    huge += entry + "]";

    json many = json::array();
    // With the limit of 100000 each page holds 50001 entries: one page is within it, two make
    // 100002. A page is roughly 2 MB, well under the 16 MB bound, so the entry count is what
    // trips. Both pages repeat the same names, so repeated paths count as well.
    for (std::size_t i = 0; i <= ModelHub::kMaxListingEntries / 2; ++i)
        many.push_back(file("f" + std::to_string(i)));
    const std::string second = url(treePath(kListedRepo) + "?cursor=2");

    struct Case {
        const char* name;
        std::vector<HubReply> pages;
        std::string text;
    };
    const Case cases[] = {
        {"one page too large",
         {LoopbackHubServer::json(huge)},
         "Failed to download " + repo + ": the model hub's file list of it holds a page of more " +
             "than 16 MB"},
        {"too many entries over two pages",
         {page(many, second), page(many)},
         "Failed to download " + repo + ": the model hub's file list of it holds more than " +
             "100000 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.queue(treePath(kListedRepo), c.pages);
        try {
            list();
            ADD_FAILURE() << "listing accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
    // Neither refusal may have led to a recorded pause.
    EXPECT_TRUE(pauses.empty());
}

// The hub's token is for the hub: a next-page link to another server is followed without it.
TEST_F(TreeListing, TheTokenGoesOnlyToTheHubsOwnPages) {
    testing::ScopedEnv token("HF_TOKEN", "hub-secret");
    // A second server with a base URL of its own plays the foreign host that the first page links
    // to.
    LoopbackHubServer elsewhere;
    const std::string away = elsewhere.baseUrl() + "/elsewhere/page2";
    elsewhere.on("/elsewhere/page2", [](const HubRequest&) {
        return LoopbackHubServer::json(json::array({file("b.bin")}).dump());
    });
    server.queue(treePath(kListedRepo), {page(json::array({file("a.bin")}), away)});
    // Both files are expected, so the link is followed and not dropped; the checks below then
    // compare what each server was sent. The counts are asserted first because the next lines
    // index the first request.
    EXPECT_EQ(list().size(), 2u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer hub-secret");
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].header("Authorization").has_value());
}

TEST_F(TreeListing, OfflineModeBlocksThePageFetch) {
    ModelHub::setOfflineMode(true);
    try {
        list();
        FAIL();
    } catch (const DownloadError& e) {
        // The error names the operation and the tree path that was blocked, and the server must
        // not have seen a request.
        EXPECT_EQ(e.detail(), "listTree(" + treePath(kListedRepo) + ")");
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace murmeltide
