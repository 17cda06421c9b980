#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's pictures, drawn from vector paths the first time they are
    asked for and then kept in JUCE's image cache (so every editor of the
    process shares them). Message thread only. */
namespace orbisona::pictures
{
/** The product logo, 135 x 168: a head ringed by the orbit of a source. */
juce::Image logo();
/** A head seen from above, nose up, 181 x 181. */
juce::Image topHead();
/** A head seen from behind, 194 x 194. */
juce::Image rearHead();
/** A shaded grey sphere, 189 x 185, that marks the source. */
juce::Image sphere();
} // namespace orbisona::pictures
