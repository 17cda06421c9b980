#pragma once
namespace orbisona
{

/** Shows the loading-error warning box: title "failed to load file (err <code>)",
    the path as its text, one "OK" button.

    Any thread (the SOFA loader threads call it): the box is only queued, the
    message thread builds it later, and the call returns at once. Without a
    display the title and path go to standard error instead (see UserAlert.h).

    `path`   : the file path as a UTF-8 C string (null is shown as empty).
    `error`  : libmysofa's error code of the failed open, or -1 for a missing
               file or a folder. */
void alertWindowLoadingError (const char* path, int error);
} // namespace orbisona
