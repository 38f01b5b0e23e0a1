#pragma once
// Counts every global operator new in the test process, so that tests can
// show that an audio path allocates nothing.
#include <cstddef>

namespace lathe::test {

std::size_t allocation_count() noexcept;

// Allocations made between construction and `count()`.
class AllocationScope {
public:
    AllocationScope() noexcept : start_(allocation_count()) {}
    std::size_t count() const noexcept { return allocation_count() - start_; }

private:
    std::size_t start_;
};

}  // namespace lathe::test
