#pragma once
// Moving whole byte runs through host streams, which may move fewer bytes per
// call than asked (a host may hand over its data one byte at a time).
#include <cstdint>
#include <span>
#include <string>

#include "lathe/clap/abi.h"

namespace lathe::clap {

// Writes every byte; false when the stream reports an error or stops taking bytes.
bool write_all(const OutputStream& stream, std::span<const std::uint8_t> bytes) noexcept;

// Fills `bytes` completely; false when the stream ends or fails first.
bool read_exact(const InputStream& stream, std::span<std::uint8_t> bytes) noexcept;

// The state record: the document's length in bytes as an unsigned 64-bit
// little-endian integer, then the document.
bool write_length_prefixed(const OutputStream& stream, std::string_view document) noexcept;

// Reads one state record. Lengths above `max_bytes` are refused before any
// memory is taken for them, so a damaged length cannot exhaust memory.
bool read_length_prefixed(const InputStream& stream, std::uint64_t max_bytes, std::string& document);

}  // namespace lathe::clap
