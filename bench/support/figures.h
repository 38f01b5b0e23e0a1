#pragma once
// What the benchmarks tell tools/info/measure: the processor they ran on, and
// "figure <key> <value>" lines, values in full precision, that it collects
// into the information document's list of measured figures.
#include <string>
#include <string_view>

namespace lathe::bench {

// The processor's model name as the system reports it, or "unknown".
std::string processor_model();

// Prints "figure <key> <value>" with the shortest decimal that reads back as
// `value` (the system's debug form of a double).
void print_figure(std::string_view key, double value);

}  // namespace lathe::bench
