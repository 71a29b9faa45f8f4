// The module's transfers on generated models: a set or model already there is taken as it is,
// and every failure reaches the application as one sentence of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "OfflineHubFixture.h"
#include "TinyModels.hpp"
#include "localai/modelhub/DownloadFailure.h"
#include "localai/modelhub/HubDownloads.h"
#include "murmeltide/hub/DownloadTypes.hpp"

using namespace tessarine;

namespace {

class HubDownloadsTest : public tessarine::testing::OfflineHubTest {
protected:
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
    EXPECT_EQ(failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); }),
              "Model downloads are turned off on this computer.");
    EXPECT_NE(failureOf([&] { downloads.downloadVoiceActivity(); }), "");

    murmeltide::testing::writeTdtModelSet(
        root / "LocalModels", murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
    murmeltide::testing::writeVadModel(root / "data" / "Murmeltide" / "Models");
    EXPECT_EQ(failureOf([&] { downloads.downloadRecogniser(folder, {}, {}); }), "");
    EXPECT_EQ(failureOf([&] { downloads.downloadVoiceActivity(); }), "");
    EXPECT_EQ(tessarineModelHubDownloads(), tessarineModelHubDownloads()) << "one for the run";
}

// A failed download reads as one short sentence, never as the hub's own answer.
TEST(DownloadFailure, TellsWhatHappenedWithoutTheServersWords) {
    using murmeltide::DomainError;
    using murmeltide::DownloadError;
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* says;
    };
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
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            const std::string text = OnDevice::downloadFailureText(error);
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_LT(text.size(), 300u);
            if (std::string_view(c.name) != "anything else")
                EXPECT_EQ(text.find('<'), std::string::npos) << text;
        }
    }
}
