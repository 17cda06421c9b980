/*
 * Formats the loading-error title from the code, then hands title and path to the asynchronous
 * warning.
 */
#include "sofa/AlertWindowLoadingError.h"

#include "sofa/UserAlert.h"
namespace orbisona
{

void alertWindowLoadingError (const char* path, int error)
{
    const auto title = "failed to load file (err " + juce::String (error) + ")";
    orbisona::showWarningAsync (title, juce::String::fromUTF8 (path != nullptr ? path : ""));
}
} // namespace orbisona
