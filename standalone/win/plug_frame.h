// The program's IPlugFrame, through which the editor asks for a new size of the main
// window. One static object without a reference count.
#pragma once

#include "pluginterfaces/gui/iplugview.h"

namespace kiro::standalone {

class Frame : public Steinberg::IPlugFrame {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Sizes the main window so that its client area is newSize, keeping its position, then
    // passes the size on to the view. kInvalidArgument without a size or a main window.
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
};

extern Frame gFrame;

} // namespace kiro::standalone
