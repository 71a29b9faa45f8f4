// The module's transfers on generated models: a set or model already there is taken as it is,
// and every failure reaches the application as one sentence of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "LoopbackHubServer.hpp"
#include "OfflineHubFixture.h"
#include "TinyModels.hpp"
#include "localai/modelhub/DownloadFailure.h"
#include "localai/modelhub/HubDownloads.h"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

using namespace tessarine;

namespace {

// The base fixture's SetUp puts the data home in a temporary folder and turns the hub offline. A
// test that needs transfers turns offline mode off itself; TearDown leaves it off either way.
class HubDownloadsTest : public tessarine::testing::OfflineHubTest {
protected:
    // Turns the outcome of `work` into text, so that one string comparison covers success and
    // failure: the message of a std::runtime_error (or a type derived from it), or an empty string
    // when `work` returned. Any other exception passes through and fails the test.
    static std::string failureOf(const std::function<void()>& work) {
        try {
            work();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return {};
    }

    OnDevice::HubDownloads downloads;
};

}  // namespace

TEST_F(HubDownloadsTest, WhatIsThereIsTakenAsItIsAndWhatIsNotFailsInOneSentence) {
    const auto folder = root / "LocalModels" / "parakeet-tdt-0.6b-v3";
    // Nothing is on disk yet, so a transfer would have to start, and the offline hub refuses it.
    EXPECT_EQ(failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); }),
              "Model downloads are turned off on this computer.");
    EXPECT_NE(failureOf([&] { downloads.downloadVoiceActivity(); }), "");

    // Offline mode stays on from here, so the empty failures below can only mean that the files on
    // disk were enough.
    murmeltide::testing::writeTdtModelSet(
        root / "LocalModels", murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
    // `root / "data"` is what the fixture set as XDG_DATA_HOME, so the model lies where the
    // library looks for it.
    murmeltide::testing::writeVadModel(root / "data" / "Murmeltide" / "Models");
    EXPECT_EQ(failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); }), "");
    EXPECT_EQ(failureOf([&] { downloads.downloadVoiceActivity(); }), "");
    EXPECT_EQ(tessarineModelHubDownloads(), tessarineModelHubDownloads()) << "one for the run";
}

// "What arrived is kept" is said only of bytes that did arrive and that the next download goes
// on from: a hub that cannot be reached on a fresh start, or that refuses before any byte, keeps
// nothing.
TEST_F(HubDownloadsTest, SaysWhatArrivedIsKeptOnlyWhenItIs) {
    // Undoes the fixture's switch: offline, the download would fail before any connection and
    // neither case below would be reached.
    murmeltide::ModelHub::setOfflineMode(false);
    // Pauses between retries return at once, which keeps the repeated failures quick. The previous
    // sleeper is kept, because the setting outlives this test.
    const auto sleeper = murmeltide::RetryPolicy::setSleeper([](double, std::stop_token) {});
    const QByteArray previousRegistry = qgetenv("REGISTRY_URL");
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((root / "cache").string()));
    murmeltide::testing::LoopbackHubServer hub;
    // No path has a reply of its own here, so whatever the download asks for is answered with 502.
    hub.otherwise([](const murmeltide::testing::HubRequest&) {
        return murmeltide::testing::HubReply{502, {}, "bad gateway", {}, {}};
    });
    const auto folder = root / "LocalModels" / "parakeet-tdt-0.6b-v3";
    const std::string kept = "What arrived is kept";

    // Nothing is expected to listen on this loopback port: the connection itself fails and no byte
    // arrives.
    qputenv("REGISTRY_URL", "http://127.0.0.1:9");
    std::string said = failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); });
    EXPECT_NE(said.find("could not be reached"), std::string::npos) << said;
    EXPECT_EQ(said.find(kept), std::string::npos) << said;

    // Now a server does answer, but with a refusal, so the sentence carries the status and still
    // must not promise kept bytes.
    qputenv("REGISTRY_URL", QByteArray::fromStdString(hub.baseUrl()));
    said = failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); });
    EXPECT_NE(said.find("(HTTP 502)"), std::string::npos) << said;
    EXPECT_EQ(said.find(kept), std::string::npos) << said;

    // What an earlier transfer left, with the validator it resumes by.
    std::filesystem::create_directories(folder / "Encoder.mlmodelc");
    // Ten bytes of a partial file and its entity tag, quotes included. The hub goes on answering
    // 502, so these leftovers are the only difference from the case before, and they alone must
    // bring the "kept" sentence.
    std::ofstream(folder / "Encoder.mlmodelc" / "model.pt.partial") << "half of it";
    std::ofstream(folder / "Encoder.mlmodelc" / "model.pt.partial.etag") << "\"e1\"";
    said = failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); });
    EXPECT_NE(said.find(kept), std::string::npos) << said;

    // Environment and sleeper belong to the whole process. The checks above are EXPECT, which go
    // on after a failure, so a failed one does not skip this.
    qputenv("REGISTRY_URL", previousRegistry);
    qputenv("XDG_CACHE_HOME", previousCache);
    murmeltide::RetryPolicy::setSleeper(sleeper);
}

