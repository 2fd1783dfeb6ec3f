/*
 * Loads a plug-in's shared library and gives access to its class factory, with one implementation
 * for Windows and one for systems with dlopen. The constructor loads the file and calls the
 * module's entry function; only if that succeeds is entered_ set, which factory() requires. The
 * destructor calls the exit function only after a successful entry, then unloads the library.
 */
#include "plugin_module.h"

#if SMTG_OS_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kiro::host {

// The binary carries the bundle's name: on Linux, Kiro.vst3 leads to
// Kiro.vst3/Contents/x86_64-linux/Kiro.so.
std::filesystem::path moduleInBundle(const std::filesystem::path& bundle) {
    const std::filesystem::path name = bundle.stem();
#if SMTG_OS_WINDOWS
    return bundle / "Contents" / "x86_64-win" / (name.string() + ".vst3");
#else
    return bundle / "Contents" / "x86_64-linux" / (name.string() + ".so");
#endif
}

#if SMTG_OS_WINDOWS

std::filesystem::path programFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}

PluginModule::PluginModule(const std::filesystem::path& file) {
    HMODULE module = LoadLibraryW(file.wstring().c_str());
    if (!module) {
        error_ = "cannot load " + file.string() + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    // Stored before the entry call, because symbol() looks names up through handle_ and the
    // destructor must unload the library even if entry is refused.
    handle_ = module;
    auto initDll = reinterpret_cast<bool (*)()>(symbol("InitDll"));
    if (!initDll || !initDll()) {
        error_ = "InitDll missing or refused";
        return;
    }
    entered_ = true;
}

PluginModule::~PluginModule() {
    if (entered_) {
        if (auto exitDll = reinterpret_cast<bool (*)()>(symbol("ExitDll"))) exitDll();
    }
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* PluginModule::symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

#else

std::filesystem::path programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

PluginModule::PluginModule(const std::filesystem::path& file) {
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of rendering;
    // RTLD_LOCAL keeps the module's symbols out of later lookups by other libraries.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : ("cannot load " + file.string());
        return;
    }
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
    if (!moduleEntry || !moduleEntry(handle_)) {
        error_ = "ModuleEntry missing or refused";
        return;
    }
    entered_ = true;
}

PluginModule::~PluginModule() {
    if (entered_) {
        if (auto moduleExit = reinterpret_cast<bool (*)()>(symbol("ModuleExit"))) moduleExit();
    }
    if (handle_) dlclose(handle_);
}

void* PluginModule::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

#endif

// The caller takes over the returned reference and must release it before this module is
// destroyed.
Steinberg::IPluginFactory* PluginModule::factory() const {
    if (!entered_) return nullptr;
    auto getFactory = reinterpret_cast<GetFactoryProc>(symbol("GetPluginFactory"));
    return getFactory ? getFactory() : nullptr;
}

} // namespace kiro::host
