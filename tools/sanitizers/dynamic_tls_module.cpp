// A loadable module with 16 bytes of thread-local storage, as small as our
// plug-in's: glibc gives each thread that touches it its own heap block.
#include <cstdint>

namespace {
thread_local std::uintptr_t slot[2];
}

extern "C" std::uintptr_t slot_address() { return reinterpret_cast<std::uintptr_t>(&slot[0]); }
