#pragma once

namespace orbisona
{
/** Keeps the executable module that holds this code (the VST3 or Unity
    plug-in, or the program it is linked into) mapped until the process ends,
    whatever the host unloads later. Called before a thread that may still
    run this module's code is left behind (a file open stuck in a library
    call). Idempotent and thread-safe; not for the audio thread. Returns true
    when the module is (now) pinned. */
bool keepModuleLoaded() noexcept;

/** True once keepModuleLoaded has pinned the module. */
bool isModuleKeptLoaded() noexcept;
} // namespace orbisona
