// The version the plug-in's classes report to hosts.
#pragma once

namespace kiro {

inline constexpr char kPluginVersionString[] = "1.50.149";

} // namespace kiro
