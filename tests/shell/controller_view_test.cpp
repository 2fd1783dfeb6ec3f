// The controller's one view type: the editor, a window inside the host's, on Windows only.
#include <gtest/gtest.h>

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"
#include "shell/controller.h"

namespace kiro {
namespace {

using namespace Steinberg;

TEST(ControllerView, OnlyTheEditorViewTypeIsOffered) {
    IPtr<Controller> controller = owned(new Controller());
    ASSERT_EQ(controller->initialize(nullptr), kResultOk);
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    for (const char* name : {"other", "Editor", ""}) EXPECT_EQ(controller->createView(name), nullptr) << name;
    IPtr<IPlugView> editor = owned(controller->createView(Vst::ViewType::kEditor));
#if SMTG_OS_WINDOWS
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
#else
    EXPECT_EQ(editor, nullptr);  // the editor is a Windows window
#endif
    editor = nullptr;
    controller->terminate();
}

} // namespace
} // namespace kiro
