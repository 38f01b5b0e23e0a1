// Ends the process with a thread alive whose dynamic TLS block, in a module
// loaded at run time, starts 16 bytes into a page. There the sanitizer
// runtime takes the block for one laid out by glibc before 2.25 and reads its
// bounds from the 16 bytes in front of it, which today are the allocator's
// chunk header; the leak check at exit then scans a range that is not
// memory and dies ("Tracer caught signal 11"). Passes when the program, and
// with it the leak check, ends with status 0 (cmake/LatheSanitize.cmake).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    using SlotAddress = std::uintptr_t (*)();
    const auto slot_address = reinterpret_cast<SlotAddress>(dlsym(module, "slot_address"));
    if (slot_address == nullptr) {
        std::fprintf(stderr, "%s has no slot_address\n", argv[1]);
        return 2;
    }

    // Each new thread gets a fresh block (freed ones wait in the allocator's
    // quarantine); every 128th 16-byte block starts where the guess misreads.
    constexpr int max_threads = 4096;
    for (int i = 0; i < max_threads; ++i) {
        std::promise<std::uintptr_t> block;
        std::future<std::uintptr_t> address = block.get_future();
        std::thread thread([block = std::move(block), slot_address]() mutable {
            const std::uintptr_t at = slot_address();
            block.set_value(at);
            if (at % 4096 == 16) {
                std::promise<void> never;
                never.get_future().wait();  // alive until the process ends
            }
        });
        const std::uintptr_t at = address.get();
        if (at % 4096 == 16) {
            thread.detach();
            std::printf("thread %d keeps its block at %#jx until exit\n", i + 1, static_cast<std::uintmax_t>(at));
            std::fflush(stdout);  // before the leak check, which may end the process
            return 0;
        }
        thread.join();
    }
    std::fprintf(stderr, "no block of %d threads started 16 bytes into a page: the test shows nothing\n",
                 max_threads);
    return 1;
}
