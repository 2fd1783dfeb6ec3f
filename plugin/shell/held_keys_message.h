// The one message between processor and controller: after connecting, the processor tells
// the controller under which handle its held keys can be read (held_keys_registry.h);
// before disconnecting it withdraws the handle with 0.
#pragma once

namespace kiro {

inline constexpr char kHeldKeysMessageId[] = "KiroHeldKeys";
// Integer attribute: the handle, or 0 for none.
inline constexpr char kHeldKeysAddressAttribute[] = "address";

} // namespace kiro
