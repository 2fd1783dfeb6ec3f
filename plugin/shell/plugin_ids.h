// Class identifiers of the plug-in's two VST 3 classes. Hosts store them in projects, so
// they never change.
#pragma once

#include "pluginterfaces/base/funknown.h"

namespace kiro {

// The audio processor (category "Audio Module Class").
inline const Steinberg::FUID kProcessorUID(0x58BB3691, 0x49734BCE, 0xADBDE804, 0x9A1835E2);
// The edit controller (category "Component Controller Class").
inline const Steinberg::FUID kControllerUID(0x713F903A, 0xD0164906, 0x8441BBAC, 0xFBC76E52);

} // namespace kiro
