#pragma once

// One YM2612 operator (slot): phase generator, envelope generator and the log-sine/exponent output.
// Integer arithmetic in the chip's own units; one call of the per-sample sequence is one chip sample
// (chip clock / 144). The per-sample methods are defined inline below because the channel calls them
// 24 times per chip sample.

#include "chips/YM2612Tables.h"

#include <cstdint>

// The per-sample operator code must be inlined into the channel's algorithm paths to run fast; the
// compiler's size heuristics would otherwise keep it out of line.
#if defined(__GNUC__) || defined(__clang__)
#define YM2612_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define YM2612_ALWAYS_INLINE __forceinline
#else
#define YM2612_ALWAYS_INLINE inline
#endif

// The operator's rare events (a new frequency, a key change, the end of an SSG-EG segment) are calls out of
// the per-sample path; marked cold, the compiler lays the path out straight and keeps them out of its way.
#if defined(__GNUC__) || defined(__clang__)
#define YM2612_COLD __attribute__((cold))
#else
#define YM2612_COLD
#endif

class FMChannel;

/** The envelope generator's state. The numbers matter: they select the rate (AR, D1R, D2R, RR). */
enum class EnvelopeState : int
{
    Attack = 0,
    Decay = 1,
    Sustain = 2,
    Release = 3
};

/** An operator's frequency for one sample, derived once from fnum/block, the LFO and the channel's FMS.
    Every operator of a channel shares it unless the channel is in special (per-operator frequency) mode. */
struct FMPhaseInput
{
    int rateKeyCode = 0;   // key code of the unmodulated frequency, 0-31 (envelope rate scaling)
    int detuneKeyCode = 0; // key code of the LFO-modulated frequency, 0-31 (detune lookup)
    int base = 0;          // modulated fnum scaled by block, before detune and multiple, 0-131008

    /** Derives the sample's frequency from an 11-bit fnum, a block 0-7, the LFO step and FMS 0-7. */
    static YM2612_ALWAYS_INLINE FMPhaseInput make(int fnum, int block, int lfoStep, int fms) noexcept;
};

namespace ym2612
{
/** The 5-bit key code of a block 0-7 and an 11-bit fnum: 4 * block + 2 * F11 + N3 (N3 from fnum bits 7-10). */
constexpr int keyCode(int block, int fnum) noexcept
{
    return 4 * block + KEY_CODE_LOW[std::size_t((fnum >> 7) & 15)];
}

/** v / 2^n rounded toward minus infinity (the hardware's arithmetic shift), written without shifting a
    negative number; compilers emit a single arithmetic shift for it. */
constexpr int shiftRightFloor(int v, int n) noexcept
{
    return v >= 0 ? v >> n : ~(~v >> n);
}
} // namespace ym2612

class FMOperator
{
public:
    explicit FMOperator(FMChannel& channel);
    FMOperator(const FMOperator&) = delete;
    FMOperator& operator=(const FMOperator&) = delete;

    /** Stores a key change for the channel's next tick (which compares `keyOn` with `lastKey`): a change
        first copies the old key into `lastKey`. Setting the current value again does nothing. */
    void setKey(bool on) noexcept;

    /** 0xAC-0xAE / 0xA4-0xA6 data: block = bits 3-5, fnum bits 8-10 = bits 0-2 (low 8 bits kept). */
    void setFrequencyHigh(uint8_t data) noexcept;

    /** Restores the reset values of the parameters and the runtime state; `phase` is kept. */
    void reset() noexcept;

    /** Copies what reset() restores (everything but `phase`) from another operator. */
    void copyResetStateFrom(const FMOperator& other) noexcept;

    /** The whole per-sample sequence, reading the effective frequency through the channel: key change,
        SSG-EG, envelope step (on envelope ticks), phase step. `lfoStep` is the value before this sample's
        LFO update. The channel normally uses step() with a shared FMPhaseInput instead. */
    void tick(bool envelopeTick, int egCounter, int lfoStep, int fms) noexcept;

    /** The per-sample sequence with the frequency already derived. */
    YM2612_ALWAYS_INLINE void step(bool envelopeTick, int egCounter, const FMPhaseInput& in) noexcept;

    /** Says that a frequency input of this operator changed (detune, multiple, keyScale, fnum, block): the
        channel derives the cached phase increments and rate scaling again before its next sample. */
    void frequencyInputsChanged() noexcept;

    /** Derives the cached phase increment and rate scaling from this sample's frequency (the channel's, or
        in special mode the operator's own) and the operator's detune, MUL and KS. */
    void deriveFrequency(const FMPhaseInput& in) noexcept
    {
        phaseIncrement = phaseIncrementFor(in);
        cachedRks = rateScaling(in);
        deriveRates();
    }

