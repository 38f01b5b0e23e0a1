// The status line: the first of seven cases that applies, from a start error
// down to a healthy run, with the headline upper-cased by the full Unicode
// mapping and the tooltip's detail in the original spelling.
#include <fmt/format.h>

#include "lathe/app/app.h"
#include "lathe/app/strip_texts.h"
#include "lathe/editor/palette.h"
#include "lathe/info/casing.h"

namespace lathe::app {
namespace strip {

// Routes count channels from zero and the text counts from one: left 0 and right 1 read 1–2, and a
// mono route on 0 reads 1 mono.
std::string pair_text(audio::Route route) {
    if (route.mono()) return fmt::format("{} mono", route.left + 1);
    return fmt::format("{}–{}", route.left + 1, route.right + 1);
}

// Lists the stereo pairs first, then each channel as mono. Three channels give 1–2, then 1, 2 and
// 3 mono: an odd last channel has no partner and appears only as mono. Zero channels give an empty
// list.
std::vector<audio::Route> channel_pairs(std::uint32_t channels) {
    std::vector<audio::Route> pairs;
    for (std::uint32_t left = 0; left + 1 < channels; left += 2) {
        pairs.push_back({static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(left + 1)});
    }
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        pairs.push_back({static_cast<std::uint16_t>(channel), static_cast<std::uint16_t>(channel)});
    }
    return pairs;
}

std::string rate_entry(std::uint32_t rate) {
    // The engine's native rates; others run through its decimated path.
    const bool native = rate == 44100 || rate == 48000;
    return khz(rate) + (native ? " kHz" : " kHz  (exp.)");
}

// The comparison uses the unrounded level, so -118.6 still prints as -119 dB while -119 itself
// prints SILENCE.
std::string level_text(float db) { return db <= -119 ? std::string("SILENCE") : fmt::format("{:.0f} dB", db); }

bool live(float db) noexcept { return db > -60; }

std::string stalled_detail(std::string_view input) {
    return fmt::format(
        "{} is open but delivers no audio. Usual causes: another app holds the device exclusively — quit it and "
        "reselect; or input access is blocked — System Settings › Privacy & Security › Microphone must allow "
        "Lathewell (or Terminal, when launched from it).",
        input);
}

std::string silence_detail(std::string_view input, audio::Route route) {
    return fmt::format(
        "{} sends exact zeros on channels {}. Check the channel pair, that the turntable is playing, and that "
        "microphone access is allowed (macOS delivers silence to apps without it).",
        input, pair_text(route));
}

}  // namespace strip

namespace {

using namespace std::chrono_literals;

using editor::kAmber;
using editor::kGreen;
using editor::kRed;

// How long an input may stay without callbacks or an output without asking
// for audio, and how long exact zeros may last, before the line says so.
constexpr Clock::duration kStallLimit = 1s + 500ms;
constexpr Clock::duration kSilenceLimit = 3s;

// The time since `then`; a time point later than now counts as no time.
Clock::duration since(Clock::time_point then, Clock::time_point now) {
    return now > then ? now - then : Clock::duration::zero();
}

// Relaxed order is enough because each counter is only shown or compared by itself; no other data
// is read on the strength of its value.
std::uint64_t load(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

// Locked is tested first, since a locked run also has equal rates and would otherwise read as
// clock-matched.
std::string mode_text(const Session& run) {
    if (run.locked) return strip::khz(run.in_rate) + " kHz · BIT-EXACT";
    if (run.in_rate == run.out_rate) return strip::khz(run.in_rate) + " kHz · CLOCK-MATCHED";
    return strip::khz(run.in_rate) + " → " + strip::khz(run.out_rate) + " kHz";
}

// The clock trim appears only for an unlocked run, where the output is matched to the input. The
// counters are loaded one by one, so the figures may come from slightly different moments.
std::string running_detail(const Session& run, const SessionConfig& config, const Shared& shared) {
    const std::string clock =
        run.locked ? "One device, one clock: output samples are the engine's samples, unaltered."
                   : "Two clocks: the output is rate-matched to the input.";
    const std::string trim =
        run.locked ? "" : fmt::format(" Clock trim {:+.0f} ppm.", shared.clock_trim_ppm.load(std::memory_order_relaxed));
    return fmt::format(
        "{} ({} ch, {} kHz) channels {} → {} ({} ch, {} kHz) channels {}. {}{} Output underruns: {}; input "
        "overflows: {}; resyncs: {}.",
        config.input, run.in_channels, strip::khz(run.in_rate), strip::pair_text(config.in_route), config.output,
        run.out_channels, strip::khz(run.out_rate), strip::pair_text(config.out_route), clock, trim,
        load(shared.underruns), load(shared.overflows), load(shared.resyncs));
}

}  // namespace

// Not a pure query: it records the input callback count and when that count last changed, so it
// has to be called regularly, as the strip does when drawn, for the stall test to be right. The
// order of the tests matters, because a stalled input would also look silent.
Status App::status() {
    if (start_error) return {info::upper(*start_error), *start_error, kRed};
    // The stored error stays until the next start resets it, so this line remains red even if
    // callbacks continue.
    if (auto error = shared->error()) return {std::string(strip::kDeviceErrorHeadline), std::move(*error), kRed};
    if (!run || !last_config) return {"STOPPED", "", editor::kLampOff};

    const Clock::time_point now = now_();
    const std::uint64_t in_callbacks = load(shared->in_callbacks);
    // Any difference restarts the timer, including a drop to zero when a new run resets the
    // counter.
    if (in_callbacks != seen_callbacks) {
        seen_callbacks = in_callbacks;
        callbacks_changed_at = now;
    }
    const SessionConfig& config = *last_config;
    // Exactly 1.5 seconds without a change is still accepted. Past that, the count chooses the
    // headline: above zero the input did deliver in this run and then stopped, at zero it never
    // began.
    if (since(callbacks_changed_at, now) > kStallLimit) {
        const std::string input = info::upper(config.input);
        return {in_callbacks > 0 ? input + " STOPPED SENDING AUDIO" : "NO AUDIO FROM " + input,
                strip::stalled_detail(config.input), kRed};
    }
    // Catches only an output that has never asked for audio in this run. Once its counter leaves
    // zero, this case no longer applies, however long the output then pauses.
    if (load(shared->out_callbacks) == 0 && since(started_at, now) > kStallLimit) {
        return {info::upper(config.output) + " IS NOT PLAYING", std::string(strip::kNotPlayingDetail), kRed};
    }
    // Amber rather than red: callbacks still arrive, and exact zeros can simply mean that nothing
    // is playing.
    if (since(last_signal, now) > kSilenceLimit) {
        return {"INPUT IS DIGITAL SILENCE", strip::silence_detail(config.input, config.in_route), kAmber};
    }
    std::string headline = "RUNNING · " + mode_text(*run);
    // The count covers the whole run, so once an underrun occurs the suffix stays until the next
    // start, and the lamp remains green.
    if (const std::uint64_t underruns = load(shared->underruns); underruns > 0) {
        headline += fmt::format(" · {} DROPOUTS", underruns);
    }
    return {std::move(headline), running_detail(*run, config, *shared), kGreen};
}

}  // namespace lathe::app
