// The processor's side of the held-keys channel: it announces the handle of its held keys
// to the connected controller and withdraws it before the connection ends.
#include "base/source/fobject.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "shell/held_keys_message.h"
#include "shell/processor.h"

namespace kiro {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Sends "KiroHeldKeys" with the given handle to the peer. Without a message from the host,
// or a message without an attribute list, nothing is sent.
void sendHeldKeysHandle(const ComponentBase& sender, int64 handle) {
    const IPtr<IMessage> message = owned(sender.allocateMessage());
    if (!message) return;
    message->setMessageID(kHeldKeysMessageId);
    IAttributeList* attributes = message->getAttributes();
    if (!attributes) return;
    attributes->setInt(kHeldKeysAddressAttribute, handle);
    sender.sendMessage(message);
}

} // namespace

tresult PLUGIN_API Processor::connect(IConnectionPoint* other) {
    const tresult result = AudioEffect::connect(other);
    if (result != kResultOk) return result;
    sendHeldKeysHandle(*this, heldKeysRegistration.handle());
    return kResultOk;
}

tresult PLUGIN_API Processor::disconnect(IConnectionPoint* other) {
    sendHeldKeysHandle(*this, 0);
    return AudioEffect::disconnect(other);
}

} // namespace kiro
