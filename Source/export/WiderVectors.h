#pragma once

// Marks a loop to be compiled twice, for processors with AVX2 and for the rest, the choice made
// when the program starts. AVX2 brings no FMA (a fused multiply-add would round differently), so
// every machine computes the same floats and doubles; the wider form only takes fewer instructions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELVANE_WIDER_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define KELVANE_WIDER_VECTORS
#endif
