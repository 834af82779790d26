// The folder of files a test writes: its own, below the tests' work folder, empty when the test
// starts; removed when the test has passed (some runs write hundreds of megabytes), kept for a
// look when it failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brtest {

// `root`/<suite>.<test> of the running test, made empty. Runs on the test's thread (SetUp).
inline std::filesystem::path FreshTestFolder(const std::filesystem::path& root) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        root / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes `folder` unless the running test has failed. Runs on the test's thread (TearDown).
inline void RemoveIfPassed(const std::filesystem::path& folder) {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(folder);
}

}  // namespace brtest
