// The editor as a VST 3 view: creation, interfaces, the child window, size and content
// scale, the frame, and the ways the view can be taken down.
#include "editor_test_support.h"

#include <cmath>
#include <limits>

namespace kiro::test {
namespace {

using namespace Steinberg;

// Size, scale and focus are settled before any window exists, so a host can ask for the size
// first. The value -1 stands for no drag, as 0 is a real control.
TEST_F(EditorFixture, ANewEditorIsDetachedAtItsDefaultSize) {
    const ViewRect r = size();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 481);
    EXPECT_EQ(editor().contentScale, 1.0);
    EXPECT_EQ(editor().focusedControl, 0);
    EXPECT_EQ(editor().draggedControl, -1);
    EXPECT_EQ(editor().childWindow, nullptr);
    EXPECT_EQ(view->canResize(), kResultFalse);
    EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);
}

// The type must match exactly: the lower-case spelling, the empty string and null are all refused.
TEST_F(EditorFixture, OnlyTheWindowsPlatformTypeIsSupported) {
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    for (FIDString other : {kPlatformTypeNSView, kPlatformTypeX11EmbedWindowID, "", "hwnd"})
        EXPECT_EQ(view->isPlatformTypeSupported(other), kResultFalse) << other;
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
}

TEST_F(EditorFixture, AnswersBothViewInterfacesWithAReference) {
    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)),
              kResultOk);
    // The scaling interface is a separate base of the editor, so its pointer is compared after a
    // cast and not with the view's own.
    EXPECT_EQ(scaling, static_cast<IPlugViewContentScaleSupport*>(&editor()));
    IPlugView* asView = nullptr;
    // Asking back through the second interface must lead to the same object and the same IPlugView
    // pointer.
    ASSERT_EQ(scaling->queryInterface(IPlugView::iid, reinterpret_cast<void**>(&asView)), kResultOk);
    EXPECT_EQ(asView, view.get());
    EXPECT_EQ(view->addRef(), 4u);  // the test's, the two answers', this one
    // Three releases balance the two answers and the addRef above, leaving the test's own
    // reference.
    view->release();
    asView->release();
    scaling->release();
    EXPECT_EQ(view->queryInterface(IPlugView::iid, nullptr), kInvalidArgument);
}

// Each refusal must come before a window is made, so the host has no child afterwards.
TEST_F(EditorFixture, AttachingNeedsAParentAndTheWindowsType) {
    HostWindow host;
    EXPECT_EQ(view->attached(nullptr, kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->attached(host.handle(), kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ(view->attached(host.handle(), nullptr), kResultFalse);
    EXPECT_EQ(editor().childWindow, nullptr);
    EXPECT_EQ(GetWindow(host.handle(), GW_CHILD), nullptr);
}

TEST_F(EditorFixture, AttachedViewIsAChildWindowOfTheHost) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    const HWND child = editor().childWindow;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), host.handle());

    wchar_t text[64] = {};
    GetClassNameW(child, text, 64);
    EXPECT_STREQ(text, L"VordalenKiroSkinResearch");
    GetWindowTextW(child, text, 64);
    EXPECT_STREQ(text, L"VORDALEN Kiro Piano");
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    // The mask picks out the three bits that matter, leaving room for other style bits.
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_TABSTOP), WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    // The class style is compared whole. CS_DBLCLKS is what makes Windows send the double-click
    // message the switch relies on.
    EXPECT_EQ(GetClassLongPtrW(child, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));

    RECT client{};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 481);

    // Removed while the host still stands. The host is local to the test and is destroyed before
    // TearDown releases the view.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(editor().childWindow, nullptr);
    EXPECT_FALSE(IsWindow(child));
}

