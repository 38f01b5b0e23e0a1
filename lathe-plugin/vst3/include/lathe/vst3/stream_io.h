#pragma once
// Moving whole byte runs through a host's IBStream, which may move fewer bytes
// per call than asked.
#include <cstddef>
#include <string>
#include <string_view>

#include "lathe/vst3/abi.h"

namespace lathe::vst3 {

// Writes every byte; false when the stream fails or stops taking bytes.
bool write_all(BStream& stream, std::string_view bytes) noexcept;

// Reads from the stream's position to its end. False when the stream fails or
// holds more than `max_bytes`; at most `max_bytes` + 1 bytes are ever taken,
// so an endless or damaged stream cannot exhaust memory.
bool read_to_end(BStream& stream, std::size_t max_bytes, std::string& bytes);

}  // namespace lathe::vst3
