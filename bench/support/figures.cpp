#include "figures.h"

#include <charconv>
#include <cstdio>
#include <fstream>

namespace lathe::bench {

std::string processor_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        const std::size_t colon = line.find(':');
        if (line.starts_with("model name") && colon != std::string::npos && colon + 2 <= line.size())
            return line.substr(colon + 2);
    }
    return "unknown";
}

void print_figure(std::string_view key, double value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::printf("figure %.*s %.*s\n", static_cast<int>(key.size()), key.data(), static_cast<int>(end - digits),
                digits);
}

}  // namespace lathe::bench
