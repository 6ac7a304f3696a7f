#pragma once

#include "base/SampleRing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/**
    One channel's oscilloscope, and the drag handle of its FM voice: dragging an FM channel's scope
    out of the window hands the patch file written at the last pause (".repatch" or ".dmp", as
    chosen on the display) to the operating system's drag and drop.

    The audio thread feeds it one sample per chip sample, a render slice at a time, through
    `pushSamples`, which only writes into a lock-free ring; on the panel's display tick (about every
    40 ms, on the message thread) its owner drains the ring into the trace's history and repaints it
    only when the picture changed (a silent or held channel does not) and not while the window is
    hidden or minimised. 1024 samples at ~53 kHz show about 19 ms.
*/
class AudioScopeComponent : public juce::Component, public juce::DragAndDropContainer
{
public:
    static constexpr int numLevels = 1024;

    explicit AudioScopeComponent(juce::Image backgroundImage);
    ~AudioScopeComponent() override;

    /** Audio thread: queues one sample; never allocates, locks or blocks. */
    void pushSample(float sample) noexcept { ring.push(sample); }
    /** Audio thread: queues `count` samples read `stride` floats apart from `first`, in one go. */
    void pushSamples(const float* first, int stride, int count) noexcept { ring.pushStrided(first, stride, count); }
    /** Message thread: moves the queued samples into the trace. */
    void drainPendingSamples();
    void setPatchBasePath(const juce::String& path) { patchBasePath = path; }
    const juce::String& getPatchBasePath() const noexcept { return patchBasePath; }
    /** The file a drag hands over with the exporter's format; empty when there is nothing to drag. */
    juce::String getDragFilePath() const;

    /** "file://" and the absolute path with every byte of its UTF-8 form other than the unreserved
        characters (A-Z a-z 0-9 - . _ ~) and '/' written as %XX: what a drag hands to file managers. */
    static juce::String fileUri(const juce::String& path);

    /** Whether the trace differs from what was last painted. */
    bool needsRepaint() const noexcept { return pictureChanged; }

    void mouseDrag(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    /** Paints the scope's well behind the trace, in place of the background image, when set. The
        scope is opaque: it must cover the whole area. */
    std::function<void(juce::Graphics&, juce::Rectangle<int> area)> paintBackground;

    /** Runs the external drag with file:// URIs; tests replace it to see what would be handed over. */
    std::function<void(const juce::StringArray& files)> startExternalDrag;

private:
    void appendToHistory(const float* run, int count) noexcept;

    juce::Image backgroundImage;
    juce::String patchBasePath;
    SampleRing<16384> ring; // ~300 ms of chip samples: room for a late timer tick

    // The last numLevels samples, oldest at `historyStart`.
    std::array<float, numLevels> history{};
    int historyStart = 0;
    float newestSample = 0.0f;
    int samplesSinceChange = numLevels; // a full history of one value is a flat line
    bool pictureChanged = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioScopeComponent)
};