// The host contract has attached only while detached; a second call is refused and makes
// no window, so no window is left ticking into the editor after it is released.
TEST_F(EditorFixture, ASecondAttachWhileAWindowExistsIsRefused) {
    HostWindow host;
    HostWindow other;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    const HWND child = editor().childWindow;
    EXPECT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(view->attached(other.handle(), kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ(editor().childWindow, child);
    // The first child is the known window and it has no next sibling, so the refused calls left no
    // second window behind.
    EXPECT_EQ(GetWindow(host.handle(), GW_CHILD), child);
    EXPECT_EQ(GetWindow(child, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(other.handle(), GW_CHILD), nullptr);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(GetWindow(host.handle(), GW_CHILD), nullptr);
    ASSERT_EQ(view->attached(other.handle(), kPlatformTypeHWND), kResultOk);  // detached: attaches again
    const HWND second = editor().childWindow;
    // Drops the last reference without calling removed, so the release itself must destroy the
    // window.
    view = nullptr;
    EXPECT_FALSE(IsWindow(second));
    pumpMessages(100);  // several timer periods: nothing of the released editor is left to run
}

// DestroyWindow takes the child down with the host. The editor has to notice and clear its handle,
// or the next attach would be refused as a second one.
TEST_F(EditorFixture, AViewWhoseWindowWentWithItsParentAttachesAgain) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    host.destroy();
    ASSERT_EQ(editor().childWindow, nullptr);
    HostWindow next;
    ASSERT_EQ(view->attached(next.handle(), kPlatformTypeHWND), kResultOk);
    EXPECT_EQ(GetParent(editor().childWindow), next.handle());
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(GetWindow(next.handle(), GW_CHILD), nullptr);
}

TEST_F(EditorFixture, OnSizeKeepsTheOriginAndTheScaledSize) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    // The asked size is 90 x 80. Only its corner is kept: 10 + 640 = 650 and 20 + 481 = 501.
    ViewRect asked(10, 20, 100, 100);
    EXPECT_EQ(view->onSize(&asked), kResultOk);
    const ViewRect r = size();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 650);
    EXPECT_EQ(r.bottom, 501);
    RECT client{};
    GetClientRect(editor().childWindow, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 481);
    EXPECT_EQ(view->onSize(nullptr), kInvalidArgument);
    view->removed();
}

// The rectangle is corrected in place to 960 x 722, from 640 * 1.5 and 481 * 1.5 = 721.5 rounded
// up. No window is needed for this.
TEST_F(EditorFixture, CheckSizeConstraintForcesTheScaledSize) {
    ASSERT_EQ(editor().setContentScaleFactor(1.5f), kResultOk);
    ViewRect asked(0, 0, 300, 300);
    EXPECT_EQ(view->checkSizeConstraint(&asked), kResultOk);
    EXPECT_EQ(asked.right, 960);
    EXPECT_EQ(asked.bottom, 722);
    EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);
}

TEST_F(EditorFixture, ContentScaleOutsideItsRangeIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A refused factor must leave the scale as it was, so 1.0 is checked after each one.
    for (float refused : {0.49f, 4.01f, inf, nan}) {
        EXPECT_EQ(editor().setContentScaleFactor(refused), kInvalidArgument) << refused;
        EXPECT_EQ(editor().contentScale, 1.0);
    }
    // Both ends of the range are accepted; at 4 the width is 640 * 4 = 2560.
    EXPECT_EQ(editor().setContentScaleFactor(0.5f), kResultOk);
    EXPECT_EQ(editor().setContentScaleFactor(4.0f), kResultOk);
    EXPECT_EQ(size().right, 2560);
}

// With no frame to ask, the editor resizes itself: both the size it reports and the real window
// must change before the call returns.
TEST_F(EditorFixture, WithoutAFrameTheScaleResizesTheViewAndWindowAtOnce) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    ASSERT_EQ(editor().setContentScaleFactor(1.5f), kResultOk);
    EXPECT_EQ(size().right, 960);
    EXPECT_EQ(size().bottom, 722);
    RECT client{};
    GetClientRect(editor().childWindow, &client);
    EXPECT_EQ(client.right, 960);
    EXPECT_EQ(client.bottom, 722);
    view->removed();
}

// The frame is asked once and says no. The scale must then stay at 1.0 along with the size, or
// later size answers would not fit the host's window.
TEST_F(EditorFixture, ARefusingFrameLeavesScaleAndSizeAlone) {
    IPtr<TestFrame> frame = owned(new TestFrame(kResultFalse));
    ASSERT_EQ(view->setFrame(frame), kResultTrue);
    EXPECT_EQ(editor().setContentScaleFactor(2.0f), kResultFalse);
    EXPECT_EQ(frame->requests, 1);
    EXPECT_EQ(editor().contentScale, 1.0);
    EXPECT_EQ(size().right, 640);
    EXPECT_EQ(size().bottom, 481);
}

