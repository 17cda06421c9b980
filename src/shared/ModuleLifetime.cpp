#include "shared/ModuleLifetime.h"

#include <atomic>
#include <mutex>

#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
 #include <dlfcn.h>
#endif

namespace orbisona
{
namespace
{
std::atomic<bool> pinned { false };
}

bool keepModuleLoaded() noexcept
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> guard (mutex);
    if (pinned.load())
        return true;

#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
    // Find the module this function lives in, and take a reference to it that
    // is never released (RTLD_NODELETE): a later dlclose by the host then
    // leaves the code mapped.
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) == 0 || info.dli_fname == nullptr)
        return false;
    if (dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        return false;
    pinned.store (true);
    return true;
#else
    return false;
#endif
}

bool isModuleKeptLoaded() noexcept { return pinned.load(); }
} // namespace orbisona
