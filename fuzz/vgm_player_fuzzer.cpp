// Compiles arbitrary logs and plays them through both chip models, seeking half way.

#include "chips/SN76489Chip.h"
#include "chips/YM2612Chip.h"
#include "chips/YM2612Registers.h"
#include "engine/VgmPlayer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VgmPlayer player(std::make_unique<VgmFile>(juce::File("/fuzz/input.vgm"), data, size));
    // A slow chip rate lets a few thousand steps cover minutes of log time, streams and loops included.
    player.internalRate = 25.0;

    static YM2612Chip ym;
    static SN76489Chip sn(53266.0, 3564000);
    ym.reset();

    float left = 0, right = 0, ymScope[6], snScope[4];
    for (int i = 0; i < 1200; ++i)
    {
        if (i == 900)
            player.seek(player.totalLength * 0.5);
        player.step(ym, sn);
        ym.renderStereo(left, right, ymScope);
        sn.renderStereo(left, right, snScope);
    }
    return 0;
}
