#pragma once

#include "base/SampleRing.h"

#include <juce_audio_utils/juce_audio_utils.h>

/**
    One channel's oscilloscope, and the drag handle of its FM voice: dragging an FM channel's scope
    out of the window hands the patch file written at the last pause (".repatch" or ".dmp", as
    chosen on the display) to the operating system's drag and drop.

    The audio thread feeds it one sample per chip sample through `pushSample(float)`, which only
    writes into a lock-free ring; the scope's own 40 ms timer drains the ring into the visualiser's
    history on the message thread and repaints. 1024 levels at ~53 kHz show about 19 ms.
*/
class AudioScopeComponent : public juce::AudioVisualiserComponent, public juce::DragAndDropContainer
{
public:
    static constexpr int numLevels = 1024;
    static constexpr int repaintIntervalMs = 40;

    explicit AudioScopeComponent(juce::Image backgroundImage);
    ~AudioScopeComponent() override;

    /** Audio thread: queues one sample; never allocates, locks or blocks. */
    void pushSample(float sample) noexcept { ring.push(sample); }
    /** Message thread: moves the queued samples into the trace (the timer does this every 40 ms). */
    void drainPendingSamples();

    void setPatchBasePath(const juce::String& path) { patchBasePath = path; }
    const juce::String& getPatchBasePath() const noexcept { return patchBasePath; }
    /** The file a drag hands over with the exporter's format; empty when there is nothing to drag. */
    juce::String getDragFilePath() const;

    /** "file://" and the absolute path with every byte of its UTF-8 form other than the unreserved
        characters (A-Z a-z 0-9 - . _ ~) and '/' written as %XX: what a drag hands to file managers. */
    static juce::String fileUri(const juce::String& path);

    void mouseDrag(const juce::MouseEvent& e) override;
    void paintChannel(juce::Graphics& g, juce::Rectangle<float> area, const juce::Range<float>* levels, int numLevels,
                      int nextSample) override;

    /** Paints the scope's well behind the trace, in place of the background image, when set. */
    std::function<void(juce::Graphics&, juce::Rectangle<int> area)> paintBackground;

    /** Runs the external drag with file:// URIs; tests replace it to see what would be handed over. */
    std::function<void(const juce::StringArray& files)> startExternalDrag;

private:
    void timerCallback() override;

    juce::Image backgroundImage;
    juce::String patchBasePath;
    SampleRing<16384> ring; // ~300 ms of chip samples: room for a late timer tick

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioScopeComponent)
};
