#pragma once

#include "chips/SN76489Chip.h"
#include "chips/YM2612Chip.h"
#include "engine/ChannelResampler.h"
#include "engine/DcBlocker.h"
#include "engine/LowPassFilter.h"
#include "engine/ScopeSink.h"
#include "engine/VgmFile.h"
#include "engine/VgmPlayer.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/**
    Everything that makes sound: the two chip models, the loaded tune, and the output pipeline
    (mix → first-order low-pass → 5 Hz DC blocker → resampler to the device rate → main level).

    Threads. The message thread loads, seeks, rewinds and changes settings while the audio thread
    calls `render`. A new tune is read and compiled on the calling thread, then swapped in under
    `renderLock`, a short critical section that also guards seeks, rewinds, filter redesigns and
    resampler changes; `render` holds it for one block, so every such change lands between blocks.
    No critical section allocates, frees, or touches files: the old tune is freed after the lock
    is released. Scalar settings and flags are relaxed atomics; the play state the user interface
    reads (position, length, end, seek, loop count) is published as atomics after every block
    and every change. The offline renders are for a private engine on the export thread.
*/
class PlaybackEngine
{
public:
    static constexpr int numChannels = 10; // 0-5 FM channels, 6-9 PSG tones and noise
    static constexpr int maxBlock = 2048;  // internal samples and output frames per render slice
    static constexpr double logRate = 44100.0;

    // Values after construction (the application applies its own start-up settings on top).
    static constexpr uint32_t constructionYmClock = 7670408;   // Hz; internal rate = clock ÷ 144 = 53266
    static constexpr uint32_t constructionSnClock = 3560000;   // Hz
    static constexpr uint32_t constructionDeviceRate = 48000;  // Hz
    static constexpr double constructionFilterCutoff = 3835.0; // Hz

    PlaybackEngine();
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    /** The playback engine: created on first use, never deleted. */
    static PlaybackEngine& getInstance();

    // ---- Tune (message thread) -----------------------------------------------------------------
    /** Reads and compiles the file, then swaps it in and resets the YM2612. On failure the current tune stays. */
    VgmFile::LoadStatus loadFile(const juce::File& file);
    bool hasTune() const noexcept;
    juce::File getFile() const;
    juce::String getTitle() const;
    juce::String getGame() const;
    juce::String getAuthor() const;
    /** Resets the YM2612 and fast-forwards to `seconds` of log time in the next step; no tune: nothing. */
    void seek(double seconds);
    /** Resets the YM2612 and goes back to the top, clearing the end flag and the loop count. */
    void rewind();

    // ---- Real-time render (audio thread) --------------------------------------------------------
    /**
        Writes numSamples device-rate frames (any count: large blocks are made in slices), leaves
        the last internal sample's channel values in ymChannelValues (6) and snChannelValues (4)
        (either may be null), feeds scopeSink (may be null) every internal sample, and returns the
        number of internal samples made. Silence without a tune.
    */
    uint32_t render(int numSamples, float* outLeft, float* outRight, float* ymChannelValues, float* snChannelValues,
                    ScopeSink* scopeSink);
    /** One internal sample of interpretation without rendering (raw register dumps, patch snapshots). */
    void step();

    // ---- Offline render (export thread, private engine) -----------------------------------------
    uint32_t countExportBatches() const;
    /** numFrames of the mix with the end-of-export fade; returns the internal samples made. */
    uint32_t renderStereoOffline(int numFrames, float* left, float* right);
    /** numFrames for each of the 10 channels: left and right hold 10 planes of numFrames. */
    uint32_t renderChannelsOffline(int numFrames, float* left, float* right);
    double exportFadeSeconds = 1.0;
    uint32_t exportLoops = 2;
    double fadeGain = 1.0;
    bool fading = false;
    bool exportFinished = false;

    // ---- Settings (message thread) --------------------------------------------------------------
    void setYmClock(uint32_t hz);
    void setDeviceRate(uint32_t hz);
    void setSnClock(uint32_t hz);
    void setVgmRate(double logSamplesPerSecond);
    void setFilterCutoff(double hz);
    void setMainLevel(float gain) noexcept { mainLevel.store(gain, std::memory_order_relaxed); }
    void setYmLevel(float gain) noexcept { ymLevel.store(gain, std::memory_order_relaxed); }
    void setSnLevel(float gain) noexcept { snLevel.store(gain, std::memory_order_relaxed); }
    void setSpeed(double factor) noexcept { speed.store(factor, std::memory_order_relaxed); }
    void setPaused(bool shouldPause) noexcept { paused.store(shouldPause, std::memory_order_relaxed); }
    void setPlaying(bool shouldPlay) noexcept { playing.store(shouldPlay, std::memory_order_relaxed); }
    void setLadderFXThreshold(double v) noexcept { ym.setLadderFXThreshold(v); }
    void setLadderFXOffset(double v) noexcept { ym.setLadderFXOffset(v); }
    void setQuantizer(double v) noexcept { ym.setQuantizer(v); }
    /** 0-5 FM channels, 6-9 PSG channels. (A YM2612 reset on load, seek or rewind clears FM mutes.) */
    void setChannelMuted(int index, bool muted) noexcept;
    bool isChannelMuted(int index) const noexcept;

