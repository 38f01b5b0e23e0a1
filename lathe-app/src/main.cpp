// lathewell: with an option, lists the audio devices, probes an input or
// checks the whole audio path for a few seconds and exits; otherwise opens
// the window. Results go to standard output, errors to standard error; the
// status is 0, 1 on failure and 2 on a usage error.
#include <algorithm>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lathe/app/cli.h"
#include "lathe/app/devices.h"
#include "lathe/app/probe.h"
#include "lathe/app/rtaudio_layer.h"
#include "lathe/app/session.h"
#include "lathe/app/shared.h"
#include "lathe/app/ui.h"
#include "lathe/model.h"

namespace {

using namespace lathe::app;

// An empty scan is still a success: the headings are printed with whatever lists came back, and
// the status is 0.
int list_devices(device::Layer& layer) {
    const audio::DeviceLists lists = audio::scan(layer);
    const audio::DefaultNames defaults = audio::default_names(layer);
    cli::print_devices(std::cout, cli::inputs_heading, lists.inputs, defaults.input);
    cli::print_devices(std::cout, cli::outputs_heading, lists.outputs, defaults.output);
    return 0;
}

// args[0] is the option itself, args[1] the input's name and args[2] an optional run time, so
// fewer than two arguments is a usage error.
int probe(device::Layer& layer, std::span<const std::string> args) {
    if (args.size() < 2) {
        std::cerr << cli::probe_usage << '\n';
        return 2;
    }
    // The index goes in with the whole span because args[2] may not exist; the default covers that
    // case.
    const float seconds = cli::seconds_argument(args, 2, cli::probe_default_seconds);
    const auto report = audio::probe(layer, args[1], seconds);
    if (!report) {
        std::cerr << report.error() << '\n';
        return 1;
    }
    std::cout << *report << '\n';
    return 0;
}

// Takes the input's name, the output's name, then optionally the seconds and a rate. Only bad
// usage and a failed start change the status from 0.
int check(device::Layer& layer, std::span<const std::string> args) {
    if (args.size() < 3) {
        std::cerr << cli::check_usage << '\n';
        return 2;
    }
    const float seconds = cli::seconds_argument(args, 3, cli::check_default_seconds);
    SessionConfig config{args[1], args[2], {0, 1}, {0, 1}, cli::check_fallback_rate};
    // The condition tests the optional, not the argument count alone. With four arguments there is
    // no args[4], so rate is empty and the else branch runs; a fifth argument that parse_rate
    // turns down ends up there too.
    if (const auto rate = args.size() > 4 ? cli::parse_rate(args[4]) : std::nullopt) {
        config.rate = *rate;
    } else {
        // The description points into the list, which must outlive it.
        const audio::DeviceLists lists = audio::scan(layer);
        // The rate is copied out before the lists go. An input that is not listed leaves the
        // fallback rate in config.
        if (const audio::DeviceInfo* named = audio::listed(lists.inputs, config.input)) config.rate = named->rate;
    }

    // This function keeps its own reference to the cells, through which it reads the run's figures
    // below.
    const auto shared = std::make_shared<Shared>(0, 0, 50.0f);
    // Declared before the session, so that the model is destroyed after it.
    const lathe::Model model = lathe::Model::embedded();
    auto session = audio::start(layer, config, model, shared);
    if (!session) {
        std::cerr << "could not start: " << session.error() << '\n';
        return 1;
    }
    // The session works on its own threads while this one sleeps. run_time gives an optional, so
    // seconds must be a length it accepts.
    std::this_thread::sleep_for(*cli::run_time(seconds));

    // Read while both streams still run.
    cli::CheckFigures f;
    f.in_rate = session->in_rate;
    f.in_channels = session->in_channels;
    f.out_rate = session->out_rate;
    f.out_channels = session->out_channels;
    f.locked = session->locked;
    // Relaxed loads suffice because each figure stands alone: nothing is inferred from one counter
    // about another, and they may be a few callbacks apart.
    f.in_callbacks = shared->in_callbacks.load(std::memory_order_relaxed);
    f.max_in_block = shared->max_in_block.load(std::memory_order_relaxed);
    f.out_callbacks = shared->out_callbacks.load(std::memory_order_relaxed);
    f.underruns = shared->underruns.load(std::memory_order_relaxed);
    f.overflows = shared->overflows.load(std::memory_order_relaxed);
    f.resyncs = shared->resyncs.load(std::memory_order_relaxed);
    f.clock_trim_ppm = shared->clock_trim_ppm.load(std::memory_order_relaxed);
    f.in_peak = shared->in_peak();
    f.processed = shared->stats->processed.load(std::memory_order_relaxed);
    f.regions = shared->stats->regions.load(std::memory_order_relaxed);
    f.error = shared->error();
    // An error recorded during the run is part of the figures and does not alter the status.
    std::cout << cli::check_line(f) << '\n';
    return 0;
}

int window() {
    if (const auto error = ui::run()) {
        std::cerr << "Lathewell: " << *error << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program's name. With argc 3 the range is argv + 1 to argv + 3, two arguments; with
    // argc 0 the min keeps the start at argv, giving an empty list.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // A function rather than a layer, so that help and the window do not create one here. In the
    // calls below the temporary layer lives until the mode's function has returned.
    const auto layer = [] { return device::make_rtaudio_layer(); };
    switch (cli::select_mode(args)) {
        case cli::Mode::Help:
            std::cout << cli::help_line << '\n';
            return 0;
        case cli::Mode::List:
            return list_devices(*layer());
        case cli::Mode::Probe:
            return probe(*layer(), args);
        case cli::Mode::Check:
            return check(*layer(), args);
        case cli::Mode::Window:
            break;
    }
    return window();
}
