// The held-keys channel: the processor announces a handle, the controller resolves it only
// through the process-wide table. Values that name no living processor read as no keys.
// Run under AddressSanitizer, these tests also show that no such value is dereferenced.
#include <cstdint>

#include <gtest/gtest.h>

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "shell/controller.h"
#include "shell/held_keys_message.h"
#include "shell/held_keys_registry.h"
#include "shell_test_support.h"

namespace kiro::test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A processor and a controller made as a host makes them, with a host application that
// can allocate messages.
class HeldKeysChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(processor->initialize(host), kResultOk);
        ASSERT_EQ(controller->initialize(host), kResultOk);
        ASSERT_EQ(processor->setActive(true), kResultOk);
    }
    void TearDown() override {
        if (processor) processor->terminate();
        controller->terminate();
    }

    // The host's connection order: the controller's point first, then the processor's.
    void connect() {
        ASSERT_EQ(controller->connect(processor), kResultOk);
        ASSERT_EQ(processor->connect(controller), kResultOk);
    }

    void play(const Event& event) {
        Block block(32);
        block.event(event);
        ASSERT_EQ(block.run(*processor), kResultOk);
    }

    // A "KiroHeldKeys" message (or one with another id) carrying the given value.
    tresult deliver(std::int64_t value, const char* id = kHeldKeysMessageId) {
        IPtr<HostMessage> message = owned(new HostMessage());
        message->setMessageID(id);
        message->getAttributes()->setInt(kHeldKeysAddressAttribute, value);
        return controller->notify(message);
    }

    // Counts no references (never deletes itself): held by value, declared first so that
    // it outlives the objects that keep it as their context.
    HostApplication hostApplication;
    FUnknown* host = &hostApplication;
    IPtr<Processor> processor = owned(new Processor());
    IPtr<Controller> controller = owned(new Controller());
};

TEST_F(HeldKeysChannelTest, ConnectedControllerSeesTheKeysTheProcessorHolds) {
    EXPECT_EQ(controller->heldKeysSource().load(), 0);
    connect();
    EXPECT_NE(controller->heldKeysSource().load(), 0);
    EXPECT_FALSE(controller->heldKeys().any());

    play(noteOnEvent(0, 60, 0.8f));
    play(noteOnEvent(5, 64, 0.6f));
    HeldKeysSnapshot keys = controller->heldKeys();
    EXPECT_EQ(keys.words[0], (std::uint64_t{1} << 39) | (std::uint64_t{1} << 43));
    EXPECT_EQ(keys.words[1], 0u);

    play(noteOnEvent(0, 108, 1.0f));
    play(noteOffEvent(0, 60));
    keys = controller->heldKeys();
    EXPECT_FALSE(keys.isHeld(60));
    EXPECT_TRUE(keys.isHeld(64));
    EXPECT_TRUE(keys.isHeld(108));
    EXPECT_EQ(keys.words[1], std::uint64_t{1} << 23);
}

TEST_F(HeldKeysChannelTest, DisconnectingWithdrawsTheHandleOnBothSides) {
    connect();
    play(noteOnEvent(0, 60, 0.8f));
    ASSERT_TRUE(controller->heldKeys().isHeld(60));

    EXPECT_EQ(processor->disconnect(controller), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), 0) << "the processor sent 0";
    EXPECT_FALSE(controller->heldKeys().any());
    EXPECT_EQ(controller->disconnect(processor), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), 0);

    connect();
    EXPECT_TRUE(controller->heldKeys().isHeld(60)) << "a new connection announces the handle again";
    EXPECT_EQ(controller->disconnect(processor), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), 0) << "cleared without any message";
    processor->disconnect(controller);
}

