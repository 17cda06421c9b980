#pragma once
namespace orbisona
{

/** Makes X errors raised on this module's own display connection harmless.

    Why: on a display without a window manager (a bare virtual display, as
    render farms and CI run) the window manager's atoms do not exist, and the
    window hints and property reads of JUCE's windows name them: the server
    answers with errors. JUCE installs an error handler only in stand-alone
    applications; in a plug-in the process's handler applies, and Xlib's default
    one ends the process.

    The first guard installs a handler that ignores errors on this module's
    connection and passes errors on any other connection (the host's own) to
    the handler that was installed before. The handler stays while the module
    is loaded: the host destroys the editor's native window after the editor
    itself, and its errors arrive later still. When the module is unloaded the
    previous handler is put back (unless someone replaced ours meanwhile).

    Message thread only. Without X (no display) a guard does nothing. */
class XErrorGuard
{
public:
    XErrorGuard();
    ~XErrorGuard();

    XErrorGuard (const XErrorGuard&) = delete;
    XErrorGuard& operator= (const XErrorGuard&) = delete;

    /** Errors ignored on this module's connection so far (diagnostics). */
    static int ignoredErrorCount();
};
} // namespace orbisona
