/*
 * Serves several editors from one thread in turns: gather descriptors, wait in poll, dispatch the
 * readable ones, then fire the timers that are due.
 */
#include "editor_host.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace lathe::hosts {

void run_main_loop(std::span<EditorInstance* const> editors, double seconds,
                   const std::function<void()>& each_turn) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<Clock::time_point> next_tick(editors.size(), Clock::now());
    while (Clock::now() < end) {
        std::vector<pollfd> fds;
        // Runs parallel to fds, so index i finds the editor to call.
        std::vector<EditorInstance*> owners;
        for (EditorInstance* editor : editors) {
            for (const int fd : editor->fds()) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(editor);
            }
        }
        // The 5 ms limit lets timers and each_turn run even when no descriptor becomes readable.
        poll(fds.data(), fds.size(), 5);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) != 0) owners[i]->on_fd(fds[i].fd);
        }
        for (std::size_t i = 0; i < editors.size(); ++i) {
            const std::vector<std::uint32_t> periods = editors[i]->timer_periods_ms();
            if (periods.empty() || Clock::now() < next_tick[i]) continue;
            // Periods of 16 and 100 give one on_timers call about every 16 ms; counting from now
            // drops missed ticks.
            next_tick[i] = Clock::now() + std::chrono::milliseconds(*std::min_element(periods.begin(), periods.end()));
            editors[i]->on_timers();
        }
        if (each_turn) each_turn();
    }
}

}  // namespace lathe::hosts
