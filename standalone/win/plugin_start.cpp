#include "plugin_start.h"

#include "plugin_binding.h"
#include "standalone_hand_off.h"
#include "state_file.h"

namespace kiro::standalone {

bool startPlugin() {
    // The controller's edits go to the audio thread through the hand-off's handler.
    if (!bindPlugin(&gHandler)) return false;
    restoreProcessorState(readFileStart(standaloneStatePath(), kStateFileReadLimit));
    return true;
}

bool saveProcessorStateTo(const std::wstring& path) {
    if (path.empty()) return false;
    const auto state = currentProcessorState();
    return state && replaceFileContents(path, *state);
}

void saveStandaloneState() {
    if (gComponent) saveProcessorStateTo(standaloneStatePath());
}

} // namespace kiro::standalone
