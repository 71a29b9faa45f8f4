#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide::testing {

// A fixture with its own temporary models root and the hub switched off: every load runs
// against the generated cache, so a request would fail the test instead of reaching the
// network.
class OfflineModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("murmeltide-models-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        ModelHub::setOfflineMode(true);
    }
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
};

}  // namespace murmeltide::testing
