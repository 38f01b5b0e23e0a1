#pragma once
// The application window.
#include <optional>
#include <string>

namespace lathe::app::ui {

// Opens the window and returns when it is closed: nothing, or why it could
// not be opened or failed.
std::optional<std::string> run();

}  // namespace lathe::app::ui
