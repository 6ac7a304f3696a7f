#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"
#include "engine/PsgRunSplitter.h"
#include "engine/YmRunSplitter.h"

// The real-time render: device blocks on the audio thread, sliced to the work buffers.

#include <algorithm>
#include <cmath>

int PlaybackEngine::maxSliceFrames() const noexcept
{
    // Largest frame count whose internal sample count (rounded up) still fits the work buffers.
    const double factor = mainResamplers[0]->getFactor();
    return std::clamp(int(std::floor((maxBlock - 2) * factor)), 1, maxBlock);
}

uint32_t PlaybackEngine::internalSamplesFor(int numFrames, double& exact) const noexcept
{
    // Round down while ahead by a sample or more, up otherwise: the surplus stays in [0, 2) and
    // on average a block makes exactly numFrames × internal rate ÷ device rate samples.
    exact = numFrames / mainResamplers[0]->getFactor();
    return uint32_t(sampleSurplus >= 1.0 ? std::floor(exact) : std::ceil(exact));
}

void PlaybackEngine::stepPlayer() noexcept
{
    if (player == nullptr)
        return;
    player->speed = speed.load(std::memory_order_relaxed);
    player->step(ym, sn);
}

void PlaybackEngine::step()
{
    const std::lock_guard<std::mutex> lock(renderLock);
    if (purpose == Purpose::listening)
        adoptSettings();
    stepPlayer();
    publishPlayState();
}

