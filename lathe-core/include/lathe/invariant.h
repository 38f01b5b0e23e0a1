#pragma once
// Stops the program when an internal invariant is broken: a bug in the
// system, never bad input, which is returned as a value instead.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace lathe {

// Writes the printf-style message and a newline to standard error, then aborts.
// It allocates nothing, so audio paths may call it.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void stop_program(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace lathe
