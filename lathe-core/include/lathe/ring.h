#pragma once
// The fixed-capacity first-in first-out ring that every queue and history of
// the system uses. Its storage is an array inside the ring, sized by the
// type, so it never allocates; a `Ring<T, std::dynamic_extent>` is given its
// capacity at construction instead, for a size known only at run time (the
// application's samples, sized by the rate), and allocates then only.
//
// Full-ring policy: a full ring refuses a push. `try_push` then returns false
// and leaves the ring as it was, and the caller decides what a full ring means
// (repair the oldest window first, drop the new report, ...). A ring that
// keeps a history of the latest items instead calls `push_evicting`, which
// drops the oldest item to make room.
//
// Threads: `Ring<T, N>` belongs to one thread at a time. A
// `Ring<T, N, Sharing::ProducerConsumer>` may be filled on one thread and
// drained on another without a lock: the producer calls only `try_push` (and
// may read `full` and `free_slots`), the consumer everything else but
// `push_evicting`.
// Positions are counted without wrapping (a 64-bit count of pushes, which no
// stream reaches), so a full ring uses every slot; a power-of-two capacity
// finds its slots by masking.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

namespace lathe {

enum class Sharing : std::uint8_t { OneThread, ProducerConsumer };

template <class T, std::size_t Capacity, Sharing S = Sharing::OneThread>
class Ring {
    static_assert(Capacity > 0, "a ring holds at least one item");
    static constexpr bool shared = S == Sharing::ProducerConsumer;
    static constexpr bool sized_at_run_time = Capacity == std::dynamic_extent;
    using Items = std::conditional_t<sized_at_run_time, std::vector<T>, std::array<T, Capacity>>;

    std::size_t slot(std::size_t position) const noexcept { return position % capacity(); }

    // The producer's and the consumer's counts, each on its own cache line
    // when two threads share the ring, so that they do not slow each other.
    struct alignas(64) SharedCount {
        std::atomic<std::size_t> value{0};
    };
    struct LocalCount {
        std::size_t value = 0;
    };
    using Count = std::conditional_t<shared, SharedCount, LocalCount>;

    static std::size_t load(const Count& c, [[maybe_unused]] std::memory_order order) noexcept {
        if constexpr (shared) {
            return c.value.load(order);
        } else {
            return c.value;
        }
    }
    static void store(Count& c, std::size_t v, [[maybe_unused]] std::memory_order order) noexcept {
        if constexpr (shared) {
            c.value.store(v, order);
        } else {
            c.value = v;
        }
    }

public:
    Ring() noexcept
        requires(!sized_at_run_time)
    = default;
    // A ring of `capacity` items, at least one.
    explicit Ring(std::size_t capacity)
        requires(sized_at_run_time)
        : items_(capacity) {}

    std::size_t capacity() const noexcept { return items_.size(); }

    std::size_t size() const noexcept {
        const std::size_t head = load(head_, std::memory_order_relaxed);
        return load(tail_, std::memory_order_acquire) - head;
    }
    bool empty() const noexcept { return size() == 0; }
    // Room for this many more items; the producer's view, which the consumer
    // can only widen.
    std::size_t free_slots() const noexcept {
        const std::size_t tail = load(tail_, std::memory_order_relaxed);
        return capacity() - (tail - load(head_, std::memory_order_acquire));
    }
    bool full() const noexcept { return free_slots() == 0; }

    // Appends an item; false, with the ring unchanged, when it is full.
    bool try_push(const T& item) noexcept {
        const std::size_t tail = load(tail_, std::memory_order_relaxed);
        if (tail - load(head_, std::memory_order_acquire) == capacity()) return false;
        items_[slot(tail)] = item;
        store(tail_, tail + 1, std::memory_order_release);
        return true;
    }

    // Appends an item, dropping the oldest first when the ring is full.
    void push_evicting(const T& item) noexcept
        requires(!shared)
    {
        if (full()) pop_front();
        try_push(item);
    }

    // The oldest item, the i-th from it and the newest; the ring must hold them.
    T& front() noexcept { return (*this)[0]; }
    const T& front() const noexcept { return (*this)[0]; }
    T& operator[](std::size_t i) noexcept { return items_[slot(load(head_, std::memory_order_relaxed) + i)]; }
    const T& operator[](std::size_t i) const noexcept {
        return items_[slot(load(head_, std::memory_order_relaxed) + i)];
    }
    const T& back() const noexcept { return (*this)[size() - 1]; }

    // Drops the oldest item; the ring must not be empty.
    void pop_front() noexcept {
        store(head_, load(head_, std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Takes the oldest item out; the ring must not be empty.
    T pop() noexcept {
        const T item = front();
        pop_front();
        return item;
    }
    void clear() noexcept { store(head_, load(tail_, std::memory_order_acquire), std::memory_order_release); }

    // The items, oldest first.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() noexcept = default;
        const_iterator(const Ring& ring, std::size_t i) noexcept : ring_(&ring), i_(i) {}
        const T& operator*() const noexcept { return (*ring_)[i_]; }
        const T* operator->() const noexcept { return &(*ring_)[i_]; }
        const_iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++i_;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept { return i_ == other.i_; }

    private:
        const Ring* ring_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const noexcept { return {*this, 0}; }
    const_iterator end() const noexcept { return {*this, size()}; }

private:
    Items items_{};
    Count head_;  // items taken out so far (consumer)
    Count tail_;  // items put in so far (producer)
};

}  // namespace lathe
