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
    // The scopes that moved repaint row by row: the FM row and the PSG row are each one picture for
    // the window system to take (a request and an answer on the display connection each) instead of
    // one per scope. A row's scopes stand 2-3 px apart and the buttons are above or below them, so
    // the row's area is nearly all scope; the scopes are opaque, so the panel behind them is not drawn.
    constexpr size_t firstPsgChannel = 6; // FM 1-6 above, PSG tones and noise below
    std::array<juce::Rectangle<int>, 2> movedRows;
    for (size_t channel = 0; channel < strips.size(); ++channel)
    {
        auto& scope = strips[channel]->getScope();
        scope.drainPendingSamples();
        auto& row = movedRows[channel < firstPsgChannel ? 0 : 1];
        if (scope.needsRepaint())
            row = row.getUnion(getLocalArea(&scope, scope.getLocalBounds()));
    }
    if (!inSight)
        return;
    for (const auto& row : movedRows)
        if (!row.isEmpty())
            repaint(row);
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

void Mixer::pushYmSamples(const float* sixPerSample, int count)
{
    for (size_t k = 0; k < 6; ++k)
        strips[k]->pushSamples(sixPerSample + k, 6, count);
}

void Mixer::pushSnSamples(const float* fourPerSample, int count)
{
    for (size_t k = 0; k < 4; ++k)
        strips[6 + k]->pushSamples(fourPerSample + k, 4, count);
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
