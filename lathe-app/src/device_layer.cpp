/*
 * Gives sample formats their short names and turns a device fault into message text. The operation
 * that failed helps to pick the wording, and pairs without wording of their own end at the backend
 * message, which carries the error's detail.
 */
#include "lathe/app/device_layer.h"

#include <array>

namespace lathe::app::device {

std::string_view format_name(SampleFormat format) noexcept {
    // Indexed by the enumerator's value, so the order here has to follow SampleFormat and its
    // values must stay within 0 to 9.
    static constexpr std::array<std::string_view, 10> names{"i8",  "i16", "i32", "i64", "u8",
                                                            "u16", "u32", "u64", "f32", "f64"};
    return names[static_cast<std::size_t>(format)];
}

std::string error_text(Operation operation, const DeviceError& error) {
    switch (error.fault) {
        case Fault::DeviceGone:
            if (operation == Operation::Play) return "the device associated with the stream is no longer available";
            return "The requested device is no longer available. For example, it has been unplugged.";
        case Fault::Unsupported:
            // The break leads to the final return: Unsupported during a query reports
            // error.detail, which the fixed texts leave out.
            if (operation != Operation::Build) break;
            return "The requested stream configuration is not supported by the device.";
        case Fault::InvalidArgument:
            if (operation == Operation::Query) {
                return "Invalid argument passed to the backend. For example, this happens when trying to read "
                       "capture capabilities when the device does not support it.";
            }
            if (operation != Operation::Build) break;
            return "The requested device does not support this capability (invalid argument)";
        case Fault::TooManyStreams:
            if (operation != Operation::Build) break;
            return "Adding a new stream ID would cause an overflow";
        case Fault::Backend:
            break;
    }
    return "A backend-specific error has occurred: " + error.detail;
}

}  // namespace lathe::app::device
