#pragma once

// A temporary folder as the data home (where the speech library keeps the voice-activity model),
// with the model hub switched off so that nothing reaches the network: a transfer that starts
// fails at once.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <filesystem>

#include "murmeltide/hub/ModelHub.hpp"

namespace tessarine::testing {

class OfflineHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
        murmeltide::ModelHub::setOfflineMode(true);
    }
    void TearDown() override {
        murmeltide::ModelHub::setOfflineMode(false);
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    QTemporaryDir dir;
    std::filesystem::path root;
    QByteArray previousDataHome;
};

}  // namespace tessarine::testing
