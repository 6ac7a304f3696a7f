#pragma once

// Constant tables of the YM2612 model. Every table is fixed data: either literal or built at compile time
// from the rule stated beside it. Attenuation is in the chip's log units throughout: one unit scales the
// amplitude by 2^(-1/256) in the sine/exponent path and the envelope level uses units of 2^(-1/64)
// (4 sine units).

#include <array>
#include <cstddef>
#include <cstdint>

namespace ym2612
{
// ---- Envelope generator ---------------------------------------------------------------------------

/** EG_SHIFT[rate], rate 0-63: the envelope at this rate moves only on ticks where the tick counter is a
    multiple of 2^shift. max(0, 11 - rate / 4). */
inline constexpr std::array<uint8_t, 64> EG_SHIFT = []
{
    std::array<uint8_t, 64> t{};
    for (int rate = 0; rate < 64; ++rate)
        t[std::size_t(rate)] = uint8_t(rate / 4 < 11 ? 11 - rate / 4 : 0);
    return t;
}();

/** EG_INC[rate][i], rate 0-63, i = (tick counter >> EG_SHIFT[rate]) mod 8: the level increment of one
    envelope step, in level units (the attack uses it as a fraction in sixteenths, see FMOperator). */
inline constexpr std::array<std::array<uint8_t, 8>, 64> EG_INC = []
{
    // The four fractional patterns of the middle rates (1/2, 5/8, 3/4, 7/8 of the steps move by 1).
    constexpr uint8_t pattern[4][8] = {
        {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 0, 1, 1, 1, 0, 1},
        {0, 1, 1, 1, 0, 1, 1, 1},
        {0, 1, 1, 1, 1, 1, 1, 1},
    };
    // The fast rates 48-59 step by b or 2b, where b doubles every four rates.
    constexpr uint8_t fastPattern[4][8] = {
        {1, 1, 1, 1, 1, 1, 1, 1},
        {1, 1, 1, 2, 1, 1, 1, 2},
        {1, 2, 1, 2, 1, 2, 1, 2},
        {1, 2, 2, 2, 1, 2, 2, 2},
    };
    std::array<std::array<uint8_t, 8>, 64> t{};
    for (int rate = 0; rate < 64; ++rate)
        for (int i = 0; i < 8; ++i)
        {
            int v = 0;
            if (rate < 2)
                v = 0;
            else if (rate < 6)
                v = pattern[0][i];
            else if (rate < 8)
                v = pattern[2][i];
            else if (rate < 48)
                v = pattern[rate % 4][i];
            else if (rate < 60)
                v = fastPattern[rate % 4][i] << ((rate - 48) / 4);
            else
                v = 8;
            t[std::size_t(rate)][std::size_t(i)] = uint8_t(v);
        }
    return t;
}();

/** What one envelope tick needs of a rate 0-63, in one place: tickMask = 2^EG_SHIFT - 1, the tick counter
    bits that must be 0 for the envelope to move, then EG_SHIFT and the EG_INC row. */
struct EnvelopeRate
{
    uint16_t tickMask;
    uint8_t shift;
    std::array<uint8_t, 8> inc;
};

inline constexpr std::array<EnvelopeRate, 64> ENVELOPE_RATES = []
{
    std::array<EnvelopeRate, 64> t{};
    for (std::size_t rate = 0; rate < t.size(); ++rate)
        t[rate] = {uint16_t((1u << EG_SHIFT[rate]) - 1u), EG_SHIFT[rate], EG_INC[rate]};
    return t;
}();

/** SUSTAIN_LEVELS[SL], SL 0-15: the level at which the first decay ends, 32 * SL, and 992 for SL 15. */
inline constexpr std::array<uint16_t, 16> SUSTAIN_LEVELS = []
{
    std::array<uint16_t, 16> t{};
    for (std::size_t sl = 0; sl < t.size(); ++sl)
        t[sl] = uint16_t(32 * (sl == 15 ? 31 : sl));
    return t;
}();

// ---- Operator output ------------------------------------------------------------------------------

/** LOGSIN[i], i = 0-255 over the first quarter of the sine: the attenuation of sin((i + 0.5) * pi / 512)
    in units of 2^(-1/256), rounded: floor(-log2(sin((i + 0.5) * pi / 512)) * 256 + 0.5). */
// clang-format off
inline constexpr std::array<uint16_t, 256> LOGSIN = {
    2137, 1731, 1543, 1419, 1326, 1252, 1190, 1137, 1091, 1050, 1013,  979,  949,  920,  894,  869,
     846,  825,  804,  785,  767,  749,  732,  717,  701,  687,  672,  659,  646,  633,  621,  609,
     598,  587,  576,  566,  556,  546,  536,  527,  518,  509,  501,  492,  484,  476,  468,  461,
     453,  446,  439,  432,  425,  418,  411,  405,  399,  392,  386,  380,  375,  369,  363,  358,
     352,  347,  341,  336,  331,  326,  321,  316,  311,  307,  302,  297,  293,  289,  284,  280,
     276,  271,  267,  263,  259,  255,  251,  248,  244,  240,  236,  233,  229,  226,  222,  219,
     215,  212,  209,  205,  202,  199,  196,  193,  190,  187,  184,  181,  178,  175,  172,  169,
     167,  164,  161,  159,  156,  153,  151,  148,  146,  143,  141,  138,  136,  134,  131,  129,
     127,  125,  122,  120,  118,  116,  114,  112,  110,  108,  106,  104,  102,  100,   98,   96,
      94,   92,   91,   89,   87,   85,   83,   82,   80,   78,   77,   75,   74,   72,   70,   69,
      67,   66,   64,   63,   62,   60,   59,   57,   56,   55,   53,   52,   51,   49,   48,   47,
      46,   45,   43,   42,   41,   40,   39,   38,   37,   36,   35,   34,   33,   32,   31,   30,
      29,   28,   27,   26,   25,   24,   23,   23,   22,   21,   20,   20,   19,   18,   17,   17,
      16,   15,   15,   14,   13,   13,   12,   12,   11,   10,   10,    9,    9,    8,    8,    7,
       7,    7,    6,    6,    5,    5,    5,    4,    4,    4,    3,    3,    3,    2,    2,    2,
       2,    1,    1,    1,    1,    1,    1,    1,    0,    0,    0,    0,    0,    0,    0,    0,
};

/** EXP[i], i = 0-255: the fractional part of the exponent, 2048 * 2^(-(i + 1) / 256) rounded to the
    nearest integer, 11 bits (2042 down to 1024). Output = (EXP[x mod 256] * 4) >> (x / 256). */
inline constexpr std::array<uint16_t, 256> EXP = {
    2042, 2037, 2031, 2026, 2020, 2015, 2010, 2004, 1999, 1993, 1988, 1983, 1977, 1972, 1966, 1961,
    1956, 1951, 1945, 1940, 1935, 1930, 1924, 1919, 1914, 1909, 1904, 1898, 1893, 1888, 1883, 1878,
    1873, 1868, 1863, 1858, 1853, 1848, 1843, 1838, 1833, 1828, 1823, 1818, 1813, 1808, 1803, 1798,
    1794, 1789, 1784, 1779, 1774, 1769, 1765, 1760, 1755, 1750, 1746, 1741, 1736, 1732, 1727, 1722,
    1717, 1713, 1708, 1704, 1699, 1694, 1690, 1685, 1681, 1676, 1672, 1667, 1663, 1658, 1654, 1649,
    1645, 1640, 1636, 1631, 1627, 1623, 1618, 1614, 1609, 1605, 1601, 1596, 1592, 1588, 1584, 1579,
    1575, 1571, 1566, 1562, 1558, 1554, 1550, 1545, 1541, 1537, 1533, 1529, 1525, 1520, 1516, 1512,
    1508, 1504, 1500, 1496, 1492, 1488, 1484, 1480, 1476, 1472, 1468, 1464, 1460, 1456, 1452, 1448,
    1444, 1440, 1436, 1433, 1429, 1425, 1421, 1417, 1413, 1409, 1406, 1402, 1398, 1394, 1391, 1387,
    1383, 1379, 1376, 1372, 1368, 1364, 1361, 1357, 1353, 1350, 1346, 1342, 1339, 1335, 1332, 1328,
    1324, 1321, 1317, 1314, 1310, 1307, 1303, 1300, 1296, 1292, 1289, 1286, 1282, 1279, 1275, 1272,
    1268, 1265, 1261, 1258, 1255, 1251, 1248, 1244, 1241, 1238, 1234, 1231, 1228, 1224, 1221, 1218,
    1214, 1211, 1208, 1205, 1201, 1198, 1195, 1192, 1188, 1185, 1182, 1179, 1176, 1172, 1169, 1166,
    1163, 1160, 1157, 1154, 1150, 1147, 1144, 1141, 1138, 1135, 1132, 1129, 1126, 1123, 1120, 1117,
    1114, 1111, 1108, 1105, 1102, 1099, 1096, 1093, 1090, 1087, 1084, 1081, 1078, 1075, 1072, 1069,
    1066, 1064, 1061, 1058, 1055, 1052, 1049, 1046, 1044, 1041, 1038, 1035, 1032, 1030, 1027, 1024,
};
// clang-format on

/** LOGSIN_HALF[p], p = 0-511 over the first half of the sine: LOGSIN with the quarter-wave folding done
    (p mod 256, mirrored when bit 8 is set), so the output path reads it with the phase directly. */
inline constexpr std::array<uint16_t, 512> LOGSIN_HALF = []
{
    std::array<uint16_t, 512> t{};
    for (std::size_t p = 0; p < 512; ++p)
        t[p] = LOGSIN[(p & 256) != 0 ? 255 - (p & 255) : p & 255];
    return t;
}();

/** Largest attenuation in level units the output path can add up before its 10-bit limit: envelope 1023,
    TL 8 * 127, AM 126. */
inline constexpr int MAX_LEVEL_SUM = 1023 + 8 * 127 + 126;

/** Largest attenuation x the output path can form: LOGSIN[0] + 4 * MAX_LEVEL_SUM. The table goes that far
    so that the path needs no limit of its own: every x from 4 * 1023 up gives 0 (checked in FMOperator.h),
    so a sum past the chip's 10-bit limit of 1023 reads the 0 the limited sum would. */
inline constexpr int MAX_OUTPUT_ATTENUATION = 2137 + 4 * MAX_LEVEL_SUM;

/** EXP_OUTPUT[x], x = 0 to MAX_OUTPUT_ATTENUATION in sine units: the operator's output magnitude,
    (EXP[x mod 256] * 4) >> (x / 256), 0-8168 (0 from x / 256 = 13 on, where the shift empties it). */
inline constexpr std::array<uint16_t, MAX_OUTPUT_ATTENUATION + 1> EXP_OUTPUT = []
{
    std::array<uint16_t, MAX_OUTPUT_ATTENUATION + 1> t{};
    for (std::size_t x = 0; x < t.size(); ++x)
        t[x] = (x >> 8) < 16 ? uint16_t((EXP[x & 255] * 4) >> (x >> 8)) : uint16_t(0);
    return t;
}();

/** Where the negative half of EXP_SIGNED starts: just past the largest attenuation. */
inline constexpr int EXP_NEGATIVE = MAX_OUTPUT_ATTENUATION + 1;

/** EXP_SIGNED[x], x = 0 to 2 * EXP_NEGATIVE - 1: EXP_OUTPUT[x] and, from EXP_NEGATIVE on, its negation,
    so a single lookup gives the signed output. */
inline constexpr std::array<int16_t, 2 * EXP_NEGATIVE> EXP_SIGNED = []
{
    std::array<int16_t, 2 * EXP_NEGATIVE> t{};
    for (std::size_t x = 0; x < EXP_OUTPUT.size(); ++x)
    {
        t[x] = int16_t(EXP_OUTPUT[x]);
        t[x + std::size_t(EXP_NEGATIVE)] = int16_t(-EXP_OUTPUT[x]);
    }
    return t;
}();

/** LOGSIN_SIGNED[p], p = 0-1023 over the whole sine: LOGSIN_HALF[p mod 512], plus EXP_NEGATIVE over the
    negative half wave (p 512-1023), so that adding the attenuation gives the EXP_SIGNED index. */
inline constexpr std::array<uint16_t, 1024> LOGSIN_SIGNED = []
{
    std::array<uint16_t, 1024> t{};
    for (std::size_t p = 0; p < 1024; ++p)
        t[p] = uint16_t(LOGSIN_HALF[p & 511] + (p >= 512 ? EXP_NEGATIVE : 0));
    return t;
}();

// ---- LFO ------------------------------------------------------------------------------------------

/** LFO_PERIOD[lfoFrequency]: chip samples per LFO step (128 steps make one LFO cycle). */
inline constexpr std::array<int, 8> LFO_PERIOD = {108, 77, 71, 67, 62, 44, 8, 5};

/** AMS_SHIFT[ams]: right shift of the AM depth (0-126 attenuation units) for amplitude sensitivity 0-3;
    ams 0 leaves at most 0, ams 3 the full 126. */
inline constexpr std::array<int, 4> AMS_SHIFT = {8, 3, 1, 0};

/** PM_TABLE[fms][q], fms 0-7, q = 0-7 the position inside a quarter of the LFO wave: the frequency
    deviation per fnum bit, in 1/512 of that bit's weight (see FMOperator's phase step). */
// clang-format off
inline constexpr std::array<std::array<uint8_t, 8>, 8> PM_TABLE = {{
    {0, 0, 0,  0,  0,  0,  0,  0},
    {0, 0, 0,  0,  1,  1,  1,  1},
    {0, 0, 0,  1,  1,  1,  2,  2},
    {0, 0, 1,  1,  2,  2,  3,  3},
    {0, 0, 1,  2,  2,  2,  3,  4},
    {0, 0, 2,  3,  4,  4,  5,  6},
    {0, 0, 4,  6,  8,  8, 10, 12},
    {0, 0, 8, 12, 16, 16, 20, 24},
}};
// clang-format on

// ---- Phase generator ------------------------------------------------------------------------------

/** DETUNE_TABLE[keyCode][detune mod 4], key code 0-31: the phase increment added (DT 1-3) or
    subtracted (DT 5-7), in phase units per sample. */
// clang-format off
inline constexpr std::array<std::array<uint8_t, 4>, 32> DETUNE_TABLE = {{
    {0, 0,  1,  2}, {0, 0,  1,  2}, {0, 0,  1,  2}, {0, 0,  1,  2},
    {0, 1,  2,  2}, {0, 1,  2,  3}, {0, 1,  2,  3}, {0, 1,  2,  3},
    {0, 1,  2,  4}, {0, 1,  3,  4}, {0, 1,  3,  4}, {0, 1,  3,  5},
    {0, 2,  4,  5}, {0, 2,  4,  6}, {0, 2,  4,  6}, {0, 2,  5,  7},
    {0, 2,  5,  8}, {0, 3,  6,  8}, {0, 3,  6,  9}, {0, 3,  7, 10},
    {0, 4,  8, 11}, {0, 4,  8, 12}, {0, 4,  9, 13}, {0, 5, 10, 14},
    {0, 5, 11, 16}, {0, 6, 12, 17}, {0, 6, 13, 19}, {0, 7, 14, 20},
    {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22}, {0, 8, 16, 22},
}};
// clang-format on

/** DETUNE_SIGNED[keyCode][detune], detune 0-7: DETUNE_TABLE with the sign of the DT code applied
    (codes 4-7 subtract), so the phase step adds it without a branch. */
inline constexpr std::array<std::array<int8_t, 8>, 32> DETUNE_SIGNED = []
{
    std::array<std::array<int8_t, 8>, 32> t{};
    for (std::size_t kc = 0; kc < 32; ++kc)
        for (std::size_t dt = 0; dt < 8; ++dt)
            t[kc][dt] = int8_t(dt < 4 ? DETUNE_TABLE[kc][dt] : -DETUNE_TABLE[kc][dt - 4]);
    return t;
}();

/** KEY_CODE_LOW[fnum >> 7], fnum bits 7-10 (0-15): the low two bits of the key code, 2 * F11 + N3, where
    N3 is set when F11 is set and any of bits 7-9 is, or when F11 is clear and bits 7-9 are all set.
    Key code = 4 * block + KEY_CODE_LOW[fnum >> 7]. */
inline constexpr std::array<uint8_t, 16> KEY_CODE_LOW = []
{
    std::array<uint8_t, 16> t{};
    for (int i = 0; i < 16; ++i)
    {
        const int f11 = i >> 3;
        const int bits987 = i & 7;
        const int n3 = f11 != 0 ? (bits987 != 0 ? 1 : 0) : (bits987 == 7 ? 1 : 0);
        t[std::size_t(i)] = uint8_t(2 * f11 + n3);
    }
    return t;
}();
} // namespace ym2612
