#pragma once

// A temporary folder of the test's own, set as TMPDIR while it lives: files the library makes
// under the system's temporary folder land here, so a test can count them without seeing the
// files of other programs running at the same time.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmeltide::testing {

class PrivateTempDir {
public:
    PrivateTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "murmeltide-tmp-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a private temporary folder");
        }
        path_ = pattern;
        if (const char* old = std::getenv("TMPDIR")) {
            previous_ = old;
        }
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~PrivateTempDir() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Entries in the folder whose names start with `prefix`.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            n += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
        }
        return n;
    }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

}  // namespace murmeltide::testing
