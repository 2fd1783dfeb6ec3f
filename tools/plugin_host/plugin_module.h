// A loaded plug-in module, entered and left the way a VST 3 host does it: load the file,
// call its entry point (InitDll on Windows, ModuleEntry elsewhere), take the class factory
// from GetPluginFactory; on destruction call the exit point and unload the file.
#pragma once

#include <filesystem>
#include <string>

#include "pluginterfaces/base/ipluginbase.h"

namespace kiro::host {

// The module file inside a bundle folder "<name>.vst3": Contents/x86_64-win/<name>.vst3 on
// Windows, Contents/x86_64-linux/<name>.so elsewhere.
std::filesystem::path moduleInBundle(const std::filesystem::path& bundle);

// The folder of the running program.
std::filesystem::path programFolder();

class PluginModule {
public:
    explicit PluginModule(const std::filesystem::path& file);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // True when the file loaded and its entry point agreed.
    bool ready() const { return entered_; }
    // Why it is not ready.
    const std::string& error() const { return error_; }

    // A new reference to the module's class factory (the caller releases it), or null.
    Steinberg::IPluginFactory* factory() const;

    // An exported function by name, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    bool entered_ = false;
    std::string error_;
};

} // namespace kiro::host
