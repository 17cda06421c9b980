#pragma once

/** While at least one guard is alive, X errors raised on this module's own
    display connection are ignored instead of reaching the process's handler.

    Why: on a display without a window manager (a bare virtual display, as
    render farms and CI run) the window manager's atoms do not exist, and the
    window hints JUCE sets name them: the server answers with errors. JUCE
    installs an error handler only in stand-alone applications; in a plug-in
    the process's handler applies, and Xlib's default one ends the process.
    Errors on other connections (the host's own) still go to the handler that
    was installed before.

    The editor and the help window each hold a guard for their lifetime; when
    the last guard goes, pending errors are flushed through it and the previous
    handler is put back (unless someone replaced it meanwhile).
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

private:
    bool active = false;
};
