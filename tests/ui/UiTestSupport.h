#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// JUCE's Linux message loop step (what its dispatch loop calls): pumps one message or returns.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace ui_testing
{
/** Delivers the pending asynchronous messages (action messages, async updates) for up to `ms`. */
inline void pumpMessages(int ms = 50)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

/** Pumps messages until `done` holds or `ms` have passed: a timer's first tick can come late on a
    loaded machine, so a test waits for what it expects rather than for a fixed time. */
template <typename Condition> bool pumpUntil(Condition done, int ms = 5000)
{
    for (int waited = 0; waited < ms && !done(); waited += 10)
        pumpMessages(10);
    return done();
}

/** Components need JUCE's GUI side initialised; painting into images needs no display. */
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce_.reset(); }
    /** Still set only in a process forked mid-run that exits through exit(), such as the private
        D-Bus's watcher: the framework's threads were not forked with it, and shutting it down
        there waits for them forever. */
    ~JuceGuiEnvironment() override { (void)juce_.release(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

/** A mouse event on a component, for calling its mouse handlers directly. */
inline juce::MouseEvent mouseEventOn(juce::Component& target, juce::Point<float> position = {})
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &target, &target, juce::Time(), position, juce::Time(), 1, false);
}

/** The component painted at its size into an ARGB image over opaque black. */
inline juce::Image paintToImage(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    component.paintEntireComponent(g, true);
    return image;
}

inline bool isWhite(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200;
}

inline bool isDark(juce::Colour c)
{
    return c.getRed() < 60 && c.getGreen() < 60 && c.getBlue() < 120;
}

/** A film strip whose frame k is filled with the grey level k (so a pixel tells the frame). */
inline juce::Image numberedStrip(int frames, int width, int height)
{
    juce::Image strip(juce::Image::ARGB, width, frames * height, true);
    for (int k = 0; k < frames; ++k)
        strip.clear({0, k * height, width, height}, juce::Colour((juce::uint8)k, (juce::uint8)k, (juce::uint8)k));
    return strip;
}
} // namespace ui_testing
