#include "lathe/app/ui.h"

namespace lathe::app::ui {

std::optional<std::string> run() { return std::string("this build has no application window yet"); }

}  // namespace lathe::app::ui
