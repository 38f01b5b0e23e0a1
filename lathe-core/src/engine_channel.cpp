/*
 * Sizes one channel's rings and takes the channel back to its state before the first sample,
 * keeping the buffers allocated.
 */
#include "engine_channel.h"

#include <algorithm>

namespace lathe::engine {

Channel::Channel(const PostConfig& post, std::uint64_t capacity)
    : regions(post, post.threshold), raw(capacity), work(capacity), flags(capacity) {}

std::size_t Channel::buffer_bytes() const noexcept {
    // A flag is one byte, so that capacity is already a byte count.
    return raw.capacity() * sizeof(float) + work.capacity() * sizeof(double) + flags.capacity();
}

void Channel::reset() noexcept {
    regions.reset();
    std::fill(raw.begin(), raw.end(), 0.0f);
    std::fill(work.begin(), work.end(), 0.0);
    std::fill(flags.begin(), flags.end(), std::uint8_t{0});
    marked.reset();
    window.reset();
    queue.clear();
    settled = 0;
    failed = false;
}

}  // namespace lathe::engine
