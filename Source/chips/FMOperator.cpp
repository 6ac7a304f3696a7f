#include "chips/FMOperator.h"

#include "chips/FMChannel.h"

FMOperator::FMOperator(FMChannel& owner) : channel(owner) {}

void FMOperator::setKey(bool on) noexcept
{
    if (on == keyOn)
        return;
    lastKey = keyOn;
    keyOn = on;
    // The channel takes the key change on its path with events (FMChannel::anyKeyChangeOrSsg).
    channel.frequencyInputsChanged();
}

void FMOperator::setFrequencyHigh(uint8_t data) noexcept
{
    block = (data >> 3) & 7;
    fnum = ((data & 7) << 8) | (fnum & 0xFF);
    frequencyInputsChanged();
}

void FMOperator::reset() noexcept
{
    detune = 0;
    multiple = 0;
    totalLevel = 0;
    keyScale = 0;
    attackRate = 0;
    amEnabled = false;
    decayRate = 0;
    sustainRate = 0;
    sustainLevel = 0;
    releaseRate = 0;
    ssgEnabled = false;
    ssgAttack = false;
    ssgAlternate = false;
    ssgHold = false;
    fnum = 0;
    block = 0;
    keyOn = false;
    lastKey = false;

    level = 1023;
    egState = EnvelopeState::Release;
    ssgInverted = false;
    output = 0;
    frequencyInputsChanged();
}

void FMOperator::copyResetStateFrom(const FMOperator& o) noexcept
{
    detune = o.detune;
    multiple = o.multiple;
    totalLevel = o.totalLevel;
    keyScale = o.keyScale;
    attackRate = o.attackRate;
    amEnabled = o.amEnabled;
    decayRate = o.decayRate;
    sustainRate = o.sustainRate;
    sustainLevel = o.sustainLevel;
    releaseRate = o.releaseRate;
    ssgEnabled = o.ssgEnabled;
    ssgAttack = o.ssgAttack;
    ssgAlternate = o.ssgAlternate;
    ssgHold = o.ssgHold;
    fnum = o.fnum;
    block = o.block;
    keyOn = o.keyOn;
    lastKey = o.lastKey;
    level = o.level;
    egState = o.egState;
    ssgInverted = o.ssgInverted;
    output = o.output;
    frequencyInputsChanged();
}

void FMOperator::tick(bool envelopeTick, int egCounter, int lfoStep, int fms) noexcept
{
    const bool own = channel.specialMode;
    // The whole sequence for one operator; the channel normally derives the frequency once for all four.
    step(envelopeTick, egCounter,
         FMPhaseInput::make(own ? fnum : channel.fnum, own ? block : channel.block, lfoStep, fms));
}

void FMOperator::frequencyInputsChanged() noexcept
{
    channel.frequencyInputsChanged();
}

void FMOperator::enterState(EnvelopeState state, int rks) noexcept
{
    if (state == egState)
        return;
    // An attack at rate 62 or more is instant: the level is 0 from its first sample.
    if (state == EnvelopeState::Attack && rateFor(EnvelopeState::Attack, rks) >= 62)
        level = 0;
    egState = state;
}

void FMOperator::handleKeyChange(int rks) noexcept
{
    if (keyOn)
    {
        enterState(EnvelopeState::Attack, rks);
        phase = 0;
        ssgInverted = false;
    }
    else
    {
        egState = EnvelopeState::Release;
        // The inverted SSG-EG output becomes the level the release starts from.
        if (ssgEnabled && ssgAttack != ssgInverted)
            level = (512 - level) & 1023;
    }
    lastKey = keyOn;
    // With the change taken, the channel may go back to its path without events.
    channel.frequencyInputsChanged();
}

void FMOperator::handleSsgEnvelope(int rks) noexcept
{
    // Runs whenever an SSG-EG operator's level is at 512 or beyond (the end of one SSG-EG segment).
    if (ssgAlternate && (!ssgHold || !ssgInverted))
        ssgInverted = !ssgInverted;
    if (!ssgAlternate && !ssgHold)
        phase = 0;

    if (egState == EnvelopeState::Attack)
        return;
    if (egState == EnvelopeState::Release)
        level = 1023;
    else if (!ssgHold)
        enterState(EnvelopeState::Attack, rks);
    else if (ssgAttack == ssgInverted)
        level = 1023;
}
