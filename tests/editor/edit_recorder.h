// A controller and window that record, in order, every call the editing gestures make.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "editor/edit_gestures.h"

namespace kiro::editor {

class EditRecorder : public EditorParameters, public EditorSurface {
public:
    // A read goes through operator[], so an id that was never set answers 0 and gains an entry
    // here.
    std::map<std::uint32_t, double> values;
    HeldKeysSnapshot keys;
    std::vector<std::string> calls;
    // Set and cleared by the capture calls below, so a test can ask who holds the mouse without
    // searching `calls`.
    bool holdsCapture = false;

    double getParamNormalized(std::uint32_t id) override { return values[id]; }
    // Stores the value as well as recording it. performEdit only records, so a later read sees a
    // new value only after this call.
    void setParamNormalized(std::uint32_t id, double value) override {
        values[id] = value;
        add("set %u %.6g", id, value);
    }
    void beginEdit(std::uint32_t id) override { add("begin %u", id); }
    void performEdit(std::uint32_t id, double value) override { add("perform %u %.6g", id, value); }
    void endEdit(std::uint32_t id) override { add("end %u", id); }
    HeldKeysSnapshot heldKeys() override { return keys; }

    void invalidate() override { add("invalidate"); }
    void takeFocus() override { add("focus"); }
    void captureMouse() override {
        holdsCapture = true;
        add("capture");
    }
    void releaseCapture() override {
        // A release without a capture leaves no entry, so two releases in a row record one
        // "release".
        if (!holdsCapture) return;
        holdsCapture = false;
        add("release");
    }

    // The calls since the last take, and forget them.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    int count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }

private:
    template <typename... Args>
    void add(const char* format, Args... args) {
        char text[64];
        // Six significant digits: 0.1234567 for id 3 becomes "set 3 0.123457". Text beyond 63
        // characters is cut off.
        std::snprintf(text, sizeof text, format, args...);
        calls.emplace_back(text);
    }
};

} // namespace kiro::editor
