#include "engine/PlaybackEngine.h"

#include "chips/YM2612Registers.h"
#include "engine/PsgRunSplitter.h"
#include "engine/YmRunSplitter.h"

// The offline export: the chip half and the output half of each batch, and the fade.

#include <algorithm>
#include <cmath>
#include <cstring>

uint64_t PlaybackEngine::countExportBatches() const
{
    const std::lock_guard<std::mutex> lock(renderLock);
    if (player == nullptr)
        return 0;
    // Log seconds pass at speed × log rate ÷ 44100 per real second; the fade is in real seconds.
    // A looping tune fades once its loop has been passed getLoopPasses() times after the intro.
    const double logPerReal = player->rateRatio * speed.load(std::memory_order_relaxed);
    const double realSeconds =
        player->looping ? (player->loopTime + getLoopPasses() * (player->totalLength - player->loopTime)) / logPerReal +
                              exportFadeSeconds
                        : player->totalLength / logPerReal;
    const double batches = std::ceil(realSeconds * deviceRate.load() / 64.0);
    // Lengths are bounded at load (VgmFile::maxPlaySeconds); this only guards odd settings.
    return batches > 0.0 && batches < 1.0e15 ? uint64_t(batches) : 0;
}

void PlaybackEngine::restartForExport()
{
    const std::lock_guard<std::mutex> control(controlLock);
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    if (player != nullptr)
        player->rewind();
    resetChips();
    mainFilter->reset();
    for (auto& f : channelFilters)
        f->reset();
    mainDcBlocker.reset();
    for (auto& d : channelDcBlockers)
        d.reset();
    for (auto& r : mainResamplers)
        r->reset();
    for (int c = 0; c < numChannels; ++c)
    {
        channelResamplersLeft[size_t(c)]->reset();
        channelResamplersRight[size_t(c)]->reset();
    }
    bool enablesDac = true;
    stemPlan = stemPlansEnabled && player != nullptr ? planStemSides(*player, &enablesDac) : StemPlan{};
    sideSources = routeStemSides(stemPlan, ym.isClearedSideZero(), enablesDac);
    stemSideMismatches.store(0, std::memory_order_relaxed);
    sampleSurplus = 0.0;
    fadeGain = 1.0;
    fading = false;
    exportFinished = false;
    publishPlayState();
}

void PlaybackEngine::stepFade() noexcept
{
    if (fading)
    {
        fadeGain -= 1.0 / (adoptedInternalRate * exportFadeSeconds);
        if (fadeGain <= 0.0)
        {
            fadeGain = 0.0;
            fading = false;
            exportFinished = true;
        }
    }
    if (player->finished)
    {
        fadeGain = 0.0;
        fading = false;
        exportFinished = true;
    }
}

void PlaybackEngine::prepareOfflineBatch(OfflineBatch& batch, int numFrames, bool channels, bool psgInOutputHalf) const
{
    // Every slice rounds its sample count up by at most one above the exact share.
    const std::lock_guard<std::mutex> lock(renderLock);
    const int slice = maxSliceFrames();
    const int slices = (numFrames + slice - 1) / slice;
    batch.numFrames = numFrames;
    batch.planes = channels ? numChannels : 1;
    batch.capacity = size_t(std::ceil(numFrames / mainResamplers[0]->getFactor())) + size_t(2 * slices) + 2;
    batch.slices.assign(size_t(slices), {});
    for (int s = 0; s < slices; ++s)
        batch.slices[size_t(s)].frames = std::min(slice, numFrames - s * slice);
    batch.left.assign(size_t(batch.planes) * batch.capacity, 0.0f);
    batch.right.assign(size_t(batch.planes) * batch.capacity, 0.0f);
    batch.planesFinished = 0;
    batch.framesLeft.assign(channels ? size_t(numChannels * numFrames) : 0, 0.0f);
    batch.framesRight.assign(batch.framesLeft.size(), 0.0f);
    batch.psgInOutputHalf = psgInOutputHalf && !channels;
    batch.fades.assign(batch.psgInOutputHalf ? batch.capacity : 0, 0.0);
}

