// Identifiers of the instrument's parameters. Values are normalised 0 to 1 everywhere.
// Ids 4 to 8 are the pedals and the two "all off" controllers, reached through the MIDI
// controllers of kMappedControllerNumbers; they are hidden from automation.
#pragma once

#include <array>
#include <cstdint>

#include "pluginterfaces/vst/vsttypes.h"

namespace kiro {

enum ParameterId : Steinberg::Vst::ParamID {
    kParamTone = 0,
    kParamBody = 1,
    kParamTouch = 2,
    kParamOutput = 3,
    kParamSustain = 4,
    kParamSostenuto = 5,
    kParamSoftPedal = 6,
    kParamAllNotesOff = 7,
    kParamAllSoundOff = 8,
    kParamPedalNoise = 9,
    kParamPerspective = 10,
};

inline constexpr int32_t kParamCount = 11;

// The MIDI controller of ids kParamSustain to kParamAllSoundOff, in id order:
// sustain 64, sostenuto 66, soft pedal 67, all notes off 123, all sound off 120.
inline constexpr int32_t kFirstMappedParam = kParamSustain;
inline constexpr std::array<int32_t, 5> kMappedControllerNumbers = {64, 66, 67, 123, 120};

} // namespace kiro
