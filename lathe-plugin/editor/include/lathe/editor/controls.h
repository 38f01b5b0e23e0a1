#pragma once
// The faceplate's only way to read and change the four parameters. The plug-in
// implements it over the host's parameter gestures, the application over its
// shared state; one implementation is made per frame and handed in read-only.
//
// Contract: sensitivity changes come bracketed (begin, any number of sets,
// end), never nested; each of the other setters is a whole change on its own.
#include <cstdint>

namespace lathe::editor {

class Controls {
public:
    virtual ~Controls() = default;

    virtual float sensitivity() const = 0;  // 0 to 100
    virtual void begin_sensitivity() const = 0;
    virtual void set_sensitivity(float value) const = 0;
    virtual void end_sensitivity() const = 0;
    virtual std::uint8_t protection() const = 0;  // 0 off, 1 standard, 2 extended
    virtual void set_protection(std::uint8_t level) const = 0;
    virtual bool monitor() const = 0;  // true: the removed clicks alone
    virtual void set_monitor(bool clicks_only) const = 0;
    virtual bool bypass() const = 0;
    virtual void set_bypass(bool on) const = 0;
};

}  // namespace lathe::editor
