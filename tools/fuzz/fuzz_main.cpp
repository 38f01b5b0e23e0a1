// Connects a target's definitions (fuzz_target.h) to libFuzzer's entry points,
// and writes the target's seeds when asked: `<target> --write-seeds=<folder>`.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace lathe::fuzz {
namespace {

constexpr std::string_view write_seeds_flag = "--write-seeds=";

[[noreturn]] void write_seeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::vector<std::string> all = seeds();
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
        out.write(all[i].data(), static_cast<std::streamsize>(all[i].size()));
        if (!out) stop_program("cannot write seed %zu into %s", i, folder.c_str());
    }
    std::printf("%zu seeds written to %s\n", all.size(), folder.c_str());
    std::exit(0);
}

// The command line with the target's own flags right after the program name,
// so that flags given on the command line come later and win.
std::vector<char*>& command_line(int argc, char** argv) {
    static std::vector<std::string> target_flags = flags();
    static std::vector<char*> args;
    args.assign(argv, argv + 1);
    for (std::string& flag : target_flags) args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    return args;
}

}  // namespace

std::string mutate_bytes(std::string input, std::size_t max_size) {
    const std::size_t size = std::min(input.size(), max_size);
    input.resize(std::max(max_size, input.size()));
    input.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(input.data()), size, max_size));
    return input;
}

}  // namespace lathe::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace lathe::fuzz;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (arg.starts_with(write_seeds_flag)) write_seeds(std::string(arg.substr(write_seeds_flag.size())));
    }
    std::vector<char*>& args = command_line(*argc, *argv);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lathe::fuzz::check({reinterpret_cast<const char*>(data), size});
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    using namespace lathe::fuzz;
    Random random(seed);
    std::string input(reinterpret_cast<const char*>(data), size);
    // One mutation in four is byte-level: it reaches what no structure knows.
    std::string output;
    if (pick(random, 4) != 0) output = mutate(input, max_size, random);
    if (output.empty() || output.size() > max_size) output = mutate_bytes(std::move(input), max_size);
    std::copy(output.begin(), output.end(), data);
    return output.size();
}