TEST_F(HeldKeysChannelTest, ForgedValuesReadAsNoKeys) {
    connect();
    play(noteOnEvent(0, 60, 0.8f));
    const std::int64_t handle = controller->heldKeysSource().load();
    ASSERT_TRUE(controller->heldKeys().isHeld(60));

    // The raw address of the words, neighbours of the real handle, and arbitrary numbers:
    // none of them is a handle of a living processor.
    const std::int64_t forged[] = {
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(&processor->heldKeys)),
        handle + 1, handle - 1, handle ^ (std::int64_t{1} << 40), 1, -1, 0x7FFFFFFFFFFFFFFF, INT64_MIN};
    for (const std::int64_t value : forged) {
        SCOPED_TRACE(value);
        EXPECT_EQ(deliver(value), kResultOk);
        EXPECT_EQ(controller->heldKeysSource().load(), value);
        EXPECT_FALSE(controller->heldKeys().any());
    }
    EXPECT_EQ(deliver(handle), kResultOk);
    EXPECT_TRUE(controller->heldKeys().isHeld(60));
    controller->disconnect(processor);
    processor->disconnect(controller);
}

TEST_F(HeldKeysChannelTest, OtherMessagesLeaveTheHandleAlone) {
    connect();
    const std::int64_t handle = controller->heldKeysSource().load();
    EXPECT_NE(deliver(42, "kiroheldkeys"), kResultOk) << "a differently spelt id goes to the base";
    EXPECT_NE(deliver(42, "Other"), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), handle);

    IPtr<HostMessage> withoutAddress = owned(new HostMessage());
    withoutAddress->setMessageID(kHeldKeysMessageId);
    EXPECT_EQ(controller->notify(withoutAddress), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), handle) << "no readable address: unchanged";
    EXPECT_EQ(controller->notify(nullptr), kInvalidArgument);
    controller->disconnect(processor);
    processor->disconnect(controller);
}

TEST_F(HeldKeysChannelTest, AProcessorGoneWithoutDisconnectingReadsAsNoKeys) {
    // Only the processor's point is connected, and the processor is released without a
    // disconnect: the controller keeps a handle whose processor no longer exists.
    ASSERT_EQ(processor->connect(controller), kResultOk);
    play(noteOnEvent(0, 60, 0.8f));
    const std::int64_t handle = controller->heldKeysSource().load();
    ASSERT_TRUE(controller->heldKeys().isHeld(60));
    processor = nullptr;
    EXPECT_EQ(controller->heldKeysSource().load(), handle);
    EXPECT_FALSE(controller->heldKeys().any());

    // A new processor, perhaps at the same address and holding keys, has a new handle.
    IPtr<Processor> next = owned(new Processor());
    next->initialize(host);
    next->setActive(true);
    Block block(32);
    block.event(noteOnEvent(0, 60, 0.8f));
    block.run(*next);
    EXPECT_TRUE(next->heldKeys.isHeld(60));
    EXPECT_FALSE(controller->heldKeys().any()) << "the stale handle stays unknown";
    next->terminate();
}

TEST_F(HeldKeysChannelTest, WithoutAHostApplicationNothingIsAnnounced) {
    IPtr<Processor> bare = owned(new Processor());
    ASSERT_EQ(bare->initialize(nullptr), kResultOk);
    EXPECT_EQ(bare->connect(controller), kResultOk);
    EXPECT_EQ(controller->heldKeysSource().load(), 0);
    EXPECT_EQ(bare->disconnect(controller), kResultOk);
    bare->terminate();
}

TEST_F(HeldKeysChannelTest, ASecondConnectIsRefusedAndSendsNothing) {
    connect();
    IPtr<Controller> other = owned(new Controller());
    other->initialize(host);
    EXPECT_EQ(processor->connect(other), kResultFalse);
    EXPECT_EQ(other->heldKeysSource().load(), 0);
    other->terminate();
    controller->disconnect(processor);
    processor->disconnect(controller);
}

TEST(HeldKeysRegistry, EachRegistrationGetsANewNonZeroHandle) {
    HeldKeys keys;
    keys.press(21);
    std::int64_t first = 0;
    {
        HeldKeysRegistration registration(keys);
        first = registration.handle();
        EXPECT_NE(first, 0);
        EXPECT_TRUE(readHeldKeys(first).isHeld(21));
    }
    EXPECT_FALSE(readHeldKeys(first).any());
    HeldKeysRegistration again(keys);
    EXPECT_NE(again.handle(), first);
    EXPECT_FALSE(readHeldKeys(0).any());
}

} // namespace
} // namespace kiro::test
