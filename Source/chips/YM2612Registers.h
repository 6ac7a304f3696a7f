#pragma once

// The YM2612 register decoder: a write is decoded at once into channel and operator fields.

#include <cstdint>

class YM2612Chip;

/** Decodes one register write (VGM commands 0x52/0x53: port 0 or 1) into the chip's fields. Undecoded
    addresses, channels beyond the sixth and other ports are ignored; nothing is read back. */
void writeYM2612Register(YM2612Chip& chip, uint8_t port, uint8_t address, uint8_t data) noexcept;
