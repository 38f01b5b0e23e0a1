// Regions on their way to repair: the marked region that may still grow, the
// window of nearby closed regions, the queue of windows waiting for their
// right context, and the solve that repairs a window in the working copy.
#include <algorithm>
#include <cmath>

#include "engine_pipeline.h"
#include "lathe/saturate.h"

namespace lathe::engine {

void Pipeline::add_region(std::size_t c, std::uint64_t start, std::uint64_t end) noexcept {
    Channel& ch = chan(c);
    // Flag what is stored; later samples are flagged as they arrive. A region
    // reported so late that its start has left the ring must not flag the
    // newer samples that took its slots.
    const std::uint64_t stored_end = std::min(end, t_);
    for (std::uint64_t q = std::max(start, saturating_sub(t_, mask_ + 1)); q < stored_end; ++q) {
        ch.flags[q & mask_] = 1;
    }
    if (ch.marked && start <= ch.marked->end) {
        ch.marked->end = std::max(ch.marked->end, end);
        return;
    }
    if (ch.marked) {
        close_marked(c);
    }
    ch.marked = Range{start, end};
}

void Pipeline::close_marked(std::size_t c) noexcept {
    Channel& ch = channels_[c];
    const Range r = *ch.marked;
    ch.marked.reset();
    const bool failed = ch.failed;
    ch.failed = false;
    ++regions_;
    // A region whose partial repair failed is left as it came in.
    if (!failed) {
        merge_into_window(c, r);
    }
}

void Pipeline::merge_into_window(std::size_t c, Range r) noexcept {
    Channel& ch = channels_[c];
    if (!ch.window) {
        ch.window = r;
        return;
    }
    const std::uint64_t p = lsar_.order;
    const bool close_by = r.start >= ch.window->end && r.start - ch.window->end < 2 * p;
    const bool fits = lsar_.max_window == 0 || r.end - ch.window->start <= lsar_.max_window;
    if (close_by && fits) {
        ch.window->end = r.end;
        return;
    }
    enqueue(c, ch.window->start, ch.window->end);
    ch.window = r;
}

std::uint64_t Pipeline::candidate_frontier(std::size_t c, bool lower_to_oldest) const noexcept {
    std::uint64_t f = channels_[c].regions.frontier() * factor_;
    if (protector_) {
        if (lower_to_oldest) {
            if (const auto oldest = protector_->oldest_candidate_start(c)) {
                f = std::min(f, *oldest);
            }
        }
        if (const auto open = protector_->open_candidate_start(c)) {
            f = std::min(f, *open * factor_);
        }
    }
    return f;
}

void Pipeline::refresh(std::size_t c) noexcept {
    Channel& ch = chan(c);
    const std::uint64_t f = candidate_frontier(c, true);
    ch.settled = f;
    if (ch.marked && ch.marked->end < f) {
        close_marked(c);
    }
    if (ch.window) {
        const std::uint64_t reach = ch.marked ? std::min(ch.marked->start, f) : f;
        const std::uint64_t p = lsar_.order;
        const bool nothing_can_join = reach >= ch.window->end + 2 * p;
        const bool too_long = lsar_.max_window != 0 && reach > ch.window->start + lsar_.max_window;
        if (nothing_can_join || too_long) {
            enqueue(c, ch.window->start, ch.window->end);
            ch.window.reset();
        }
    }
}

void Pipeline::enqueue(std::size_t c, std::uint64_t start, std::uint64_t end) noexcept {
    WindowQueue& queue = chan(c).queue;
    // A full queue never blocks: its oldest window is solved now with the
    // right context there is.
    if (queue.full()) {
        solve_closed(c, queue.pop());
    }
    queue.try_push(Range{start, end});
}

bool Pipeline::solve_closed(std::size_t c, Range r) noexcept {
    return solve_window(c, r.start, r.end, std::min(r.end + lsar_.right_context, t_), r.end);
}

bool Pipeline::solve_window(std::size_t c, std::uint64_t start, std::uint64_t end,
                             std::uint64_t limit, std::uint64_t count_end) noexcept {
    const std::uint64_t p = lsar_.order;
    // The model needs p known samples before a gap; the stream start has none.
    if (start < p) {
        return true;
    }
    Channel& ch = chan(c);
    const std::uint64_t now = t_;
    const std::uint64_t oldest = saturating_sub(now, mask_ + 1);
    const std::uint64_t w0 = std::max(saturating_sub(start, std::max(lsar_.left_context, p)), oldest);
    const std::uint64_t n = saturating_sub(limit, w0);
    if (end + p > limit || limit > now || start < w0 + p || n > scratch_x_.size()) {
        return false;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t slot = (w0 + i) & mask_;
        const double v = ch.work[slot];
        scratch_x_[i] = std::isfinite(v) ? v : 0.0;
        scratch_mask_[i] = ch.flags[slot];
    }
    const std::span<double> x(scratch_x_.data(), n);
    const std::span<const std::uint8_t> mask(scratch_mask_.data(), n);
    if (!solver_.try_fill(x, mask, start - w0, end - w0)) {
        return false;
    }
    // The solver also fills flagged samples in the p positions after the
    // window; they are written but counted with the window they belong to.
    for (std::uint64_t q = start; q < end + p; ++q) {
        if (scratch_mask_[q - w0] != 0) {
            ch.work[q & mask_] = scratch_x_[q - w0];
        }
    }
    for (std::uint64_t q = start; q < count_end; ++q) {
        repaired_ += scratch_mask_[q - w0] != 0 ? 1 : 0;
    }
    return true;
}

void Pipeline::solve_due(std::size_t c) noexcept {
    Channel& ch = channels_[c];
    const std::uint64_t p = lsar_.order;
    const std::uint64_t wait = std::max(lsar_.right_context, p);
    while (!ch.queue.empty()) {
        const Range r = ch.queue.front();
        const bool due = ch.settled >= r.end + p && t_ >= r.end + wait;
        if (!due) {
            break;
        }
        ch.queue.pop();
        solve_closed(c, r);
    }
}

void Pipeline::solve_overdue(std::size_t c, std::uint64_t o) noexcept {
    Channel& ch = channels_[c];
    while (!ch.queue.empty() && ch.queue.front().start <= o) {
        solve_closed(c, ch.queue.pop());
    }
    if (ch.window && ch.window->start <= o) {
        const Range r = *ch.window;
        ch.window.reset();
        solve_closed(c, r);
    }
    if (ch.failed || !ch.marked || ch.marked->start > o) {
        return;
    }
    // A region still growing at the output deadline: repair its front with
    // the context there is, and let the rest continue as the marked region.
    const std::uint64_t p = lsar_.order;
    const std::uint64_t cut = std::min({ch.settled, ch.marked->end, t_});
    if (ch.marked->start < p || cut < ch.marked->start + p) {
        ch.failed = true;
    } else if (solve_window(c, ch.marked->start, cut - p, cut, cut)) {
        ch.marked->start = cut;
    } else {
        ch.failed = true;
    }
}

void Pipeline::apply_decisions(std::optional<std::pair<std::size_t, std::uint64_t>> flush) noexcept {
    decisions_.clear();
    if (!protector_) {
        return;
    }
    if (flush) {
        const auto [c, o] = *flush;
        while (!decisions_.full()) {
            const auto oldest = protector_->oldest_candidate_start(c);
            if (!oldest || *oldest > o) {
                break;
            }
            const std::optional<Decision> d = protector_->decide_front(c, true);
            if (!d) {
                break;
            }
            decisions_.try_push(*d);
        }
    } else {
        protector_->decide({candidate_frontier(0, false), candidate_frontier(1, false)}, decisions_);
    }
    for (const Decision& d : decisions_) {
        if (d.repair) {
            add_region(d.channel, d.start, d.end);
        }
        refresh(d.channel);
    }
}

}  // namespace lathe::engine
