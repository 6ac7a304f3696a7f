#pragma once

#include <array>
#include <cstddef>

/**
    A snapshot of the FM voice of one YM2612 channel: the register-driven fields the patch formats
    carry, copied out of the chip model so that the file formats are plain functions of this data.

    Operators are in the order of the YM2612's algorithm diagrams (operators 1-4, operator 1 being
    the feedback operator), not in register-slot order.
*/
struct PatchVoice
{
    struct Operator
    {
        int multiple = 0;   // MUL, 0-15 (0 means x0.5)
        int detune = 0;     // DT register code: 0-3 add, 4-7 subtract
        int totalLevel = 0; // TL, 0-127 (0.75 dB steps of attenuation)
        int keyScale = 0;   // RS, 0-3
        int attackRate = 0; // AR, 0-31
        bool amEnabled = false;
        int decayRate = 0;    // D1R, 0-31
        int sustainRate = 0;  // D2R, 0-31
        int sustainLevel = 0; // SL, 0-15
        int releaseRate = 0;  // RR, 0-15
        bool ssgEnabled = false;
        bool ssgAttack = false;
        bool ssgAlternate = false;
        bool ssgHold = false;

        /** The SSG-EG mode bits 0-2 (attack, alternate, hold) as the register holds them. */
        int ssgMode() const noexcept { return (ssgAttack ? 4 : 0) + (ssgAlternate ? 2 : 0) + (ssgHold ? 1 : 0); }
    };

    int feedback = 0;  // FB, 0-7
    int algorithm = 0; // 0-7
    int fms = 0;       // LFO frequency-modulation sensitivity, 0-7
    int ams = 0;       // LFO amplitude-modulation sensitivity, 0-3
    std::array<Operator, 4> operators;

    /**
        Copies the voice of a channel of the YM2612 model (an FMChannel). A template so that the
        file formats build without the chip model; it is instantiated where a chip is at hand.
    */
    template <typename Channel> static PatchVoice fromChannel(const Channel& channel)
    {
        PatchVoice voice;
        voice.feedback = channel.feedback;
        voice.algorithm = channel.algorithm;
        voice.fms = channel.fms;
        voice.ams = channel.ams;
        for (int n = 0; n < 4; ++n)
        {
            const auto& op = *channel.getOperator(n);
            auto& out = voice.operators[size_t(n)];
            out.multiple = op.multiple;
            out.detune = op.detune;
            out.totalLevel = op.totalLevel;
            out.keyScale = op.keyScale;
            out.attackRate = op.attackRate;
            out.amEnabled = op.amEnabled;
            out.decayRate = op.decayRate;
            out.sustainRate = op.sustainRate;
            out.sustainLevel = op.sustainLevel;
            out.releaseRate = op.releaseRate;
            out.ssgEnabled = op.ssgEnabled;
            out.ssgAttack = op.ssgAttack;
            out.ssgAlternate = op.ssgAlternate;
            out.ssgHold = op.ssgHold;
        }
        return voice;
    }
};
