#include "lathe/plugin/host.h"

namespace lathe::plugin {

void ParamSetter::set_normalised(ParamId param, double normalised) const noexcept {
    params_.set_normalised(param, normalised);
    // The host hears the value as stored, after rounding to the parameter's step.
    host_.gesture_value(param, params_.normalised(param));
}

}  // namespace lathe::plugin
