#pragma once

/**
    Receives every internal sample's per-channel values during a real-time render (the mixer's
    scopes). Called on the audio thread once per internal sample: implementations must not
    allocate, lock or block.
*/
class ScopeSink
{
public:
    virtual ~ScopeSink() = default;
    virtual void pushYmSamples(const float* six) = 0;  // FM channels 1-6 (channel 6: the DAC when on)
    virtual void pushSnSamples(const float* four) = 0; // PSG tones 1-3, noise
};
