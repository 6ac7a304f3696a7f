#include "ui/Mixer.h"

#include "engine/PlaybackEngine.h"
#include "ui/Assets.h"

Mixer::Mixer() : Mixer(PlaybackEngine::getInstance()) {}

Mixer::Mixer(PlaybackEngine& playbackEngine) : engine(playbackEngine)
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto& art = Assets::STRIP_ART[channel];
        strips[(size_t)channel] = std::make_unique<ChannelStrip>(channel >= 6, art);
    }
    for (auto& strip : strips)
    {
        strip->getMuteButton().addListener(this);
        strip->getSoloButton().addListener(this);
        addAndMakeVisible(*strip);
    }
}

Mixer::~Mixer() = default;

void Mixer::refreshScopes(bool inSight)
{
    // The scopes that moved repaint as one area: one picture for the window system to take instead
    // of one for each scope (each is a request and an answer on the display connection).
    juce::Rectangle<int> moved;
    for (auto& strip : strips)
    {
        auto& scope = strip->getScope();
        scope.drainPendingSamples();
        if (scope.needsRepaint())
            moved = moved.getUnion(getLocalArea(&scope, scope.getLocalBounds()));
    }
    if (!moved.isEmpty() && inSight)
        repaint(moved);
}

void Mixer::toggleMute(int channel)
{
    if (!isValidChannel(channel))
        return;
    muted[(size_t)channel] = !muted[(size_t)channel];
    refresh();
}

void Mixer::toggleSolo(int channel)
{
    if (!isValidChannel(channel))
        return;
    soloed[(size_t)channel] = !soloed[(size_t)channel];
    refresh();
}

void Mixer::refresh()
{
    const bool soloMode = std::find(soloed.begin(), soloed.end(), true) != soloed.end();
    for (size_t j = 0; j < (size_t)numChannels; ++j)
    {
        const bool silenced = soloMode ? !soloed[j] : muted[j];
        strips[j]->getMuteButton().setToggleState(silenced, juce::dontSendNotification);
        strips[j]->getSoloButton().setToggleState(soloed[j], juce::dontSendNotification);
        strips[j]->getMuteButton().setEnabled(!soloMode);
        engine.setChannelMuted((int)j, silenced);
    }
}

void Mixer::pushYmSamples(const float* six)
{
    for (size_t k = 0; k < 6; ++k)
        strips[k]->pushSample(six[k]);
}

void Mixer::pushSnSamples(const float* four)
{
    for (size_t k = 0; k < 4; ++k)
        strips[6 + k]->pushSample(four[k]);
}

void Mixer::resized()
{
    // clang-format off
    static const juce::Rectangle<int> STRIP_BOUNDS[numChannels] = {
        { 11, 13, 66, 56 }, { 80, 13, 66, 56 }, { 148, 13, 66, 56 }, { 217, 13, 66, 56 }, { 286, 13, 66, 56 },
        { 355, 13, 66, 56 },
        { 80, 72, 66, 33 }, { 148, 72, 66, 33 }, { 217, 72, 66, 33 }, { 286, 72, 66, 33 },
    };
    // clang-format on
    for (size_t i = 0; i < (size_t)numChannels; ++i)
        strips[i]->setBounds(STRIP_BOUNDS[i]);
}

void Mixer::buttonClicked(juce::Button* button)
{
    for (size_t i = 0; i < (size_t)numChannels; ++i)
    {
        if (button == &strips[i]->getMuteButton())
        {
            muted[i] = !muted[i];
            refresh();
            return;
        }
        if (button == &strips[i]->getSoloButton())
        {
            soloed[i] = !soloed[i];
            refresh();
            return;
        }
    }
}
