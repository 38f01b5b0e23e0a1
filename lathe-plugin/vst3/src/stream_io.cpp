#include "lathe/vst3/stream_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace lathe::vst3 {
namespace {

constexpr std::size_t chunk_bytes = 4096;

std::int32_t request_size(std::size_t remaining) noexcept {
    return static_cast<std::int32_t>(std::min<std::size_t>(remaining, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool write_all(BStream& stream, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const std::int32_t asked = request_size(bytes.size());
        std::int32_t written = 0;
        // The interface takes a mutable pointer but only reads through it.
        const TResult result =
            stream.table->write(&stream, const_cast<char*>(bytes.data()), asked, &written);
        if (result != result_ok || written <= 0 || written > asked) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool read_to_end(BStream& stream, std::size_t max_bytes, std::string& bytes) {
    std::string read;
    std::array<char, chunk_bytes> chunk;
    for (;;) {
        const std::size_t allowed = max_bytes + 1 - read.size();
        const std::int32_t asked = request_size(std::min(chunk.size(), allowed));
        std::int32_t got = 0;
        const TResult result = stream.table->read(&stream, chunk.data(), asked, &got);
        // Hosts end a stream either with an empty read or by answering a read
        // past its end with kResultFalse; anything else is a failure.
        if ((result != result_ok && result != result_false) || got < 0 || got > asked) return false;
        read.append(chunk.data(), static_cast<std::size_t>(got));
        if (read.size() > max_bytes) return false;
        if (result == result_false || got == 0) break;
    }
    bytes = std::move(read);
    return true;
}

}  // namespace lathe::vst3