    /** Says that an envelope rate (AR, D1R, D2R, RR) changed: the channel derives the cached rates again
        before its next sample, as for the frequency inputs. */
    void ratesChanged() noexcept { frequencyInputsChanged(); }

    /** Says that ssgEnabled changed: the channel works out again whether its operators need the path with
        key changes and SSG-EG (FMChannel::anyKeyChangeOrSsg) before its next sample. */
    void ssgChanged() noexcept { frequencyInputsChanged(); }

    /** step() with the cached phase increment, rate scaling and envelope rates (see deriveFrequency).
        `mayHaveEvents` false leaves out the key change and SSG-EG, for an operator known to have neither
        (see hasKeyChangeOrSsg). */
    template <bool mayHaveEvents = true> YM2612_ALWAYS_INLINE void stepCached(bool envelopeTick, int egCounter) noexcept
    {
        stepWith<mayHaveEvents>(envelopeTick, egCounter, cachedRks, phaseIncrement,
                                [this] { return int(cachedRates[std::size_t(egState)]); });
    }

    /** A key change waits for the next tick, or SSG-EG is on: the per-sample sequence has more to do than
        the envelope and the phase. */
    bool hasKeyChangeOrSsg() const noexcept { return keyOn != lastKey || ssgEnabled; }

    /** The phase step of stepCached() alone. */
    void stepPhaseCached() noexcept { phase = (phase + uint32_t(phaseIncrement)) & 0xFFFFFu; }

    /** Silent and staying silent this sample: released at maximum attenuation, no key change pending,
        no SSG-EG. Its envelope step then leaves the level at 1023 and its output is 0 whatever the
        modulation and the AM, so step() and the output reduce to the phase step and an output of 0. */
    bool isParked() const noexcept
    {
        return level >= 1023 && egState == EnvelopeState::Release && !keyOn && !lastKey && !ssgEnabled;
    }

    /** The output calculation with a 10-bit phase-modulation input, the LFO step after this sample's
        update and the channel's AMS. Stores and returns `output` (-8168 to 8168). */
    int computeOutput(int modulation, int lfoStep, int ams) noexcept
    {
        return computeOutputWithAm(modulation, amAttenuation(lfoStep, ams));
    }

    /** The output calculation with the channel's AM attenuation for this sample already derived. Only the
        low 10 bits of `modulation` count. `ssgPossible` false leaves out the SSG-EG inversion. */
    template <bool ssgPossible = true>
    YM2612_ALWAYS_INLINE int computeOutputWithAm(int modulation, int amAttenuation) noexcept;

    /** AM attenuation for an LFO step and AMS 0-3, in level units (0-126); added where `amEnabled`. */
    static int amAttenuation(int lfoStep, int ams) noexcept { return amAttenuationOfDepth(amDepth(lfoStep), ams); }

    /** The full AM depth at an LFO step, in level units (0-126): a triangle over the 128-step cycle. */
    static int amDepth(int lfoStep) noexcept
    {
        const int s = lfoStep & 63;
        return 2 * ((lfoStep & 64) != 0 ? s : 63 - s);
    }

    /** amAttenuation() from the depth of amDepth(), the same for every channel in a sample. */
    static int amAttenuationOfDepth(int depth, int ams) noexcept
    {
        return depth >> ym2612::AMS_SHIFT[std::size_t(ams & 3)];
    }

    /** The rate of `state` before clamping, with rate scaling rks (0-31): 2 * rate + rks for AR, D1R and
        D2R (0 stays 0), 4 * RR + 2 + rks for the release. */
    int rateFor(EnvelopeState state, int rks) const noexcept
    {
        switch (state)
        {
        case EnvelopeState::Attack:
            return attackRate == 0 ? 0 : 2 * attackRate + rks;
        case EnvelopeState::Decay:
            return decayRate == 0 ? 0 : 2 * decayRate + rks;
        case EnvelopeState::Sustain:
            return sustainRate == 0 ? 0 : 2 * sustainRate + rks;
        case EnvelopeState::Release:
            break;
        }
        return 4 * releaseRate + 2 + rks;
    }

    FMChannel& channel;

