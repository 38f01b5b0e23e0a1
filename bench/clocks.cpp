// Rate matching between two device clocks, simulated: for every pair of
// block sizes, clock offset and rate pair, the real ring and output side
// run for ten simulated minutes with seeded scheduling jitter, once with the
// proportional control alone (0.02 per second of level error, learning
// nothing) and once with the proportional-integral control the application
// uses. Prints per case the underruns during the first minute and after it,
// the resyncs and overflows after it, the range of the ring's fill at the
// output callbacks and the clock trim.
//
//   build/bench/bench_clocks [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock_sim.h"

using lathe::app::RateGains;
using lathe::app::sim::ClockCase;
using lathe::app::sim::ClockTally;

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    struct Control {
        const char* name;
        RateGains gains;
    };
    const Control controls[] = {{"P 0.02", {0.02, 0.0}}, {"PI 0.1/0.02", RateGains{}}};
    std::printf("%.0f s simulated per case, first 60 s warm-up; jitter up to 1 ms per callback\n", seconds);
    std::printf("%-40s %-13s %8s %6s %7s %9s %13s %9s %19s\n", "case", "control", "under60", "under", "resyncs",
                "overflows", "fill frames", "trim ppm", "trim range");
    for (const ClockCase& base : lathe::app::sim::acceptance_cases(seconds)) {
        for (const Control& control : controls) {
            ClockCase c = base;
            c.gains = control.gains;
            const ClockTally t = lathe::app::sim::simulate(c);
            const std::string fill = std::to_string(long(t.fill_min)) + ".." + std::to_string(long(t.fill_max));
            std::printf("%-40s %-13s %8llu %6llu %7llu %9llu %13s %+9.1f %+9.1f..%+8.1f\n",
                        lathe::app::sim::describe(c).c_str(), control.name, (unsigned long long)t.underruns_warmup,
                        (unsigned long long)t.underruns, (unsigned long long)t.resyncs,
                        (unsigned long long)t.overflows, fill.c_str(), t.trim_mean, t.trim_min, t.trim_max);
        }
    }
    return 0;
}
