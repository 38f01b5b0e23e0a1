#pragma once
// A Controls that holds the four parameters as plain values and records every
// call, for tests and previews. It insists on the contract: a sensitivity set
// or end outside a gesture, or a begin inside one, is recorded as a violation.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lathe/editor/controls.h"

namespace lathe::faceplate {

class RecordingControls : public editor::Controls {
public:
    float value = 50;
    std::uint8_t level = 2;
    bool clicks_only = false;
    bool bypassed = false;
    // With `apply`, sets change the held values as a host would.
    bool apply = true;

    mutable std::vector<std::string> calls;
    mutable std::vector<std::string> violations;
    mutable bool in_gesture = false;

    // The calls that change something, in order ("begin", "set 50", "end",
    // "protection 1", "monitor true", "bypass false").
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            if (call.find(' ') != std::string::npos || call == "begin" || call == "end") out.push_back(call);
        }
        return out;
    }

    float sensitivity() const override { return record("sensitivity"), value; }
    void begin_sensitivity() const override {
        if (in_gesture) violations.push_back("begin inside a gesture");
        in_gesture = true;
        record("begin");
    }
    void set_sensitivity(float v) const override {
        if (!in_gesture) violations.push_back("set outside a gesture");
        record(fmt::format("set {}", v));
        if (apply) const_cast<RecordingControls*>(this)->value = v;
    }
    void end_sensitivity() const override {
        if (!in_gesture) violations.push_back("end outside a gesture");
        in_gesture = false;
        record("end");
    }
    std::uint8_t protection() const override { return record("protection"), level; }
    void set_protection(std::uint8_t l) const override {
        record(fmt::format("protection {}", l));
        if (apply) const_cast<RecordingControls*>(this)->level = l;
    }
    bool monitor() const override { return record("monitor"), clicks_only; }
    void set_monitor(bool on) const override {
        record(fmt::format("monitor {}", on));
        if (apply) const_cast<RecordingControls*>(this)->clicks_only = on;
    }
    bool bypass() const override { return record("bypass"), bypassed; }
    void set_bypass(bool on) const override {
        record(fmt::format("bypass {}", on));
        if (apply) const_cast<RecordingControls*>(this)->bypassed = on;
    }

private:
    void record(std::string call) const { calls.push_back(std::move(call)); }
};

}  // namespace lathe::faceplate
