#pragma once

#include "patch/PatchVoice.h"

#include <juce_core/juce_core.h>

/**
    The ".repatch" file: an XML Jukebox patch for the Quillon Iconic FM Synthesizer device, holding
    one FM voice mapped onto the device's parameter scales (72 value entries) plus fixed values for
    the device settings the YM2612 has no counterpart for.
*/
struct RepatchFormat
{
    /** The product identifier of the target device, written into every patch; its host matches it. */
    static constexpr const char* targetDeviceProductId = "com.quillon.IconicFMSynthesizer";

    static constexpr int numValueEntries = 72;

    /** The whole file as text: UTF-8 lines, each ending with CR LF. */
    static juce::String toText(const PatchVoice& voice);

    /** The file's bytes (the text in UTF-8, no byte-order mark). */
    static juce::MemoryBlock toBytes(const PatchVoice& voice);
};