    // Register-driven parameters (datasheet mnemonics in the comments). The frequency inputs (detune, multiple,
    // keyScale, fnum, block) and the envelope rates (attackRate, decayRate, sustainRate, releaseRate) feed
    // values the channel caches: code that writes them other than through writeYM2612Register must call
    // frequencyInputsChanged() or ratesChanged() afterwards; so must code that writes ssgEnabled, keyOn or
    // lastKey other than through the decoder or setKey() (the channel caches whether any is in use).
    int detune = 0;         // DT code 0-7: 0-3 add, 4-7 subtract DETUNE_TABLE[kc][code mod 4]
    int multiple = 0;       // MUL 0-15; 0 means one half
    int totalLevel = 0;     // TL 0-127, 8 level units each
    int keyScale = 0;       // KS 0-3
    int attackRate = 0;     // AR 0-31
    bool amEnabled = false; // AM-ON
    int decayRate = 0;      // D1R 0-31
    int sustainRate = 0;    // D2R 0-31
    int sustainLevel = 0;   // SL 0-15 (15 means level 992)
    int releaseRate = 0;    // RR 0-15
    bool ssgEnabled = false;
    bool ssgAttack = false; // start inverted
    bool ssgAlternate = false;
    bool ssgHold = false;
    int fnum = 0;  // own 11-bit frequency number, used while the channel is in special mode
    int block = 0; // own block 0-7, as fnum
    bool keyOn = false;
    bool lastKey = false; // the key state the last tick handled

    // Runtime state.
    int level = 1023;   // envelope attenuation, 10 bits, 0 = loudest, one unit = 2^(-1/64)
    uint32_t phase = 0; // 20-bit phase accumulator; its top 10 bits index the sine
    EnvelopeState egState = EnvelopeState::Release;
    bool ssgInverted = false;
    int output = 0; // last output, -8168 to 8168

    // Derived from the frequency inputs by deriveFrequency, when the channel finds them changed.
    int phaseIncrement = 0; // phase units per sample, detune and MUL applied
    int cachedRks = 0;      // rate scaling
    // rateFor() of each EnvelopeState with cachedRks, clamped to 63: the envelope tick reads its rate here
    // instead of working it out from the registers on every tick. Also derived when ratesChanged() says so.
    uint8_t cachedRates[4] = {0, 0, 0, 0};

private:
    int rateScaling(const FMPhaseInput& in) const noexcept { return in.rateKeyCode >> (3 - (keyScale & 3)); }
    YM2612_ALWAYS_INLINE int phaseIncrementFor(const FMPhaseInput& in) const noexcept;
    /** The per-sample sequence of step() and stepCached(): key change, SSG-EG, envelope, phase. `rateOf()`
        gives the envelope's rate (0-63) for the state it is in once updated. */
    template <bool mayHaveEvents, typename EnvelopeRate>
    YM2612_ALWAYS_INLINE void stepWith(bool envelopeTick, int egCounter, int rks, int increment,
                                       EnvelopeRate rateOf) noexcept;
    YM2612_COLD void handleKeyChange(int rks) noexcept;
    YM2612_COLD void handleSsgEnvelope(int rks) noexcept;
    void enterState(EnvelopeState state, int rks) noexcept;
    int clampedRateFor(EnvelopeState state, int rks) const noexcept
    {
        const int rate = rateFor(state, rks);
        return rate > 63 ? 63 : rate;
    }
    void deriveRates() noexcept
    {
        for (int state = 0; state < 4; ++state)
            cachedRates[std::size_t(state)] = uint8_t(clampedRateFor(EnvelopeState(state), cachedRks));
    }
    inline void updateEnvelopeState() noexcept;
    template <bool ssgPossible> inline void stepEnvelopeAtRate(int egCounter, int rate) noexcept;
};

//==================================================================================================

YM2612_ALWAYS_INLINE FMPhaseInput FMPhaseInput::make(int fnum, int block, int lfoStep, int fms) noexcept
{
    FMPhaseInput in;
    in.rateKeyCode = ym2612::keyCode(block, fnum);

    // Vibrato: the LFO's 32 PM positions (lfoStep / 4) fold into a quarter-wave index q and a sign. The
    // deviation is PM_TABLE[fms][q] / 512 of fnum (the sum of the entry over fnum's set bits, each shifted by
    // the bit's weight, is a product), rounded toward minus infinity.
    int f = fnum;
    const int pm = (lfoStep >> 2) & 31;
    if (pm != 0 && fms != 0)
    {
        int q = pm & 7;
        if ((pm & 8) != 0)
            q = 7 - q;
        const int sum = int(ym2612::PM_TABLE[std::size_t(fms & 7)][std::size_t(q)]) * fnum;
        f = (fnum + ym2612::shiftRightFloor((pm & 16) != 0 ? -sum : sum, 9)) & 2047;
    }

    in.detuneKeyCode = ym2612::keyCode(block, f);
    in.base = block == 0 ? f >> 1 : f << (block - 1);
    return in;
}

inline void FMOperator::updateEnvelopeState() noexcept
{
    // At most one state change per tick: the attack ends at level 0, the first decay at the sustain level.
    if (egState == EnvelopeState::Attack)
    {
        if (level == 0)
            egState = EnvelopeState::Decay;
    }
    else if (egState == EnvelopeState::Decay)
    {
        if (level >= ym2612::SUSTAIN_LEVELS[std::size_t(sustainLevel & 15)])
            egState = EnvelopeState::Sustain;
    }
}