uint32_t PlaybackEngine::render(int numSamples, float* outLeft, float* outRight, float* ymChannelValues,
                                float* snChannelValues, ScopeSink* scopeSink)
{
    if (numSamples <= 0)
        return 0;
    auto silence = [&]
    {
        std::fill(outLeft, outLeft + numSamples, 0.0f);
        std::fill(outRight, outRight + numSamples, 0.0f);
        if (ymChannelValues != nullptr)
            std::fill(ymChannelValues, ymChannelValues + 6, 0.0f);
        if (snChannelValues != nullptr)
            std::fill(snChannelValues, snChannelValues + 4, 0.0f);
        return 0u;
    };
    // Never wait on the audio thread: if a change is being swapped in right now, this block is
    // silence (counted) and the next one plays on.
    lastBlockStartMs.store(nowMs(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(renderLock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        skippedBlocks.fetch_add(1, std::memory_order_relaxed);
        return silence();
    }
    adoptPendingChange(); // a new tune or seek result, at the block boundary
    if (purpose == Purpose::listening)
        adoptSettings(); // rates, log rate and cutoff asked for since the last block

    // Paused: the fade runs out on the first frames, then nothing moves (log, chips, filters and
    // converters keep their state), so play continues the very sample sequence the pause cut.
    const bool pausing = paused.load(std::memory_order_relaxed);
    const int fadeFrames = std::max(1, int(std::lround(pauseFadeSeconds * adoptedDeviceRate)));
    int fadeFramesHeard = int(std::lround(pauseGain * fadeFrames)); // of the ramp: 0 silent, fadeFrames full
    const int sounding = pausing ? std::min(numSamples, fadeFramesHeard) : numSamples;
    if (player == nullptr || sounding == 0)
    {
        publishPlayState();
        return silence();
    }

    uint32_t made = 0;
    const int slice = maxSliceFrames();
    for (int done = 0; done < sounding; done += slice)
    {
        const int frames = std::min(slice, sounding - done);
        made +=
            renderMixSlice(frames, outLeft + done, outRight + done, ymChannelValues, snChannelValues, scopeSink, false);
    }
    if (pausing || fadeFramesHeard < fadeFrames)
    {
        // A straight ramp of pauseFadeSeconds from full to nothing, or back when play resumes.
        const int direction = pausing ? -1 : 1;
        for (int k = 0; k < sounding; ++k)
        {
            fadeFramesHeard = std::clamp(fadeFramesHeard + direction, 0, fadeFrames);
            const float gain = float(fadeFramesHeard) / float(fadeFrames);
            outLeft[k] *= gain;
            outRight[k] *= gain;
        }
        pauseGain = float(fadeFramesHeard) / float(fadeFrames);
        std::fill(outLeft + sounding, outLeft + numSamples, 0.0f);
        std::fill(outRight + sounding, outRight + numSamples, 0.0f);
    }
    applyDeviceGain(outLeft, outRight, numSamples);
    publishPlayState();
    return made;
}

uint32_t PlaybackEngine::renderMixSlice(int numFrames, float* outLeft, float* outRight, float* ym6, float* sn4,
                                        ScopeSink* sink, bool withFade) noexcept
{
    const uint32_t count = renderMixChips(numFrames, mixLeft.data(), mixRight.data(), ym6, sn4, sink, withFade);
    outputMix(mixLeft.data(), mixRight.data(), count, numFrames, outLeft, outRight);
    return count;
}

uint32_t PlaybackEngine::renderMixChips(int numFrames, float* chipLeft, float* chipRight, float* ym6, float* sn4,
                                        ScopeSink* sink, bool withFade) noexcept
{
    double exact = 0;
    const uint32_t count = internalSamplesFor(numFrames, exact);
    const float ymGain = ymLevel.load(std::memory_order_relaxed);
    const float snGain = snLevel.load(std::memory_order_relaxed);
    // The scopes take the slice's values in one go: one hand-over per ring, not one per sample.
    float* ymScopeValues = sink != nullptr || ym6 != nullptr ? ymScopes.data() : nullptr;
    float* snScopes = sn4 != nullptr || sink != nullptr ? psgScopes.data() : nullptr;
    // The player's tracks end by themselves (a pack): each sample gets the track's fade gain, and
    // the sample after a track's last is the queued next track's first.
    const bool endsTracks = !withFade && trackEndingOn.load(std::memory_order_relaxed);
    const bool scaled = withFade || endsTracks;
    const uint32_t loopPasses = getLoopPasses(); // for the fade

    // Both chips render the runs between the log's writes to them into buffers of their own; then
    // the two are mixed.
    PsgRunSplitter psg(sn,
                       [&](uint32_t begin, uint32_t end)
                       {
                           sn.renderStereo(psgLeft.data() + begin, psgRight.data() + begin,
                                           snScopes != nullptr ? snScopes + 4 * begin : nullptr, int(end - begin));
                       });
    YmAtRest ymRest{ymStaysAtRest()};
    YmRunSplitter fm(ym, ymDacValues.data(),
                     [&](uint32_t begin, uint32_t end, const int* dacValues)
                     {
                         ymRest.renderStereo(ym, chipLeft + begin, chipRight + begin,
                                             ymScopeValues != nullptr ? ymScopeValues + 6 * begin : nullptr,
                                             dacValues, int(end - begin));
                     });
    for (uint32_t i = 0; i < count; ++i)
    {
        psg.setSample(i);
        fm.setSample(i);
        if (endsTracks && trackEnding.ended && hasQueuedTrack())
        {
            // The ended track's runs up to here, before the chips are reset.
            psg.flush();
            fm.flush();
            handOverToQueuedTrack();
            fm.resync();
            ymRest = YmAtRest{ymStaysAtRest()};
        }
        stepPlayer(fm, psg);
        fm.sampleStepped();
        if (withFade)
        {
            sampleFades[i] = fadeGain;
            updateFade(loopPasses);
        }
        else if (endsTracks)
        {
            sampleFades[i] = trackEnding.gain;
            advanceTrackEnding();
        }
    }
    psg.finish(count);
    fm.finish(count);
    if (ymScopeValues != nullptr && count > 0)
    {
        if (sink != nullptr)
            sink->pushYmSamples(ymScopeValues, int(count));
        if (ym6 != nullptr)
            std::copy_n(ymScopeValues + 6 * (count - 1), 6, ym6);
    }

    for (uint32_t i = 0; i < count; ++i)
    {
        float left = ymGain * chipLeft[i] + snGain * psgLeft[i];
        float right = ymGain * chipRight[i] + snGain * psgRight[i];
        if (scaled)
        {
            left = float(left * sampleFades[i]);
            right = float(right * sampleFades[i]);
        }
        chipLeft[i] = left;
        chipRight[i] = right;
    }
    if (sink != nullptr && count > 0)
        sink->pushSnSamples(snScopes, int(count));
    if (sn4 != nullptr && count > 0)
        std::copy_n(snScopes + 4 * (count - 1), 4, sn4);
    sampleSurplus += count - exact;
    return count;
}

void PlaybackEngine::outputMix(float* chipLeft, float* chipRight, uint32_t count, int numFrames, float* outLeft,
                               float* outRight) noexcept
{
    mainFilter->process(chipLeft, chipRight, int(count));
    mainDcBlocker.process(chipLeft, chipRight, int(count));
    mainResamplers[0]->push(chipLeft, int(count));
    mainResamplers[1]->push(chipRight, int(count));
    mainResamplers[0]->pull(pulledLeft.data(), numFrames);
    mainResamplers[1]->pull(pulledRight.data(), numFrames);

    const float gain = mainLevel.load(std::memory_order_relaxed) * tuneGain.load(std::memory_order_relaxed);
    for (int k = 0; k < numFrames; ++k)
    {
        outLeft[k] = pulledLeft[size_t(k)] * gain;
        outRight[k] = pulledRight[size_t(k)] * gain;
    }
}

void PlaybackEngine::applyDeviceGain(float* left, float* right, int numFrames) noexcept
{
    const float target = deviceGain.load(std::memory_order_relaxed);
    if (appliedDeviceGain == 1.0f && target == 1.0f)
        return; // the full volume leaves the samples as the output stage made them
    const float maxStep = float(1.0 / (deviceGainGlideSeconds * adoptedDeviceRate));
    for (int k = 0; k < numFrames; ++k)
    {
        appliedDeviceGain += std::clamp(target - appliedDeviceGain, -maxStep, maxStep);
        left[k] *= appliedDeviceGain;
        right[k] *= appliedDeviceGain;
    }
}
