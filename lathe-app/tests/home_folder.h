#pragma once
// A fresh folder that stands in as HOME for one test, and small file helpers.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace lathe::app::test {

// Makes a fresh folder, points HOME at it, and on destruction puts HOME back
// and removes the folder.
class HomeFolder {
public:
    HomeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lathe-home.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        if (const char* home = std::getenv("HOME")) previous_ = home;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~HomeFolder() {
        previous_ ? ::setenv("HOME", previous_->c_str(), 1) : ::unsetenv("HOME");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// Works in `folder` until destroyed.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace lathe::app::test