template <bool ssgPossible> inline void FMOperator::stepEnvelopeAtRate(int egCounter, int rate) noexcept
{
    const auto& step = ym2612::ENVELOPE_RATES[std::size_t(rate)];
    if ((egCounter & step.tickMask) != 0)
        return;

    const int inc = step.inc[std::size_t((egCounter >> step.shift) & 7)];

    if (egState == EnvelopeState::Attack)
    {
        // The attack falls exponentially: by ceil((level + 1) * inc / 16). Rates 62-63 jumped to 0 at key-on.
        if (rate < 62)
            level -= ((level + 1) * inc + 15) >> 4;
        return;
    }

    if (ssgPossible && ssgEnabled)
    {
        // SSG-EG moves four times as fast and stops at 512, where the SSG-EG step takes over.
        if (level < 512)
            level += 4 * inc;
    }
    else
    {
        level += inc;
    }
    if (level > 1023)
        level = 1023;
}

YM2612_ALWAYS_INLINE void FMOperator::step(bool envelopeTick, int egCounter, const FMPhaseInput& in) noexcept
{
    // Rate scaling (KS) from the unmodulated key code, needed only by the envelope paths.
    const int rks = rateScaling(in);
    stepWith<true>(envelopeTick, egCounter, rks, phaseIncrementFor(in),
                   [this, rks] { return clampedRateFor(egState, rks); });
}

template <bool mayHaveEvents, typename EnvelopeRate>
YM2612_ALWAYS_INLINE void FMOperator::stepWith(bool envelopeTick, int egCounter, int rks, int increment,
                                               EnvelopeRate rateOf) noexcept
{
    if constexpr (mayHaveEvents)
    {
        if (keyOn != lastKey)
            handleKeyChange(rks);
        if (ssgEnabled && level >= 512)
            handleSsgEnvelope(rks);
    }
    if (envelopeTick)
    {
        updateEnvelopeState();
        stepEnvelopeAtRate<mayHaveEvents>(egCounter, rateOf());
    }
    phase = (phase + uint32_t(increment)) & 0xFFFFFu;
}

YM2612_ALWAYS_INLINE int FMOperator::phaseIncrementFor(const FMPhaseInput& in) const noexcept
{
    // Detune on the modulated key code, 17-bit wrap (a large subtraction wraps to almost 2^17), then MUL
    // (MUL 0 halves). MUL_TIMES_2 avoids a branch for the half.
    static constexpr int MUL_TIMES_2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    const int inc = (in.base + ym2612::DETUNE_SIGNED[std::size_t(in.detuneKeyCode)][std::size_t(detune & 7)]) & 0x1FFFF;
    return (inc * MUL_TIMES_2[multiple & 15]) >> 1;
}

// A parked operator's attenuation is 1023 or more: 4 × 1023 sine units and up give an output of 0. So does
// any attenuation sum past the chip's limit of 1023, which the output calculation therefore leaves unlimited.
static_assert(
    []
    {
        for (std::size_t x = 4 * 1023; x < ym2612::EXP_OUTPUT.size(); ++x)
            if (ym2612::EXP_OUTPUT[x] != 0)
                return false;
        return true;
    }());

template <bool ssgPossible>
YM2612_ALWAYS_INLINE int FMOperator::computeOutputWithAm(int modulation, int amAttenuation) noexcept
{
    // Attenuation in level units: envelope (SSG-EG inverted while attacking/decaying), TL, AM.
    // Every term is 0 or more, so the sum is formed unsigned: it then indexes the tables as it is.
    unsigned a = unsigned(level);
    if (ssgPossible && ssgEnabled && egState != EnvelopeState::Release && ssgAttack != ssgInverted)
        a = unsigned(512 - level) & 1023u;
    a += 8u * unsigned(totalLevel);
    if (amEnabled)
        a += unsigned(amAttenuation);
    // The chip limits the sum to 1023, which gives an output of 0; the exponent table reads 0 for any larger
    // sum as well (see MAX_OUTPUT_ATTENUATION), so the limit is left to it.

    // Log-sine lookup, then the exponent: 4 sine units per level unit. The negative half wave (phase bit 9)
    // indexes the negated half of the exponent table, so the sign costs no work on this path.
    const unsigned p = ((phase >> 10) + unsigned(modulation)) & 1023u;
    const unsigned x = ym2612::LOGSIN_SIGNED[p] + 4u * a;
    output = ym2612::EXP_SIGNED[x];
    return output;
}
