/*
 * Serialises one PatchVoice into the fixed 51-byte .dmp layout, masking every field to its
 * register width so an out-of-range value cannot spill into neighbouring bits.
 */
#include "patch/DmpFormat.h"

std::array<uint8_t, DmpFormat::fileSize> DmpFormat::toBytes(const PatchVoice& voice)
{
    std::array<uint8_t, fileSize> bytes{};
    bytes[0] = 0x0B; // file version 11
    bytes[1] = 0x02; // system: SEGA Genesis
    bytes[2] = 0x01; // instrument mode: FM
    bytes[3] = uint8_t(voice.fms & 7);
    bytes[4] = uint8_t(voice.feedback & 7);
    bytes[5] = uint8_t(voice.algorithm & 7);
    bytes[6] = uint8_t(voice.ams & 3);

    for (size_t block = 0; block < 4; ++block)
    {
        // Block k takes diagram operator BLOCK_OPERATOR[k], so block 1 holds operator 3 and block
        // 2 holds operator 2.
        const auto& op = voice.operators[size_t(BLOCK_OPERATOR[block])];
        auto* out = bytes.data() + firstOperatorOffset + operatorBlockSize * block;
        out[0] = uint8_t(op.multiple & 15);
        out[1] = uint8_t(op.totalLevel & 127);
        out[2] = uint8_t(op.attackRate & 31);
        out[3] = uint8_t(op.decayRate & 31);
        out[4] = uint8_t(op.sustainLevel & 15);
        out[5] = uint8_t(op.releaseRate & 15);
        out[6] = op.amEnabled ? 1 : 0;
        out[7] = uint8_t(op.keyScale & 3);
        out[8] = DETUNE_BYTE[op.detune & 7];
        out[9] = uint8_t(op.sustainRate & 31);
        // An enabled SSG-EG with mode 5 is written as 13; a disabled one is 0 whatever its mode.
        out[10] = op.ssgEnabled ? uint8_t(8 + op.ssgMode()) : 0;
    }
    return bytes;
}
