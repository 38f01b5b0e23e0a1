// Renders the controls page to PNG files, fresh (defaults, no audio yet) and
// fed (a minute of audio with repairs), in a hidden window.
// usage: faceplate_preview OUTPUT_DIR   (needs an X display)
#include <cstdio>
#include <filesystem>
#include <string>

#include "lathe/editor/faceplate.h"
#include "offscreen.h"
#include "scenes.h"

using namespace lathe;

namespace {

constexpr float kBaseThreshold = 3.5f;

// Draws one frame, writes it to `path` and prints that path on stdout. Failures go to stderr and
// return false, on which main stops with status 1, leaving the pictures already written in place.
bool render_page(faceplate::Offscreen& offscreen, editor::Panel& panel, const plugin::UiStats& stats,
                 const faceplate::RecordingControls& controls, const std::string& path) {
    const faceplate::Picture picture = offscreen.render([&](editor::Ui& ui) {
        editor::Faceplate::draw(ui, controls, stats, panel, 0, 0, kBaseThreshold);
    });
    if (!faceplate::write_png(picture, path)) {
        std::fprintf(stderr, "faceplate_preview: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: faceplate_preview OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    // A directory that already exists is no error here, so the tool can run again over its earlier
    // output.
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "faceplate_preview: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
        return 1;
    }
    faceplate::Offscreen offscreen;

    editor::Panel fresh(kBaseThreshold);
    plugin::UiStats fresh_stats;
    const faceplate::RecordingControls defaults;
    if (!render_page(offscreen, fresh, fresh_stats, defaults, dir + "/controls-fresh.png")) return 1;

    // A second panel and second stats keep the fed scene's meter history apart from the fresh
    // page.
    editor::Panel fed(kBaseThreshold);
    plugin::UiStats fed_stats;
    faceplate::RecordingControls controls;
    faceplate::feed_fed_scene(fed, fed_stats, controls);
    if (!render_page(offscreen, fed, fed_stats, controls, dir + "/controls-fed.png")) return 1;

    // Only the page changes: the panel, stats and controls are still the fed ones, so the
    // information page is drawn from the state of a minute of audio.
    fed.info_open = true;
    if (!render_page(offscreen, fed, fed_stats, controls, dir + "/info.png")) return 1;
    return 0;
}
