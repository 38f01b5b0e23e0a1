// The settings file on disk: where it is, reading it whole, and replacing it
// whole through a temporary file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lathe/app/settings.h"

namespace lathe::app::settings {
namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes `text` to a temporary file beside `file` and renames it over `file`:
// a reader, or a crash, sees the old content or the new one, never a mix.
// Whatever fails, no temporary file stays behind.
bool replace_file(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path temporary = file;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

std::optional<std::filesystem::path> path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / ".config" / "Lathewell" / "app.json";
}

Settings load() {
    const auto file = path();
    if (!file) {
        std::fputs("Lathewell: HOME is empty or not set; choices will not be remembered\n", stderr);
        return {};
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return {};
    return parse(bytes.view()).value_or(Settings{});
}

void save(const Settings& settings) {
    const auto file = path();
    if (!file) return;
    std::error_code ignored;
    std::filesystem::create_directories(file->parent_path(), ignored);  // a failure shows in the write
    replace_file(*file, written_form(settings));
}

}  // namespace lathe::app::settings
