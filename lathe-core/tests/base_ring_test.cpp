// The fixed-capacity ring, sized by its type or at run time: order, the
// full-ring policy, the history push, and one producer and one consumer on
// two threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "lathe/ring.h"

namespace lathe {
namespace {

template <class R>
std::vector<int> contents(const R& ring) {
    return std::vector<int>(ring.begin(), ring.end());
}

// A ring of four, sized by its type or at run time, used the same way.
template <class R>
void keeps_order_across_the_wrap_and_refuses_when_full(R ring) {
    ASSERT_EQ(ring.capacity(), 4u);
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.free_slots(), 4u);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.try_push(10 * round + i));
        EXPECT_TRUE(ring.full());
        EXPECT_EQ(ring.free_slots(), 0u);
        EXPECT_FALSE(ring.try_push(99)) << "a full ring refuses";
        EXPECT_EQ(contents(ring), (std::vector<int>{10 * round, 10 * round + 1, 10 * round + 2, 10 * round + 3}))
            << "and is unchanged";
        EXPECT_EQ(ring.pop(), 10 * round);
        EXPECT_EQ(ring[0], 10 * round + 1);
        ring.front() = -1;
        ring.pop_front();
        ring.pop_front();
        EXPECT_EQ(ring.size(), 1u);
        EXPECT_EQ(ring.free_slots(), 3u);
        EXPECT_EQ(ring.pop(), 10 * round + 3);
    }
    ASSERT_TRUE(ring.try_push(5));
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(contents(ring), std::vector<int>{});
}

TEST(Ring, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
    keeps_order_across_the_wrap_and_refuses_when_full(Ring<int, 4>{});
    keeps_order_across_the_wrap_and_refuses_when_full(Ring<int, std::dynamic_extent>{4});
}

TEST(Ring, SizedAtRunTimeWrapsAtAnyCapacity) {
    Ring<int, std::dynamic_extent> ring(7);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(ring.try_push(i));
    // Twenty times round the seven slots, full after every step.
    for (int i = 7; i < 147; ++i) {
        ASSERT_EQ(ring.pop(), i - 7);
        ASSERT_TRUE(ring.try_push(i));
        ASSERT_TRUE(ring.full());
    }
    EXPECT_EQ(contents(ring), (std::vector<int>{140, 141, 142, 143, 144, 145, 146}));
}

TEST(Ring, PushEvictingDropsTheOldest) {
    Ring<int, 2> history;
    for (int i = 1; i <= 5; ++i) history.push_evicting(i);
    EXPECT_EQ(contents(history), (std::vector<int>{4, 5}));
    // Any capacity: sixty values, the newest last.
    Ring<int, 60> minute;
    for (int i = 0; i < 150; ++i) minute.push_evicting(i);
    EXPECT_EQ(minute.size(), 60u);
    EXPECT_EQ(minute.front(), 90);
    EXPECT_EQ(minute.back(), 149);
    EXPECT_EQ(minute[30], 120);
}

TEST(Ring, NoAllocationAndValueCopies) {
    test::AllocationScope scope;
    Ring<int, 64> a;
    for (int i = 0; i < 100; ++i) a.push_evicting(i);
    Ring<int, 64> b = a;
    b.pop_front();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(b.front(), 37);
}

// Every item arrives once and in order while the producer meets a full ring
// and the consumer an empty one many times.
template <class R>
void one_producer_one_consumer(R& ring) {
    constexpr std::uint64_t count = 200000;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < count;) {
            if (ring.try_push(i * 3 + 1)) ++i;
        }
    });
    std::uint64_t expected = 0;
    bool in_order = true;
    while (expected < count) {
        if (ring.empty()) continue;
        in_order = in_order && ring.front() == expected * 3 + 1;
        ring.pop_front();
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(ring.empty());
}

TEST(RingThreads, OneProducerOneConsumer) {
    Ring<std::uint64_t, 16, Sharing::ProducerConsumer> sized_by_type;
    one_producer_one_consumer(sized_by_type);
    Ring<std::uint64_t, std::dynamic_extent, Sharing::ProducerConsumer> sized_at_run_time(13);
    one_producer_one_consumer(sized_at_run_time);
}

}  // namespace
}  // namespace lathe
