/*
 * Takes the processor's name from Linux's /proc/cpuinfo and writes measured values to standard
 * output as lines of text.
 */
#include "figures.h"

#include <cstdio>
#include <fstream>

#include "lathe/text.h"

namespace lathe::bench {

std::string processor_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        const std::size_t colon = line.find(':');
        // The value starts after the colon and one space; the size test keeps substr from throwing
        // when a line ends at its colon.
        if (line.starts_with("model name") && colon != std::string::npos && colon + 2 <= line.size())
            return line.substr(colon + 2);
    }
    return "unknown";
}

void print_figure(std::string_view key, double value) {
    const std::string digits = text::float_text(value, text::FloatStyle::Debug);
    // A string_view need not end in a null, so its length is passed along.
    std::printf("figure %.*s %s\n", static_cast<int>(key.size()), key.data(), digits.c_str());
}

}  // namespace lathe::bench
