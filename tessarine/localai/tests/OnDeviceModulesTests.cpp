// Which of the on-device modules a download opens. A program of its own links no speech library,
// so that what its process maps is what the modules bring (the model tests link the library).
#include <gtest/gtest.h>

#include <QFile>

#include "TestSupport.h"
#include "localai/ParakeetTranscriber.h"

using namespace tessarine;

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

}  // namespace

// The first launch's set-up offline: the download fails through the hub's module alone, and
// LibTorch, which only a loaded set needs, stays unmapped.
TEST(OnDeviceModules, ADownloadThatFailsMapsNoModelEngine) {
    tessarine::testing::TempDataRoot root;
    const QByteArray previous = qgetenv("REGISTRY_URL");
    qputenv("REGISTRY_URL", "http://127.0.0.1:9");  // a closed port
    std::string message;
    try {
        tessarine::testing::awaitTask(ParakeetTranscriber::shared().downloadModels({}, {}), 120000);
    } catch (const std::exception& error) {
        message = error.what();
    }
    qputenv("REGISTRY_URL", previous);
    EXPECT_NE(message.find("could not be reached"), std::string::npos) << message;
    EXPECT_FALSE(ParakeetTranscriber::modelsExist());
    EXPECT_TRUE(mapped("libtessarine_modelhub.so"));
    EXPECT_FALSE(mapped("libtessarine_ondevice.so"));
    EXPECT_FALSE(mapped("libtorch"));
}