uint32_t PlaybackEngine::renderOfflineChips(OfflineBatch& batch, int planesToFinish)
{
    const std::lock_guard<std::mutex> lock(renderLock);
    const double factor = mainResamplers[0]->getFactor();
    size_t offset = 0;
    uint32_t made = 0;
    for (auto& slice : batch.slices)
    {
        // The plan was made for these rates; a slice that would no longer fit the batch or the work
        // buffers (maxBlock samples: the fades, the DAC bytes) stays silent.
        slice.count = 0;
        const size_t needed = size_t(std::ceil(slice.frames / factor));
        if (offset + needed > batch.capacity || needed > size_t(maxBlock))
            continue;
        float* planeLeft = batch.left.data() + offset;
        float* planeRight = batch.right.data() + offset;
        if (batch.planes != 1)
            slice.count = renderChannelChips(slice.frames, planeLeft, planeRight, batch.capacity);
        else if (batch.psgInOutputHalf)
            slice.count = renderYmChips(slice, planeLeft, planeRight, batch.fades.data() + offset);
        else
            slice.count = renderMixChips(slice.frames, planeLeft, planeRight, nullptr, nullptr, nullptr, true);
        offset += slice.count;
        made += slice.count;
    }
    // Under renderLock, which every change of filters or converters takes as well.
    batch.planesFinished = batch.planes == 1 ? 0 : std::clamp(planesToFinish, 0, numChannels);
    outputBatchChannels(batch, 0, batch.planesFinished, batch.framesLeft.data(), batch.framesRight.data());
    publishPlayState();
    return made;
}

void PlaybackEngine::outputBatchChannels(OfflineBatch& batch, int firstPlane, int endPlane, float* left,
                                         float* right) noexcept
{
    size_t offset = 0;
    int frameOffset = 0;
    for (const auto& slice : batch.slices)
    {
        outputChannels(batch.left.data() + offset, batch.right.data() + offset, batch.capacity, slice.count,
                       slice.frames, frameOffset, batch.numFrames, left, right, firstPlane, endPlane);
        offset += slice.count;
        frameOffset += slice.frames;
    }
}

void PlaybackEngine::renderOfflineOutput(OfflineBatch& batch, float* left, float* right)
{
    const std::lock_guard<std::mutex> lock(outputLock);
    if (batch.planes == 1)
    {
        size_t offset = 0;
        int frameOffset = 0;
        for (const auto& slice : batch.slices)
        {
            if (batch.psgInOutputHalf)
                mixPsg(slice, batch.left.data() + offset, batch.right.data() + offset, batch.fades.data() + offset);
            outputMix(batch.left.data() + offset, batch.right.data() + offset, slice.count, slice.frames,
                      left + frameOffset, right + frameOffset);
            offset += slice.count;
            frameOffset += slice.frames;
        }
        return;
    }
    const size_t finished = size_t(batch.planesFinished * batch.numFrames);
    std::copy_n(batch.framesLeft.data(), finished, left);
    std::copy_n(batch.framesRight.data(), finished, right);
    outputBatchChannels(batch, batch.planesFinished, numChannels, left, right);
}

template <typename RenderSlice> uint32_t PlaybackEngine::renderOfflineInSlices(int numFrames, RenderSlice&& renderSlice)
{
    if (numFrames <= 0)
        return 0;
    const std::lock_guard<std::mutex> lock(renderLock);
    const std::lock_guard<std::mutex> output(outputLock);
    uint32_t made = 0;
    const int slice = maxSliceFrames();
    for (int done = 0; done < numFrames; done += slice)
        made += renderSlice(done, std::min(slice, numFrames - done));
    publishPlayState();
    return made;
}

uint32_t PlaybackEngine::renderStereoOffline(int numFrames, float* left, float* right)
{
    return renderOfflineInSlices(
        numFrames, [&](int done, int frames)
        { return renderMixSlice(frames, left + done, right + done, nullptr, nullptr, nullptr, true); });
}

uint32_t PlaybackEngine::renderChannelsOffline(int numFrames, float* left, float* right)
{
    return renderOfflineInSlices(numFrames,
                                 [&](int done, int frames)
                                 {
                                     const uint32_t count =
                                         renderChannelChips(frames, planesLeft.data(), planesRight.data(), maxBlock);
                                     outputChannels(planesLeft.data(), planesRight.data(), maxBlock, count, frames,
                                                    done, numFrames, left, right);
                                     return count;
                                 });
}

namespace
{
/** Stands in for the SN76489 while the chip half steps the player: the output half plays these. */
struct RecordedPsgWrites
{
    std::vector<PlaybackEngine::OfflineBatch::PsgWrite>& writes;
    uint32_t sample = 0;

