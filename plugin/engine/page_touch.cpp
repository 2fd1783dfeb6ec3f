#include "engine/page_touch.h"

#include <algorithm>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#include <pthread.h>
#endif

namespace kiro {
namespace {

// The smallest page of the systems the engine runs on (x86-64); a touch every this many
// bytes reaches every page, whatever larger pages the system uses.
constexpr std::size_t kPageBytes = 4096;
// Stack left untouched above the thread's limit (the guard pages and whatever the system
// keeps there).
constexpr std::size_t kStackReserveBytes = 64 * 1024;
// touchStack's frames: one of these per call, each call below the one before.
constexpr std::size_t kStackChunkBytes = 16 * 1024;

// An object of the module's read-only data, whose address tells which module that is.
constexpr unsigned char kModuleMarker = 0;

// Reads a byte of every page of [begin, begin + bytes). The address checker of sanitized
// builds would take a read between two of the module's objects for a fault: it reads here
// unchecked.
__attribute__((no_sanitize_address)) void readPages(std::uintptr_t begin, std::size_t bytes) {
    if (bytes == 0) return;
    unsigned sum = 0;
    for (std::size_t offset = 0; offset < bytes; offset += kPageBytes)
        sum += *reinterpret_cast<const volatile unsigned char*>(begin + offset);
    sum += *reinterpret_cast<const volatile unsigned char*>(begin + bytes - 1);
    static_cast<void>(sum);
}

// Writes kStackChunkBytes of stack in each of `chunks` frames, each below the one before.
[[gnu::noinline]] unsigned touchStackChunks(std::size_t chunks) {
    volatile unsigned char chunk[kStackChunkBytes];
    for (std::size_t i = 0; i < kStackChunkBytes; i += kPageBytes) chunk[i] = 0;
    const unsigned below = chunks > 1 ? touchStackChunks(chunks - 1) : 0;
    return below + chunk[0];  // read after the call, so the next frame lies below this one
}

#if defined(_WIN32)

void readModuleImagePages() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kModuleMarker), &module)) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD flags = section->Characteristics;
        const bool readOnly = (flags & IMAGE_SCN_MEM_READ) && !(flags & IMAGE_SCN_MEM_WRITE);
        if (readOnly && !(flags & IMAGE_SCN_MEM_DISCARDABLE)) readPages(base + section->VirtualAddress, section->Misc.VirtualSize);
    }
}

std::size_t stackRoomBelow(std::uintptr_t here) {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return here > low && here <= high ? here - low : 0;
}

#else

// dl_iterate_phdr's visit of one loaded object: reads the read-only segments of the one
// that holds the marker, and stops there.
int readObjectHoldingMarker(dl_phdr_info* info, std::size_t, void*) {
    const auto marker = reinterpret_cast<std::uintptr_t>(&kModuleMarker);
    const auto holds = [&](const ElfW(Phdr)& segment) {
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        return segment.p_type == PT_LOAD && marker >= start && marker - start < segment.p_memsz;
    };
    if (std::none_of(info->dlpi_phdr, info->dlpi_phdr + info->dlpi_phnum, holds)) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && !(segment.p_flags & PF_W))
            readPages(info->dlpi_addr + segment.p_vaddr, segment.p_memsz);
    }
    return 1;
}

void readModuleImagePages() { dl_iterate_phdr(readObjectHoldingMarker, nullptr); }

std::size_t stackRoomBelow(std::uintptr_t here) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
    pthread_attr_destroy(&attributes);
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    return known && here > bottom && here - bottom <= size ? here - bottom : 0;
}

#endif

} // namespace

void touchModuleImage() { readModuleImagePages(); }

void touchPages(void* begin, std::size_t bytes) {
    if (bytes == 0) return;
    auto* const bytesAt = static_cast<volatile unsigned char*>(begin);
    for (std::size_t offset = 0; offset < bytes; offset += kPageBytes) bytesAt[offset] = bytesAt[offset];
    bytesAt[bytes - 1] = bytesAt[bytes - 1];
}

void touchStack(std::size_t bytes) {
    volatile unsigned char here = 0;
    const std::size_t room = stackRoomBelow(reinterpret_cast<std::uintptr_t>(&here));
    const std::size_t usable = room > kStackReserveBytes ? room - kStackReserveBytes : 0;
    const std::size_t chunks = std::min(bytes, usable) / kStackChunkBytes;
    if (chunks > 0) touchStackChunks(chunks);
}

} // namespace kiro
