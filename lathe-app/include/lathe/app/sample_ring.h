#pragma once
// A wait-free ring of 32-bit float samples between exactly one producer
// thread and one consumer thread, with exactly the capacity asked for: the
// core's ring shared by a producer and a consumer, sized at run time, handed
// out as its two ends so that each thread holds only the calls that are its
// own. Both ends share the ring, which goes when the last end goes.
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "lathe/ring.h"

namespace lathe::app {

class SampleRing {
public:
    class Producer;
    class Consumer;
    // A ring of `capacity` usable slots (at least 1), split into its ends.
    static std::pair<Producer, Consumer> create(std::size_t capacity);

private:
    using Samples = Ring<float, std::dynamic_extent, Sharing::ProducerConsumer>;

    class End {
    protected:
        explicit End(std::shared_ptr<Samples> ring) : ring_(std::move(ring)) {}
        std::shared_ptr<Samples> ring_;
    };

public:
    class Producer : End {
    public:
        std::size_t free_slots() const noexcept { return ring_->free_slots(); }
        // Fails only when the ring is full.
        bool push(float value) noexcept { return ring_->try_push(value); }

    private:
        friend class SampleRing;
        using End::End;
    };

    class Consumer : End {
    public:
        std::size_t stored() const noexcept { return ring_->size(); }
        // Fails only when the ring is empty.
        bool pop(float& value) noexcept {
            if (ring_->empty()) return false;
            value = ring_->pop();
            return true;
        }

    private:
        friend class SampleRing;
        using End::End;
    };
};

inline std::pair<SampleRing::Producer, SampleRing::Consumer> SampleRing::create(std::size_t capacity) {
    auto ring = std::make_shared<Samples>(capacity == 0 ? 1 : capacity);
    return {Producer(ring), Consumer(ring)};
}

}  // namespace lathe::app