    // The vectors keep their capacity from batch to batch: after the first few, no allocation.
    void writeData(uint8_t data) { writes.push_back({sample, data, false}); }
    void writeStereo(uint8_t data) { writes.push_back({sample, data, true}); }
};
} // namespace

uint32_t PlaybackEngine::renderYmChips(OfflineBatch::Slice& slice, float* ymLeft, float* ymRight,
                                       double* fades)
{
    // The levels are taken once per slice, for the output half's mix.
    double exact = 0;
    const uint32_t count = internalSamplesFor(slice.frames, exact);
    slice.ymLevel = ymLevel.load(std::memory_order_relaxed);
    slice.snLevel = snLevel.load(std::memory_order_relaxed);
    slice.psgWrites.clear();
    RecordedPsgWrites psgWrites{slice.psgWrites};
    YmAtRest ymRest{ymStaysAtRest()};
    YmRunSplitter fm(ym, ymDacValues.data(),
                     [&](uint32_t begin, uint32_t end, const int* dacValues)
                     {
                         ymRest.renderStereo(ym, ymLeft + begin, ymRight + begin, nullptr, dacValues,
                                             int(end - begin));
                     });
    const uint32_t loopPasses = getLoopPasses();
    for (uint32_t i = 0; i < count; ++i)
    {
        psgWrites.sample = i;
        fm.setSample(i);
        stepPlayer(fm, psgWrites);
        fm.sampleStepped();
        fades[i] = fadeGain;
        updateFade(loopPasses);
    }
    fm.finish(count);
    sampleSurplus += count - exact;
    return count;
}

void PlaybackEngine::mixPsg(const OfflineBatch::Slice& slice, float* chipLeft, float* chipRight,
                            const double* fades) noexcept
{
    PsgRunSplitter psg(
        sn, [&](uint32_t begin, uint32_t end)
        { sn.renderStereo(outputPsgLeft.data() + begin, outputPsgRight.data() + begin, nullptr, int(end - begin)); });
    for (const auto& write : slice.psgWrites)
    {
        psg.setSample(write.sample);
        if (write.stereo)
            psg.writeStereo(write.data);
        else
            psg.writeData(write.data);
    }
    psg.finish(slice.count);
    for (uint32_t i = 0; i < slice.count; ++i)
    {
        // The arithmetic of renderMixChips, with the fade gain the chip half saw at this sample.
        const float left = slice.ymLevel * chipLeft[i] + slice.snLevel * outputPsgLeft[i];
        const float right = slice.ymLevel * chipRight[i] + slice.snLevel * outputPsgRight[i];
        chipLeft[i] = float(left * fades[i]);
        chipRight[i] = float(right * fades[i]);
    }
}

uint32_t PlaybackEngine::renderChannelChips(int numFrames, float* chipLeft, float* chipRight,
                                            size_t planeCapacity) noexcept
{
    double exact = 0;
    const uint32_t count = internalSamplesFor(numFrames, exact);
    const float ymGain = ymLevel.load(std::memory_order_relaxed);
    const float snGain = snLevel.load(std::memory_order_relaxed);
    constexpr size_t firstPsgPlane = 6;
    float* psgPlanesLeft = chipLeft + firstPsgPlane * planeCapacity;
    float* psgPlanesRight = chipRight + firstPsgPlane * planeCapacity;

    // Both chips render the runs between the log's writes to them straight into their planes, which
    // take their level and fade plane by plane once the slice is done (the arithmetic of a mix: the
    // level in float, the fade in double, rounded to float).
    PsgRunSplitter psg(
        sn, [&](uint32_t begin, uint32_t end)
        { sn.renderChannels(psgPlanesLeft + begin, psgPlanesRight + begin, planeCapacity, int(end - begin)); });
    YmAtRest ymRest{ymStaysAtRest()};
    YmRunSplitter fm(ym, ymDacValues.data(),
                     [&](uint32_t begin, uint32_t end, const int* dacValues)
                     {
                         ymRest.renderChannels(ym, chipLeft + begin, chipRight + begin, planeCapacity, dacValues,
                                               int(end - begin));
                     });
    const uint32_t loopPasses = getLoopPasses();
    for (uint32_t i = 0; i < count; ++i)
    {
        psg.setSample(i);
        fm.setSample(i);
        stepPlayer(fm, psg);
        fm.sampleStepped();
        sampleFades[i] = fadeGain;
        updateFade(loopPasses);
    }
    psg.finish(count);
    fm.finish(count);

    for (size_t p = 0; p < size_t(numChannels); ++p)
    {
        const float level = p < firstPsgPlane ? ymGain : snGain;
        for (float* plane : {chipLeft + p * planeCapacity, chipRight + p * planeCapacity})
            for (uint32_t i = 0; i < count; ++i)
                plane[i] = float(level * plane[i] * sampleFades[i]);
    }
    checkSideSources(chipLeft, chipRight, planeCapacity, count);
    sampleSurplus += count - exact;
    return count;
}