// A failed download reads as one short sentence, never as the hub's own answer.
TEST(DownloadFailure, TellsWhatHappenedWithoutTheServersWords) {
    using murmeltide::DomainError;
    using murmeltide::DownloadError;
    // An exception_ptr lets errors of unrelated types share one table while each keeps its own
    // type.
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* says;
    };
    // Markup, an address and over 20,000 characters: if the page were passed on whole, the length
    // check below would catch it.
    const std::string page =
        "<!DOCTYPE html><html><body><img src=\"http://127.0.0.1:9/x\">" + std::string(20000, 'x');
    const Case cases[] = {
        {"an error page",
         std::make_exception_ptr(DownloadError::htmlErrorResponse("Encoder.mlmodelc", page)),
         "answered with an error"},
        {"a status",
         std::make_exception_ptr(DownloadError::downloadFailed(
             "model.pt", std::make_shared<DomainError>(murmeltide::kHttpErrorDomain, 502, page))),
         "(HTTP 502)"},
        {"a cut connection",
         std::make_exception_ptr(
             murmeltide::UrlError(murmeltide::UrlErrorCode::networkConnectionLost, page)),
         "could not be reached"},
        {"a full disk",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "write", std::make_error_code(std::errc::no_space_on_device))),
         "disk space"},
        {"anything else", std::make_exception_ptr(std::runtime_error(page)),
         "could not be downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Thrown again and caught by reference, so that downloadFailureText receives the error
        // with its real type, which a copy into std::exception would lose.
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            const std::string text = OnDevice::downloadFailureText(error);
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_LT(text.size(), 300u);
            // Compared as a string_view, since `!=` on two const char* would compare addresses.
            // The last case is held to the length limit alone.
            if (std::string_view(c.name) != "anything else")
                EXPECT_EQ(text.find('<'), std::string::npos) << text;
        }
    }
}

// A hub without the ready-made voice-activity set (as the public hub is): the model is made on
// this computer from its authors' package, here from a loopback package index serving a wheel of
// the real shapes.
TEST(HubDownloadsConversion, AVoiceActivitySetTheHubDoesNotServeIsConvertedFromThePackage) {
    // Declared first and so destroyed last, after the servers that read from the folder.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    const std::filesystem::path wheel = root / "silero_vad-9.9-py3-none-any.whl";
    // The quotes keep a path with spaces as one shell argument. The version 9.9 in the file name
    // matches the one the index announces below.
    const std::string make =
        std::string("/usr/bin/python3 '") + VAD_CHECKPOINTS + "' wheel '" + wheel.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string digest;
    {
        const std::string sum = "sha256sum '" + wheel.string() + "' >'" + root.string() + "/sum'";
        ASSERT_EQ(std::system(sum.c_str()), 0);
        // sha256sum prints the digest, then the file name; extraction stops at the first blank and
        // so takes the digest alone. It is computed here because the wheel is built anew in each
        // run.
        std::ifstream in(root / "sum");
        in >> digest;
    }
    murmeltide::testing::LoopbackHubServer hub;  // answers 404 to everything
    murmeltide::testing::LoopbackHubServer index;
    // The handlers capture `wheel` and `digest` by reference; both are declared before the servers
    // and so outlive them.
    index.on("/w.whl", [&](const murmeltide::testing::HubRequest& request) {
        return murmeltide::testing::LoopbackHubServer::fileOnDisk(request, wheel, "\"w\"");
    });
    index.on("/pypi/silero-vad/json", [&](const murmeltide::testing::HubRequest&) {
        return murmeltide::testing::LoopbackHubServer::json(
            R"({"info": {"version": "9.9"}, "urls": [{"filename": "silero_vad-9.9-py3-none-any.whl",
                "packagetype": "bdist_wheel", "url": "/w.whl", "digests": {"sha256": ")" +
            digest + "\"}}]}");
    });
    // Set before the download starts, so that the library finds both loopback servers and writes
    // into the temporary folder.
    murmeltide::testing::ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    murmeltide::testing::ScopedEnv cache("XDG_CACHE_HOME", (root / "cache").string());
    murmeltide::testing::ScopedEnv registry("REGISTRY_URL", hub.baseUrl());
    murmeltide::testing::ScopedEnv pypi("MURMELTIDE_PACKAGE_INDEX_URL", index.baseUrl());
    // Stated outright, as this test has no fixture and the switch is shared by the process.
    murmeltide::ModelHub::setOfflineMode(false);

    OnDevice::HubDownloads downloads;
    EXPECT_NO_THROW(downloads.downloadVoiceActivity());
    EXPECT_TRUE(
        std::filesystem::is_regular_file(
            root / "data/Murmeltide/Models/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc/"
                   "manifest.json"));
    EXPECT_GT(hub.requests().size(), 0u) << "the hub is asked first";
}