TEST_F(EditorFixture, AGrantingFrameSizesTheViewThroughOnSize) {
    // This frame calls onSize before resizeView returns, so the editor is entered again while its
    // scale change is still under way.
    IPtr<TestFrame> frame = owned(new TestFrame(kResultOk));
    view->setFrame(frame);
    ASSERT_EQ(editor().setContentScaleFactor(1.25f), kResultOk);
    EXPECT_EQ(size().right, 800);
    EXPECT_EQ(size().bottom, 601);
    // The request grows the present 800 x 601 by 1.75 / 1.25 = 1.4, and 601 * 1.4 = 841.4 gives
    // 841. The exact height is 481 * 1.75 = 841.75, so 842.
    ASSERT_EQ(editor().setContentScaleFactor(1.75f), kResultOk);
    // Asked for the proportional size, given the exact one by onSize.
    EXPECT_EQ(frame->lastRequest.right, 1120);
    EXPECT_EQ(frame->lastRequest.bottom, 841);
    EXPECT_EQ(size().right, 1120);
    EXPECT_EQ(size().bottom, 842);
    EXPECT_EQ(editor().setContentScaleFactor(1.75f), kResultOk);
    EXPECT_EQ(frame->requests, 2);  // the present scale asks the frame for nothing
}

TEST_F(EditorFixture, TheViewKeepsItsOwnReferenceToTheFrame) {
    IPtr<TestFrame> frame = owned(new TestFrame(kResultOk));
    view->setFrame(frame);
    // One reference is the test's and one the view's. Setting another frame gives the old one
    // back, and so does the end of the view.
    EXPECT_EQ(frame->getRefCount(), 2);
    IPtr<TestFrame> other = owned(new TestFrame(kResultOk));
    view->setFrame(other);
    EXPECT_EQ(frame->getRefCount(), 1);
    EXPECT_EQ(other->getRefCount(), 2);
    view = nullptr;
    EXPECT_EQ(other->getRefCount(), 1);
}

TEST_F(EditorFixture, RemovalDuringADragEndsTheGestureOnce) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    const HWND child = editor().childWindow;
    // Set directly in place of a mouse press, so no begin was reported and the end is the one call
    // recorded below. The control's index and its parameter's number differ here: 4 against 9.
    editor().draggedControl = 4;  // Pedal Noise, parameter 9
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(handler->endCalls(9), 1);
    EXPECT_EQ(editor().draggedControl, -1);
    EXPECT_FALSE(IsWindow(child));
    // A second removed is accepted and reports nothing more.
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(handler->calls.size(), 1u);
}

TEST_F(EditorFixture, ParentDestroyedBeforeRemovedLeavesNoStaleWindow) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    editor().draggedControl = 1;  // Body
    // Destroying the parent ends the drag and clears the handle through the child's own
    // destruction, before the host calls removed.
    host.destroy();
    EXPECT_EQ(editor().childWindow, nullptr);
    EXPECT_EQ(handler->endCalls(1), 1);

    // A window made now may take the old handle's place; removed must not touch it.
    HostWindow newcomer;
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_FALSE(editor().isAttached());
    EXPECT_EQ(handler->endCalls(1), 1);
    EXPECT_EQ(editor().draggedControl, -1);
    EXPECT_TRUE(IsWindow(newcomer.handle()));
}

TEST_F(EditorFixture, ReleasingAnAttachedViewTakesItsWindowDown) {
    HostWindow host;
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    const HWND child = editor().childWindow;
    editor().draggedControl = 3;  // Output
    // The last reference goes while a window and a drag are open. The release must end the gesture
    // while the handler can still hear it, then destroy the window.
    view = nullptr;
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(handler->endCalls(3), 1);
}

// Both editors belong to one controller and one host, and each makes its own child window from the
// shared class. Taking the first down must not pull the class away from the second.
TEST_F(EditorFixture, TwoEditorsShareTheWindowClass) {
    HostWindow host;
    IPtr<IPlugView> second = owned(controller->createView(Vst::ViewType::kEditor));
    ASSERT_EQ(view->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    ASSERT_EQ(second->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    view->removed();
    view = nullptr;
    // The class stays registered while the second editor's window exists.
    const HWND secondChild = static_cast<KiroEditor*>(second.get())->childWindow;
    EXPECT_TRUE(IsWindow(secondChild));
    WNDCLASSW info{};
    // The class is looked up under the editor's own module, since window classes are registered
    // per module.
    EXPECT_TRUE(GetClassInfoW(editorModule(), L"VordalenKiroSkinResearch", &info));
    second->removed();
    // No editor window is left now. A new editor must still attach, whether the class was kept or
    // has to be registered again.
    IPtr<IPlugView> third = owned(controller->createView(Vst::ViewType::kEditor));
    EXPECT_EQ(third->attached(host.handle(), kPlatformTypeHWND), kResultOk);
    third->removed();
}

} // namespace
} // namespace kiro::test