namespace
{
bool isAllPositiveZero(const float* samples, uint32_t count) noexcept
{
    uint32_t bits = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t one = 0;
        std::memcpy(&one, samples + i, sizeof one);
        bits |= one;
    }
    return bits == 0;
}
} // namespace

bool PlaybackEngine::matchesSource(const SideSource& source, const float* samples, const float* chipLeft,
                                   const float* chipRight, size_t planeCapacity, uint32_t count) noexcept
{
    // Bit for bit: filters and a converter given the same bits from the start give the same output,
    // ones given +0.0 give +0.0 (the filters' and the DC blocker's products of +0.0 are +0.0).
    switch (source.kind)
    {
    case SideSource::Kind::copy:
    {
        const float* planes = source.side % 2 == 0 ? chipLeft : chipRight;
        return std::memcmp(samples, planes + size_t(source.side / 2) * planeCapacity, count * sizeof(float)) == 0;
    }
    case SideSource::Kind::zeros:
        return isAllPositiveZero(samples, count);
    case SideSource::Kind::converter:
        break;
    }
    return true;
}

void PlaybackEngine::checkSideSources(const float* chipLeft, const float* chipRight, size_t planeCapacity,
                                      uint32_t count) noexcept
{
    // The chips' planes, before any filter: a side that matches its source here has its source's
    // frames after the output stage, so only converter sides are filtered and converted.
    for (size_t side = 0; side < sideSources.size(); ++side)
    {
        const float* samples = (side % 2 == 0 ? chipLeft : chipRight) + side / 2 * planeCapacity;
        if (!matchesSource(sideSources[side], samples, chipLeft, chipRight, planeCapacity, count))
        {
            // A plan the log reading got wrong: never expected, always counted (Renderer then
            // starts again with plans off; the frames of this attempt are not used).
            jassertfalse;
            stemSideMismatches.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void PlaybackEngine::outputChannels(float* chipLeft, float* chipRight, size_t planeCapacity, uint32_t count,
                                    int numFrames, int frameOffset, int planeStride, float* left, float* right,
                                    int firstPlane, int endPlane) noexcept
{
    const float gain = mainLevel.load(std::memory_order_relaxed) * tuneGain.load(std::memory_order_relaxed);
    for (size_t p = size_t(firstPlane); p < size_t(endPlane); ++p)
    {
        const bool convertsLeft = sideSources[2 * p].kind == SideSource::Kind::converter;
        const bool convertsRight = sideSources[2 * p + 1].kind == SideSource::Kind::converter;
        float* planeLeft = convertsLeft ? chipLeft + p * planeCapacity : nullptr;
        float* planeRight = convertsRight ? chipRight + p * planeCapacity : nullptr;
        if (planeLeft != nullptr || planeRight != nullptr)
        {
            channelFilters[p]->process(planeLeft, planeRight, int(count));
            channelDcBlockers[p].process(planeLeft, planeRight, int(count));
        }
        for (size_t side = 2 * p; side < 2 * p + 2; ++side)
        {
            const bool isRight = side % 2 == 1;
            float* frames = (isRight ? right : left) + p * size_t(planeStride) + size_t(frameOffset);
            const auto& source = sideSources[side];
            if (source.kind == SideSource::Kind::copy)
            {
                // An earlier side of this slice, already in frames (with the gain).
                const float* from =
                    (source.side % 2 == 0 ? left : right) + size_t(source.side / 2) * size_t(planeStride);
                std::copy_n(from + frameOffset, numFrames, frames);
                continue;
            }
            if (source.kind == SideSource::Kind::zeros)
            {
                std::fill_n(frames, numFrames, 0.0f * gain);
                continue;
            }
            auto& converter = isRight ? *channelResamplersRight[p] : *channelResamplersLeft[p];
            converter.push(isRight ? planeRight : planeLeft, int(count));
            converter.pull(frames, numFrames);
            for (int k = 0; k < numFrames; ++k)
                frames[k] *= gain;
        }
    }
}
