// A tiny JACK client for the application's end-to-end tests, named and
// shaped by its command line:
//
//   lathe_jack_fixture NAME INPUTS OUTPUTS [RECORDING]
//
// registers INPUTS input ports (in_1, ...) and OUTPUTS output ports (out_1,
// ...), plays the clicky sines of fixture_signal.h on its outputs and, given
// a RECORDING file, keeps what it plays and what reaches its inputs, frame by
// frame (as 32-bit floats: the outputs, then the inputs), and writes them
// there when it is stopped (SIGTERM or SIGINT) or the server goes. It
// records at most a minute.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture_signal.h"

namespace {

using lathe::app::test::played_sample;

constexpr std::size_t max_record_frames = 60 * 48000;

std::atomic<bool> stop{false};

struct Fixture {
    std::vector<jack_port_t*> inputs;
    std::vector<jack_port_t*> outputs;
    std::vector<const float*> in;  // this cycle's port buffers
    std::vector<float*> out;
    std::uint64_t frame = 0;
    bool recording = false;
    std::vector<float> record;  // frames of outputs then inputs
    std::size_t recorded_frames = 0;
};

int process(jack_nframes_t frames, void* arg) {
    auto& f = *static_cast<Fixture*>(arg);
    const std::size_t width = f.inputs.size() + f.outputs.size();
    auto& out = f.out;
    auto& in = f.in;
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = static_cast<float*>(jack_port_get_buffer(f.outputs[c], frames));
    for (std::size_t c = 0; c < in.size(); ++c) in[c] = static_cast<const float*>(jack_port_get_buffer(f.inputs[c], frames));
    for (jack_nframes_t i = 0; i < frames; ++i, ++f.frame) {
        for (std::size_t c = 0; c < out.size(); ++c) out[c][i] = played_sample(f.frame, c);
        if (!f.recording || f.recorded_frames == max_record_frames) continue;
        float* row = f.record.data() + f.recorded_frames * width;
        for (std::size_t c = 0; c < out.size(); ++c) row[c] = out[c][i];
        for (std::size_t c = 0; c < in.size(); ++c) row[out.size() + c] = in[c][i];
        ++f.recorded_frames;
    }
    return 0;
}

void on_shutdown(void*) { stop = true; }
void on_signal(int) { stop = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: lathe_jack_fixture NAME INPUTS OUTPUTS [RECORDING]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int input_count = std::atoi(argv[2]);
    const int output_count = std::atoi(argv[3]);
    const char* recording = argc > 4 ? argv[4] : nullptr;

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    jack_status_t status;
    jack_client_t* client =
        jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (!client) {
        std::fprintf(stderr, "lathe_jack_fixture: cannot open the client %s (status 0x%x)\n", name.c_str(), status);
        return 1;
    }
    Fixture f;
    for (int i = 0; i < input_count; ++i) {
        const std::string port = "in_" + std::to_string(i + 1);
        f.inputs.push_back(jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    for (int i = 0; i < output_count; ++i) {
        const std::string port = "out_" + std::to_string(i + 1);
        f.outputs.push_back(jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    f.in.resize(f.inputs.size());
    f.out.resize(f.outputs.size());
    if (recording) {
        f.recording = true;
        f.record.resize(max_record_frames * (f.inputs.size() + f.outputs.size()));
    }
    jack_set_process_callback(client, process, &f);
    jack_on_shutdown(client, on_shutdown, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "lathe_jack_fixture: cannot activate %s\n", name.c_str());
        return 1;
    }
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    jack_deactivate(client);
    jack_client_close(client);

    if (recording) {
        std::FILE* file = std::fopen(recording, "wb");
        if (!file) {
            std::fprintf(stderr, "lathe_jack_fixture: cannot write %s\n", recording);
            return 1;
        }
        const std::size_t width = f.inputs.size() + f.outputs.size();
        std::fwrite(f.record.data(), sizeof(float), f.recorded_frames * width, file);
        std::fclose(file);
    }
    return 0;
}
