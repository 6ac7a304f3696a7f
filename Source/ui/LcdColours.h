#pragma once

#include <juce_graphics/juce_graphics.h>

/** The LCD's two inks: white on the dark screen, and this dark blue for inverse video. */
namespace LcdColours
{
inline const juce::Colour ink = juce::Colours::white;
inline const juce::Colour inverseInk{0xFF1D346B};
} // namespace LcdColours