    uint32_t getYmClock() const noexcept { return ymClock.load(std::memory_order_relaxed); }
    uint32_t getInternalRate() const noexcept { return internalRate.load(std::memory_order_relaxed); }
    uint32_t getDeviceRate() const noexcept { return deviceRate.load(std::memory_order_relaxed); }
    uint32_t getSnClock() const noexcept { return snClock.load(std::memory_order_relaxed); }
    double getVgmRate() const noexcept { return vgmRate.load(std::memory_order_relaxed); }
    double getFilterCutoff() const noexcept { return filterCutoff.load(std::memory_order_relaxed); }
    float getMainLevel() const noexcept { return mainLevel.load(std::memory_order_relaxed); }
    float getYmLevel() const noexcept { return ymLevel.load(std::memory_order_relaxed); }
    float getSnLevel() const noexcept { return snLevel.load(std::memory_order_relaxed); }
    double getSpeed() const noexcept { return speed.load(std::memory_order_relaxed); }
    bool isPaused() const noexcept { return paused.load(std::memory_order_relaxed); }
    bool isPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    double getLadderFXThreshold() const noexcept { return ym.getLadderFXThreshold(); }
    double getLadderFXOffset() const noexcept { return ym.getLadderFXOffset(); }
    double getQuantizer() const noexcept { return ym.getQuantizer(); }

    // ---- Play state, readable from any thread ---------------------------------------------------
    double getPosition() const noexcept { return publishedPosition.load(std::memory_order_relaxed); }
    double getTotalLength() const noexcept { return publishedTotalLength.load(std::memory_order_relaxed); }
    bool isFinished() const noexcept { return publishedFinished.load(std::memory_order_relaxed); }
    bool isSeeking() const noexcept { return publishedSeeking.load(std::memory_order_relaxed); }
    double getSeekTarget() const noexcept { return publishedSeekTarget.load(std::memory_order_relaxed); }
    uint32_t getLoopCount() const noexcept { return publishedLoopCount.load(std::memory_order_relaxed); }

    // ---- Parts ----------------------------------------------------------------------------------
    YM2612Chip& getYmChip() noexcept { return ym; }
    SN76489Chip& getSnChip() noexcept { return sn; }
    /** The loaded tune; from other threads than the renderer only its compiled facts are stable. */
    const VgmPlayer* getPlayer() const noexcept { return player.get(); }
    /** Runs fn(ym, sn) between blocks: a race-free look at the chips while playback runs. */
    template <typename Fn> void withChips(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(renderLock);
        fn(ym, sn);
    }
    /** Internal samples made minus needed over all blocks (0 ≤ surplus < 2). */
    double getSampleSurplus() const noexcept { return sampleSurplus; }
    double getResamplerFactor() const noexcept { return mainResamplers[0]->getFactor(); }
    const LowPassFilter& getMainFilter() const noexcept { return *mainFilter; }

private:
    uint32_t renderMixSlice(int numFrames, float* outLeft, float* outRight, float* ym6, float* sn4, ScopeSink* sink,
                            bool withFade) noexcept;
    uint32_t renderChannelsSlice(int numFrames, int frameOffset, int planeStride, float* left, float* right) noexcept;
    uint32_t internalSamplesFor(int numFrames, double& exact) const noexcept;
    int maxSliceFrames() const noexcept;
    void stepPlayer() noexcept;
    void updateFade() noexcept;
    void publishPlayState() noexcept;
    void redesignFilters() noexcept;
    void rederiveResamplers() noexcept;

    YM2612Chip ym;
    SN76489Chip sn;
    std::unique_ptr<VgmPlayer> player;
    std::array<std::unique_ptr<ChannelResampler>, 2> mainResamplers;
    std::array<std::unique_ptr<ChannelResampler>, numChannels> channelResamplersLeft;
    std::array<std::unique_ptr<ChannelResampler>, numChannels> channelResamplersRight;
    double sampleSurplus = 0.0;

    std::atomic<uint32_t> deviceRate{constructionDeviceRate};
    std::atomic<uint32_t> ymClock{constructionYmClock};
    std::atomic<uint32_t> internalRate{constructionYmClock / 144};
    std::atomic<uint32_t> snClock{constructionSnClock};
    std::atomic<double> vgmRate{44100.0};
    std::atomic<double> filterCutoff{constructionFilterCutoff};
    std::atomic<bool> paused{false};
    std::atomic<bool> playing{false};
    std::atomic<double> speed{1.0};
    std::atomic<float> mainLevel{1.176f};
    std::atomic<float> ymLevel{0.3f};
    std::atomic<float> snLevel{1.168f};

    std::unique_ptr<LowPassFilter> mainFilter;
    std::array<std::unique_ptr<LowPassFilter>, numChannels> channelFilters;
    DcBlocker mainDcBlocker;
    std::array<DcBlocker, numChannels> channelDcBlockers;

    // Work buffers, sized once here so that rendering never allocates.
    std::vector<float> mixLeft, mixRight, pulledLeft, pulledRight;
    std::vector<float> planesLeft, planesRight; // numChannels × maxBlock

    mutable std::mutex renderLock; // held by each render slice and by every change of render state

    mutable std::mutex infoLock; // the loaded file's name and tags, for the user interface
    juce::File tuneFile;
    juce::String tuneTitle, tuneGame, tuneAuthor;

    std::atomic<double> publishedPosition{0.0};
    std::atomic<double> publishedTotalLength{0.0};
    std::atomic<bool> publishedFinished{false};
    std::atomic<bool> publishedSeeking{false};
    std::atomic<double> publishedSeekTarget{0.0};
    std::atomic<uint32_t> publishedLoopCount{0};
    std::atomic<bool> tuneLoaded{false};
};
