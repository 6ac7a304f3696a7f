#pragma once

/**
    Receives every internal sample's per-channel values during a real-time render (the mixer's
    scopes). Called on the audio thread once per render slice with the slice's samples in a row,
    oldest first: implementations must not allocate, lock or block.
*/
class ScopeSink
{
public:
    virtual ~ScopeSink() = default;
    /** Six values a sample: FM channels 1-6 (channel 6: the DAC when on). */
    virtual void pushYmSamples(const float* sixPerSample, int count) = 0;
    /** Four values a sample: PSG tones 1-3, noise. */
    virtual void pushSnSamples(const float* fourPerSample, int count) = 0;
};
