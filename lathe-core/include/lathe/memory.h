#pragma once
// Counting the memory a part of the engine holds. Every part's
// `memory_bytes()` counts its own object and every buffer it owns, so that a
// holder sums its parts' reports instead of re-deriving their layouts.
#include <cstddef>
#include <vector>

namespace lathe {

// Bytes a vector holds outside its own object.
template <class T>
std::size_t heap_bytes(const std::vector<T>& v) noexcept {
    return v.capacity() * sizeof(T);
}

// Bytes a part held by value owns beyond the object inside its holder, which
// the holder's own size already counts.
template <class Part>
std::size_t owned_bytes(const Part& part) noexcept {
    return part.memory_bytes() - sizeof(Part);
}

}  // namespace lathe
