#include "ui/ChannelStrip.h"

ChannelStrip::ChannelStrip(bool psg, juce::Image scopeImage, const juce::Image& muteImage, const juce::Image& soloImage)
    : scope(std::make_unique<AudioScopeComponent>(std::move(scopeImage))), isPsg(psg), muteButton(muteImage, 17, 11),
      soloButton(soloImage, 17, 11)
{
    addAndMakeVisible(*scope);
    addAndMakeVisible(muteButton);
    addAndMakeVisible(soloButton);
}

void ChannelStrip::resized()
{
    // clang-format off
    struct Layout { juce::Rectangle<int> scope; int buttonY, buttonWidth; };
    static const Layout FM  { { 0, 12, 66, 45 }, 0,  17 };
    static const Layout PSG { { 0, 0,  66, 22 }, 23, 16 };
    // clang-format on
    const Layout& layout = isPsg ? PSG : FM;
    scope->setBounds(layout.scope);
    muteButton.setBounds(30, layout.buttonY, layout.buttonWidth, 11);
    soloButton.setBounds(49, layout.buttonY, layout.buttonWidth, 11);
}
