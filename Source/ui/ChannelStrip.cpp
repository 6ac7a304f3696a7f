#include "ui/ChannelStrip.h"

ChannelStrip::ChannelStrip(bool psg, const Assets::StripArt& art)
    : scope(std::make_unique<AudioScopeComponent>(juce::Image())), isPsg(psg), muteButton(art.mute, 17, 11),
      soloButton(art.solo, 17, 11)
{
    // The scope's well comes from the art set chosen when it paints, like every picture of the panel.
    scope->paintBackground = [scopeArt = art.scope](juce::Graphics& g, juce::Rectangle<int> area)
    {
        const auto well = Assets::art(scopeArt);
        if (!well.image.isValid())
            g.fillAll(juce::Colour(0xFF0D1F4D)); // the well's dark blue: the scope is opaque
        Assets::drawArt(g, well, well.image.getBounds() / well.scale, area);
    };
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
