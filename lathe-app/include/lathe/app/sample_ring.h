#pragma once
// A wait-free ring of 32-bit float samples between exactly one producer
// thread and one consumer thread, with exactly the capacity asked for. Each
// side owns its position; the running counts of values written and read are
// published with release and read with acquire, so a value is in its slot
// before the other side can see it counted. Both ends share the storage,
// which goes when the last end goes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lathe::app {

class SampleRing {
public:
    class Producer;
    class Consumer;
    // A ring of `capacity` usable slots (at least 1), split into its ends.
    static std::pair<Producer, Consumer> create(std::size_t capacity);

private:
    struct Storage {
        explicit Storage(std::size_t capacity) : slots(capacity) {}
        std::vector<float> slots;
        // On their own cache lines, so the two threads do not share one.
        alignas(64) std::atomic<std::uint64_t> written{0};
        alignas(64) std::atomic<std::uint64_t> read{0};
    };

    // One end: the storage, this side's position and its own running count.
    class End {
    protected:
        explicit End(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
        std::size_t capacity() const noexcept { return storage_->slots.size(); }
        // Steps a slot position on, wrapping at the capacity.
        void advance() noexcept {
            if (++pos_ == capacity()) pos_ = 0;
            ++count_;
        }
        std::shared_ptr<Storage> storage_;
        std::size_t pos_ = 0;
        std::uint64_t count_ = 0;
    };

public:
    class Producer : End {
    public:
        std::size_t free_slots() const noexcept {
            return capacity() - std::size_t(count_ - storage_->read.load(std::memory_order_acquire));
        }
        // Fails only when the ring is full.
        bool push(float value) noexcept {
            if (free_slots() == 0) return false;
            storage_->slots[pos_] = value;
            advance();
            storage_->written.store(count_, std::memory_order_release);
            return true;
        }

    private:
        friend class SampleRing;
        using End::End;
    };

    class Consumer : End {
    public:
        std::size_t stored() const noexcept {
            return std::size_t(storage_->written.load(std::memory_order_acquire) - count_);
        }
        // Fails only when the ring is empty.
        bool pop(float& value) noexcept {
            if (stored() == 0) return false;
            value = storage_->slots[pos_];
            advance();
            storage_->read.store(count_, std::memory_order_release);
            return true;
        }

    private:
        friend class SampleRing;
        using End::End;
    };
};

inline std::pair<SampleRing::Producer, SampleRing::Consumer> SampleRing::create(std::size_t capacity) {
    auto storage = std::make_shared<Storage>(capacity == 0 ? 1 : capacity);
    return {Producer(storage), Consumer(storage)};
}

}  // namespace lathe::app
