#include "plugin_start.h"

#include "plugin_binding.h"
#include "state_file.h"

namespace kiro::standalone {

bool startPlugin() {
    // The hand-off of the controller's edits into the audio thread installs its component
    // handler here.
    if (!bindPlugin(nullptr)) return false;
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
