// The one-second two-tone ping of key 99: two phasors near 7.85 kHz whose left and right
// weights follow a 20-point envelope table, blended between two velocity rows.
#pragma once

#include <cstdint>

namespace kiro {

struct PingVoice {
    double phase1Re = 0.0;
    double phase1Im = 1.0;
    double step1Sin = 0.0;
    double step1Cos = 1.0;
    double phase2Re = 0.0;
    double phase2Im = 1.0;
    double step2Sin = 0.0;
    double step2Cos = 1.0;
    int32_t frameCount = 0;
    int32_t length = 0;   // frames to render (one second)
    int32_t type = 0;     // envelope row 0 to 3
    double typeBlend = 0.0;  // blend toward row type + 1
    double sampleRate = 0.0;
    double level = 0.0;

    bool isSounding() const { return frameCount < length; }

    // Adds the ping to both buffers, gain applied; stops when it has played its length.
    void render(float* left, float* right, int frames, double gain);
};

} // namespace kiro
