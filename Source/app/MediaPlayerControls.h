#pragma once

#include "app/MediaPlayerState.h"

#include <functional>

/**
    What the desktop's media controls may ask of the player, and where they read its state. Every
    call comes on the message thread (the bus thread posts them there), like any click on the panel.
*/
class MediaPlayerControls
{
public:
    virtual ~MediaPlayerControls() = default;

    /** A copy of the panel's state now; cheap enough for every timer tick. */
    virtual MediaPlayerState getMediaPlayerState() const = 0;

    virtual void mediaPlay() = 0;
    virtual void mediaPause() = 0;
    virtual void mediaStop() = 0;
    virtual void mediaNext() = 0;
    virtual void mediaPrevious() = 0;
    /**
        Moves playback to a position on the track's scale, seconds of play (already checked against
        its play length): a pack's track counts its passes and fade; a tune that loops forever has
        a position past its log's end folded into its loop.
    */
    virtual void mediaSetPosition(double playSeconds) = 0;
    /** 0-1, the volume knob's range. */
    virtual void mediaSetVolume(double volume) = 0;
    /** 0.5-2, the speed knob's range of factors. */
    virtual void mediaSetRate(double rate) = 0;
    virtual void mediaSetLoopMode(LoopMode mode) = 0;
    /** Opens a local log or pack and plays it. */
    virtual void mediaOpen(const juce::File& file) = 0;
    virtual void mediaRaise() = 0;
    virtual void mediaQuit() = 0;

    /**
        Called by the player whenever its state may have changed: a transport or knob change, a new
        track or play mode, a seek that landed, and every display tick while it plays (the position).
        Set by the media controls; unset, nothing is called.
    */
    std::function<void()> onStateChanged;

protected:
    void announceStateChange()
    {
        if (onStateChanged)
            onStateChanged();
    }
};
