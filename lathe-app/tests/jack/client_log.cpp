// Logs the JACK clients that come and go while it runs, one line each on
// standard output: "+NAME" when a client opens, "-NAME" when it closes,
// after a first line "listening" once it hears of them.
//
//   lathe_jack_client_log
//
// It runs until it is stopped (SIGTERM or SIGINT) or the server goes.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stop{false};

void on_client(const char* name, int registered, void*) {
    std::printf("%c%s\n", registered ? '+' : '-', name);
    std::fflush(stdout);
}

void on_shutdown(void*) { stop = true; }
void on_signal(int) { stop = true; }

}  // namespace

int main() {
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    jack_status_t status;
    jack_client_t* client = jack_client_open("client log", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "lathe_jack_client_log: cannot open a client (status 0x%x)\n", status);
        return 1;
    }
    jack_set_client_registration_callback(client, on_client, nullptr);
    jack_on_shutdown(client, on_shutdown, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "lathe_jack_client_log: cannot activate its client\n");
        return 1;
    }
    std::puts("listening");
    std::fflush(stdout);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
