/*
 * Transfers byte runs through host streams in loops that resume where a partial transfer stopped,
 * and builds the length-prefixed state record on top of them. A failed write can leave part of a
 * record in the stream.
 */
#include "lathe/clap/stream_io.h"

#include <array>

namespace lathe::clap {

namespace {

constexpr std::size_t length_bytes = 8;

}  // namespace

bool write_all(const OutputStream& stream, std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const std::int64_t moved = stream.write(&stream, bytes.data(), bytes.size());
        // Zero or a negative count ends the loop, which could otherwise spin for ever. A count
        // above the request would put `subspan` outside its range.
        if (moved <= 0 || static_cast<std::uint64_t>(moved) > bytes.size()) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(moved));
    }
    return true;
}

bool read_exact(const InputStream& stream, std::span<std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const std::int64_t moved = stream.read(&stream, bytes.data(), bytes.size());
        if (moved <= 0 || static_cast<std::uint64_t>(moved) > bytes.size()) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(moved));
    }
    return true;
}

bool write_length_prefixed(const OutputStream& stream, std::string_view document) noexcept {
    std::array<std::uint8_t, length_bytes> length{};
    const std::uint64_t n = document.size();
    // Shifting makes the byte order independent of the machine: a length of 300 is stored as 44, 1
    // and six zeros.
    for (std::size_t i = 0; i < length_bytes; ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
    return write_all(stream, length) && write_all(stream, {bytes, document.size()});
}

bool read_length_prefixed(const InputStream& stream, std::uint64_t max_bytes, std::string& document) {
    std::array<std::uint8_t, length_bytes> length{};
    if (!read_exact(stream, length)) return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) n |= std::uint64_t{length[i]} << (8 * i);
    if (n > max_bytes) return false;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (!read_exact(stream, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()})) return false;
    // Assigned only after a complete read, so on failure the caller's string keeps its content.
    document = std::move(bytes);
    return true;
}

}  // namespace lathe::clap
