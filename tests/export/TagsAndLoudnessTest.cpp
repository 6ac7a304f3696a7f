// Tags and loudness of exported files: the meter against reference tones, the tags read back from
// WAV, AIFF and FLAC, untrusted text, the album pass and the temporary files of dead writers.

#include "export/AlbumGain.h"
#include "export/ExportOutputs.h"
#include "export/LoudnessMeter.h"
#include "export/LoudnessStage.h"
#include "export/Renderer.h"
#include "export/TagWriter.h"
#include "export/TemporaryOutput.h"
#include "export/TrackTags.h"
#include "export/TruePeakScanner.h"

#include "support/VgmWriter.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <random>
#include <unistd.h>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** `seconds` of a sine at `hz` with the given peak per channel (0 = silent channel). */
juce::AudioBuffer<float> sine(double hz, double seconds, double rate, double leftPeak, double rightPeak)
{
    juce::AudioBuffer<float> buffer(2, int(seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double x = std::sin(2.0 * pi * hz * i / rate);
        buffer.setSample(0, i, float(leftPeak * x));
        buffer.setSample(1, i, float(rightPeak * x));
    }
    return buffer;
}

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

/** Writes `audio` through the export's outputs (measured and tagged) to `target`. */
Loudness exportTagged(const juce::File& target, int format, const juce::AudioBuffer<float>& audio,
                      const TrackTags& tags, double rate = 48000.0)
{
    ExportOutputs outputs;
    EXPECT_EQ(outputs.open({target}, format, rate, 2, 16), "");
    outputs.setTags(0, tags);
    // In the export's write size, so that the meter sees the same pieces as in a real export.
    for (int at = 0; at < audio.getNumSamples(); at += 1024)
    {
        const float* planes[2] = {audio.getReadPointer(0, at), audio.getReadPointer(1, at)};
        EXPECT_TRUE(outputs.write(0, planes, juce::jmin(1024, audio.getNumSamples() - at)));
    }
    EXPECT_EQ(outputs.commit(), "");
    return outputs.getLoudness().empty() ? Loudness() : outputs.getLoudness()[0];
}

TrackTags sampleTags()
{
    TrackTags tags;
    tags.title = "Green Hill Zone";
    tags.artist = "Masato Nakamura";
    tags.album = "Sonic the Hedgehog";
    tags.date = "1991-06-23";
    tags.system = "Sega Mega Drive";
    tags.ripper = "someone";
    tags.comment = "line one\nline two";
    tags.trackNumber = 3;
    tags.trackTotal = 12;
    return tags;
}
} // namespace

TEST(Loudness, ReferenceTonesReadTheirKnownValues)
{
    struct Case
    {
        const char* name;
        double hz, leftPeak, rightPeak, expectedLufs, tolerance;
    };
    // BS.1770: a 997 Hz sine at 0 dBFS in one channel of two reads -3.01 LUFS; EBU Tech 3341 case 1:
    // a stereo 1 kHz sine at -23 dBFS in each channel reads -23.0 LUFS.
    const Case cases[] = {
        {"997 Hz 0 dBFS, one channel", 997.0, 1.0, 0.0, -3.01, 0.05},
        {"1 kHz -23 dBFS, stereo", 1000.0, dbToGain(-23.0), dbToGain(-23.0), -23.0, 0.1},
        {"997 Hz 0 dBFS, both channels", 997.0, 1.0, 1.0, 0.0, 0.05},
    };
    for (const auto& c : cases)
        for (double rate : {44100.0, 48000.0})
            for (bool truePeak : {true, false}) // the stereo file's peak, a stem's
            {
                const auto audio = sine(c.hz, 20.0, rate, c.leftPeak, c.rightPeak);
                LoudnessMeter meter(2, rate, truePeak);
                meter.addPlanes(audio.getArrayOfReadPointers(), audio.getNumSamples());
                const auto result = meter.getResult();
                ASSERT_TRUE(result.hasIntegrated) << c.name;
                EXPECT_EQ(result.peakIsTrue, truePeak);
                EXPECT_NEAR(result.integratedLufs, c.expectedLufs, c.tolerance) << c.name << " at " << rate;
                EXPECT_NEAR(result.rangeLu, 0.0, 0.1) << c.name << ": a steady tone has no loudness range";
                EXPECT_NEAR(result.peak, c.leftPeak, 0.02 * c.leftPeak) << c.name;
                EXPECT_NEAR(result.replayGainDb(), -18.0 - c.expectedLufs, c.tolerance) << c.name;
            }
}

TEST(Loudness, SilenceHasNoIntegratedValueAndTheTextRoundTrips)
{
    const auto audio = sine(1000.0, 5.0, 48000.0, 0.0, 0.0);
    LoudnessMeter meter(2, 48000.0);
    meter.addPlanes(audio.getArrayOfReadPointers(), audio.getNumSamples());
    const auto silent = meter.getResult();
    EXPECT_TRUE(silent.measured);
    EXPECT_FALSE(silent.hasIntegrated);
    EXPECT_EQ(silent.replayGainDb(), 0.0);
    EXPECT_EQ(silent.describeShort(), "SILENT");

    Loudness loud;
    loud.measured = loud.hasIntegrated = true;
    loud.integratedLufs = -14.25;
    loud.rangeLu = 6.5;
    loud.peak = 0.891;
    auto stem = loud;
    stem.peakIsTrue = false;
    EXPECT_EQ(stem.describeShort(), "-14.2 LUFS  -1.0 dBFS");
    for (const auto& value : {silent, loud, stem, Loudness()})
    {
        const auto back = Loudness::fromText(value.toText());
        EXPECT_EQ(back.measured, value.measured);
        EXPECT_EQ(back.hasIntegrated, value.hasIntegrated);
        EXPECT_NEAR(back.integratedLufs, value.integratedLufs, 1e-4);
        EXPECT_NEAR(back.rangeLu, value.rangeLu, 1e-4);
        EXPECT_NEAR(back.peak, value.peak, 1e-6);
        EXPECT_EQ(back.peakIsTrue, value.peakIsTrue);
    }
}

TEST(Loudness, TruePeakReadsWhatLibebur128Reads)
{
    // Signals whose peaks fall between the samples (a tone at a quarter of the rate, a quarter
    // period off the samples; a square wave's ringing) and noise, at each oversampling factor.
    struct Signal
    {
        const char* name;
        float (*sample)(int64_t n, double rate, juce::Random& random);
    };
    const Signal signals[] = {
        {"997 Hz full scale",
         [](int64_t n, double rate, juce::Random&) { return float(std::sin(2.0 * M_PI * 997.0 * double(n) / rate)); }},
        {"a quarter of the rate, between the samples",
         [](int64_t n, double, juce::Random&) { return float(0.9 * std::sin(M_PI / 2.0 * double(n) + M_PI / 4.0)); }},
        {"square 1 kHz", [](int64_t n, double rate, juce::Random&)
         { return std::fmod(double(n) * 1000.0 / rate, 1.0) < 0.5 ? 0.8f : -0.8f; }},
        {"noise", [](int64_t, double, juce::Random& random) { return random.nextFloat() * 1.6f - 0.8f; }},
    };
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const auto& signal : signals)
        {
            juce::Random random(42);
            std::vector<float> frames(size_t(2 * 3 * int(rate)));
            for (size_t i = 0; i < frames.size() / 2; ++i)
            {
                frames[2 * i] = signal.sample(int64_t(i), rate, random);
                frames[2 * i + 1] = 0.5f * signal.sample(int64_t(i) + 7, rate, random);
            }
            auto* reference = ebur128_init(2, (unsigned long)rate, EBUR128_MODE_TRUE_PEAK);
            TruePeakScanner scanner(2, rate);
            const size_t total = frames.size() / 2;
            for (size_t at = 0, piece = 1000; at < total; at += piece) // libebur128 in 1000-frame calls
                ebur128_add_frames_float(reference, frames.data() + 2 * at, std::min(piece, total - at));
            for (size_t at = 0, piece = 777; at < total; at += piece) // ours in others
                scanner.addInterleaved(frames.data() + 2 * at, int(std::min(piece, total - at)));
            double expected = 0.0;
            for (unsigned channel = 0; channel < 2; ++channel)
            {
                double value = 0.0;
                ebur128_true_peak(reference, channel, &value);
                expected = std::max(expected, value);
            }
            ebur128_destroy(&reference);
            EXPECT_NEAR(scanner.getPeak(), expected, 2.0e-6 * expected) << signal.name << " at " << rate;
        }
}

namespace
{
/** The true peak of `left` and `right` (a mono signal: right empty) fed as planes or as interleaved
    frames, in the given pieces, with the skipping of quiet windows or without. */
double scannedPeak(const std::vector<float>& left, const std::vector<float>& right, double rate, bool skipping,
                   bool asPlanes, const std::vector<int>& pieces)
{
    const int channels = right.empty() ? 1 : 2;
    TruePeakScanner scanner(channels, rate);
    scanner.skipsQuietWindows = skipping;
    std::vector<float> frames;
    for (size_t at = 0, piece = 0; at < left.size(); ++piece)
    {
        const auto count = std::min(size_t(pieces[piece % pieces.size()]), left.size() - at);
        const float* planes[] = {left.data() + at, right.empty() ? nullptr : right.data() + at};
        if (asPlanes)
            scanner.addPlanes(planes, int(count));
        else
        {
            frames.clear();
            for (size_t i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                    frames.push_back(planes[c][i]);
            scanner.addInterleaved(frames.data(), int(count));
        }
        at += count;
    }
    return scanner.getPeak();
}

/** Holds the skipping scan, fed as the export feeds it and in uneven pieces, to the full scan's
    reading, to the bit. */
void expectSkippingReadsTheFullScan(const std::vector<float>& left, const std::vector<float>& right, double rate,
                                    const juce::String& name)
{
    const double full = scannedPeak(left, right, rate, false, true, {1024});
    EXPECT_EQ(scannedPeak(left, right, rate, true, true, {1024}), full) << name << " at " << rate;
    EXPECT_EQ(scannedPeak(left, right, rate, true, false, {777, 1, 16, 1024, 301}), full) << name << " at " << rate;
}

/** A pulse that drives the point half a sample after `centre` as high as the interpolation filter
    can: each sample ±amplitude with the sign of the sinc's tap that reads it. With a `loudTap` (0 to
    47) only that sample has the whole amplitude and the others half of it: a window that missed
    that one sample would be judged by the halves. */
void putWorstCasePulse(std::vector<float>& signal, size_t centre, float amplitude, int loudTap = -1)
{
    for (int j = -24; j < 24; ++j)
    {
        const float magnitude = loudTap < 0 || j + 24 == loudTap ? amplitude : 0.5f * amplitude;
        signal[size_t(ptrdiff_t(centre) + j)] = std::sin(pi * (j + 0.5)) / (j + 0.5) > 0.0 ? magnitude : -magnitude;
    }
}
} // namespace

TEST(Loudness, TruePeakSkipsOnlyWindowsThatCannotRaiseIt)
{
    // The scan skips a window of samples when their highest |x| times the filter's gain cannot reach
    // the peak so far. Against the full scan: the worst-case pulse (its point between the samples
    // is the filter's whole gain times every sample) after a louder spike, at every offset within a
    // window and at levels just under, at and over the bound; signals whose points between the
    // samples exceed every sample; full-scale squares; silence; a lone spike; levels that move.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        // The pulse's own peak (of amplitude 1) sets its amplitude: ratio × the spike's.
        const auto pulseGain = [rate](int loudTap)
        {
            std::vector<float> pulse(4096, 0.0f);
            putWorstCasePulse(pulse, 2048, 1.0f, loudTap);
            return scannedPeak(pulse, {}, rate, false, true, {1024});
        };
        const auto expectPulseAfterSpike = [rate](double ratio, int loudTap, double gain)
        {
            constexpr float spike = 0.5f;
            for (size_t offset = 0; offset < 16; ++offset)
            {
                std::vector<float> signal(3000, 0.0f);
                signal[100] = spike;
                putWorstCasePulse(signal, 1500 + offset, float(ratio * spike / gain), loudTap);
                expectSkippingReadsTheFullScan(signal, {}, rate,
                                               "pulse at " + juce::String(ratio, 6) + " of the spike, loud tap " +
                                                   juce::String(loudTap) + ", offset " + juce::String(int(offset)));
            }
        };
        const double gain = pulseGain(-1);
        if (rate < 192000.0) // oversampled
        {
            ASSERT_GT(gain, 1.8) << "the pulse's peak falls between its samples, " << rate;
        }
        for (double ratio : {0.99, 0.99998, 0.99999, 0.999995, 0.999999, 1.0, 1.000001, 1.00001, 1.01})
            expectPulseAfterSpike(ratio, -1, gain);
        for (int loudTap = 0; loudTap < 48; ++loudTap)
            expectPulseAfterSpike(1.000001, loudTap, pulseGain(loudTap));

        struct Signal
        {
            const char* name;
            float (*sample)(size_t n, juce::Random& random);
        };
        const Signal signals[] = {
            {"silence", [](size_t, juce::Random&) { return 0.0f; }},
            {"a lone spike", [](size_t n, juce::Random&) { return n == 30000 ? 0.7f : 0.0f; }},
            {"a quarter of the rate between the samples, rising then falling",
             [](size_t n, juce::Random&)
             {
                 const double level = 1.0 - std::abs(double(n) - 24000.0) / 24000.0;
                 return float(level * 0.9 * std::sin(pi / 2.0 * double(n) + pi / 4.0));
             }},
            {"full-scale squares of 4, 7 and 96 samples",
             [](size_t n, juce::Random&)
             {
                 const size_t period = n < 16000 ? 4 : n < 32000 ? 7 : 96;
                 return n % period < period / 2 ? 1.0f : -1.0f;
             }},
            {"pulses every 500 samples whose level falls and rises",
             [](size_t n, juce::Random&)
             {
                 const size_t at = n % 500;
                 const double level = 0.3 + 0.2 * std::cos(double(n / 500) * 0.37);
                 const auto j = double(at) - 250.0;
                 return at >= 226 && at < 274 ? float(std::sin(pi * (j + 0.5)) / (j + 0.5) > 0.0 ? level : -level)
                                              : 0.0f;
             }},
            {"noise in steps of level, a spike in a quiet step",
             [](size_t n, juce::Random& random)
             {
                 const float levels[] = {0.1f, 0.6f, 0.05f, 0.3f, 0.59f};
                 const float noise = levels[(n / 7000) % 5] * (random.nextFloat() * 2.0f - 1.0f);
                 return n == 15000 ? 0.95f : noise;
             }},
        };
        for (const auto& signal : signals)
        {
            juce::Random random(3);
            std::vector<float> left(48000), right(48000);
            for (size_t n = 0; n < left.size(); ++n)
                left[n] = signal.sample(n, random);
            for (size_t n = 0; n < right.size(); ++n)
                right[n] = 0.8f * left[(n + 5) % left.size()];
            expectSkippingReadsTheFullScan(left, right, rate, signal.name);
        }
    }
}

namespace
{
/** Integrated loudness and range of interleaved frames by libebur128 in the mode the meter used to
    run it in (its histogram), fed in 1000-frame calls; NaN for no integrated value. */
std::pair<double, double> libebur128Loudness(const std::vector<float>& frames, int channels, double rate)
{
    auto* reference = ebur128_init(unsigned(channels), (unsigned long)rate,
                                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    const size_t total = frames.size() / size_t(channels);
    for (size_t at = 0, piece = 1000; at < total; at += piece)
        ebur128_add_frames_float(reference, frames.data() + size_t(channels) * at, std::min(piece, total - at));
    double integrated = 0.0, range = 0.0;
    ebur128_loudness_global(reference, &integrated);
    ebur128_loudness_range(reference, &range);
    ebur128_destroy(&reference);
    return {std::isfinite(integrated) ? integrated : std::nan(""), range};
}

/** Our meter over the same frames in uneven pieces (hops and blocks end inside them). */
Loudness ourLoudness(const std::vector<float>& frames, int channels, double rate)
{
    LoudnessMeter meter(channels, rate, false);
    const size_t total = frames.size() / size_t(channels);
    const size_t pieces[] = {777, 1024, 1, 4800, 313};
    for (size_t at = 0, piece = 0; at < total; at += pieces[piece++ % 5])
        meter.addInterleaved(frames.data() + size_t(channels) * at, int(std::min(pieces[piece % 5], total - at)));
    return meter.getResult();
}

/** Holds our meter's reading of `frames` to libebur128's: integrated within 0.01 LU, range within 0.05 LU. */
void expectLibebur128Reading(const std::vector<float>& frames, int channels, double rate, const juce::String& name)
{
    const auto [integrated, range] = libebur128Loudness(frames, channels, rate);
    const auto ours = ourLoudness(frames, channels, rate);
    ASSERT_TRUE(ours.measured) << name;
    EXPECT_EQ(ours.hasIntegrated, !std::isnan(integrated)) << name;
    if (ours.hasIntegrated && !std::isnan(integrated))
    {
        EXPECT_NEAR(ours.integratedLufs, integrated, 0.01) << name;
    }
    EXPECT_NEAR(ours.rangeLu, range, 0.05) << name;
}
} // namespace

TEST(Loudness, ReadsWhatLibebur128ReadsOfGeneratedSignals)
{
    // Tones, steps between levels (both gates and the range at work), noise whose level drifts,
    // bass and treble at the filters' ends, silence around a burst, one channel and two.
    struct Signal
    {
        const char* name;
        int channels;
        double seconds;
        float (*sample)(int64_t n, int channel, double rate, juce::Random& random);
    };
    const Signal signals[] = {
        {"997 Hz 0 dBFS, one channel of two", 2, 12.0,
         [](int64_t n, int c, double rate, juce::Random&)
         { return c == 0 ? float(std::sin(2.0 * pi * 997.0 * double(n) / rate)) : 0.0f; }},
        {"1 kHz -23 dBFS, stereo", 2, 12.0,
         [](int64_t n, int, double rate, juce::Random&)
         { return float(dbToGain(-23.0) * std::sin(2.0 * pi * 1000.0 * double(n) / rate)); }},
        {"steps of -30, -8, -45, -18 dB every 4 s", 2, 16.0,
         [](int64_t n, int c, double rate, juce::Random&)
         {
             const double levels[] = {-30.0, -8.0, -45.0, -18.0};
             const double db = levels[int(double(n) / rate / 4.0) % 4] - 3.0 * c;
             return float(dbToGain(db) * std::sin(2.0 * pi * (440.0 + 60.0 * c) * double(n) / rate));
         }},
        {"noise drifting over 30 dB", 2, 25.0,
         [](int64_t n, int, double rate, juce::Random& random)
         {
             const double db = -35.0 + 15.0 * (1.0 + std::sin(2.0 * pi * double(n) / rate / 9.0));
             return float(dbToGain(db) * (random.nextDouble() * 2.0 - 1.0));
         }},
        {"30 Hz and 15 kHz", 2, 10.0,
         [](int64_t n, int c, double rate, juce::Random&)
         {
             const double hz = c == 0 ? 30.0 : std::min(15000.0, 0.4 * rate);
             return float(0.7 * std::sin(2.0 * pi * hz * double(n) / rate));
         }},
        {"a burst in silence", 2, 14.0,
         [](int64_t n, int, double rate, juce::Random& random)
         {
             const double t = double(n) / rate;
             return t > 5.0 && t < 7.5 ? float(0.5 * (random.nextDouble() * 2.0 - 1.0)) : 0.0f;
         }},
        {"mono, level steps", 1, 16.0,
         [](int64_t n, int, double rate, juce::Random&)
         {
             const double db = int(double(n) / rate) % 3 == 0 ? -12.0 : -27.0;
             return float(dbToGain(db) * std::sin(2.0 * pi * 3000.0 * double(n) / rate));
         }},
        {"silence", 2, 3.0, [](int64_t, int, double, juce::Random&) { return 0.0f; }},
    };
    for (double rate : {44100.0, 48000.0, 96000.0, 22050.0})
        for (const auto& signal : signals)
        {
            juce::Random random(7);
            const auto frames = size_t(signal.seconds * rate);
            std::vector<float> audio(frames * size_t(signal.channels));
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < signal.channels; ++c)
                    audio[i * size_t(signal.channels) + size_t(c)] = signal.sample(int64_t(i), c, rate, random);
            expectLibebur128Reading(audio, signal.channels, rate,
                                    juce::String(signal.name) + " at " + juce::String(rate));
        }
}

TEST(Loudness, ReadsWhatLibebur128ReadsOfRealRenders)
{
    const auto shared = testing_support::sharedVgmFolder();
    if (shared == juce::File())
        GTEST_SKIP() << "no shared VGM folder";
    // Stereo renders and the stems of real logs, 48 kHz and 44.1 kHz, as the export writes them.
    const char* tunes[] = {"05 - Turquoise Hill Zone.vgm", "01 - Shinobi.vgz", "sonic2Emerald.vgm"};
    testing_support::TempFolder temp;
    int measured = 0;
    for (const char* tune : tunes)
    {
        const auto log = shared.getChildFile(tune);
        if (!log.existsAsFile())
            continue;
        for (const bool multiTrack : {false, true})
        {
            if (multiTrack && tune != tunes[0]) // one log's ten stems are enough
                continue;
            Renderer renderer;
            renderer.tagAndMeasure = false;
            renderer.setSampleRate(multiTrack ? 44100 : 48000);
            renderer.prepare(log, TuningOptions{});
            const auto folder = temp.file(juce::String(measured));
            folder.createDirectory();
            renderer.setDestination(folder.getFullPathName());
            renderer.setMultiTrack(multiTrack);
            renderer.run();
            for (const auto& file : renderer.getOutputFiles())
            {
                juce::AudioFormatManager formats;
                formats.registerBasicFormats();
                std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
                ASSERT_NE(reader, nullptr) << file.getFullPathName();
                const int length = int(reader->lengthInSamples);
                juce::AudioBuffer<float> planes(2, length);
                reader->read(&planes, 0, length, 0, true, true);
                std::vector<float> frames(size_t(length) * 2);
                for (int i = 0; i < length; ++i)
                    for (int c = 0; c < 2; ++c)
                        frames[size_t(i) * 2 + size_t(c)] = planes.getSample(c, i);
                expectLibebur128Reading(frames, 2, reader->sampleRate, file.getFileName());
                ++measured;
            }
        }
    }
    if (measured == 0)
        GTEST_SKIP() << "none of the logs is in the shared folder";
}

TEST(Loudness, TheStageMeasuresWhatADirectMeterMeasuresOnItsThreadOrOnTheWriters)
{
    // Three outputs written in turn in uneven pieces (larger than a ring block, smaller, one frame),
    // 40 s each: the ring wraps many times and the writer waits on a full ring.
    constexpr double rate = 48000.0;
    const juce::AudioBuffer<float> audio[] = {sine(997.0, 40.0, rate, 0.9, 0.0), sine(220.0, 40.0, rate, 0.2, 0.3),
                                              sine(3000.0, 40.0, rate, 0.05, 0.5)};
    for (auto [truePeak, onOwnThread] : {std::pair{true, true}, {false, true}, {true, false}})
    {
        LoudnessStage stage(3, 2, rate, truePeak, onOwnThread);
        const int pieces[] = {5000, 1024, 700, 1, 2048};
        for (int at = 0, piece = 0; at < audio[0].getNumSamples(); ++piece)
        {
            const int frames = juce::jmin(pieces[piece % 5], audio[0].getNumSamples() - at);
            for (int output = 0; output < 3; ++output)
            {
                const float* planes[] = {audio[output].getReadPointer(0, at), audio[output].getReadPointer(1, at)};
                stage.add(output, planes, frames);
            }
            at += frames;
        }
        const auto measured = stage.finish();
        ASSERT_EQ(measured.size(), 3u);
        for (int output = 0; output < 3; ++output)
        {
            LoudnessMeter direct(2, rate, truePeak);
            direct.addPlanes(audio[output].getArrayOfReadPointers(), audio[output].getNumSamples());
            const auto expected = direct.getResult();
            EXPECT_EQ(measured[size_t(output)].integratedLufs, expected.integratedLufs) << output;
            EXPECT_EQ(measured[size_t(output)].rangeLu, expected.rangeLu) << output;
            EXPECT_EQ(measured[size_t(output)].peak, expected.peak) << output;
            EXPECT_EQ(measured[size_t(output)].peakIsTrue, truePeak);
        }
    }

    // Dropped half way (a cancelled export): the meter thread stops without measuring the rest.
    auto dropped = std::make_unique<LoudnessStage>(1, 2, rate, true);
    for (int at = 0; at + 4096 <= audio[0].getNumSamples(); at += 4096)
    {
        const float* planes[] = {audio[0].getReadPointer(0, at), audio[0].getReadPointer(1, at)};
        dropped->add(0, planes, 4096);
    }
    dropped.reset();
}

TEST(Loudness, EqualChannelsAndSilenceReadWhatThePairedFiltersRead)
{
    // A stereo meter filters equal channels (and silence after silence) once; a three-channel meter
    // (centre weight 1, fed zeros) filters every channel on its own, the arithmetic of each lane of
    // the stereo pair. So a stereo meter given different channels must read bit for bit what the
    // three-channel one reads, and one given equal channels too, in planes and interleaved, whatever
    // the blocks: then the one-channel path and the paired one agree.
    constexpr double rate = 48000.0;
    constexpr int length = 48000 * 12;
    std::mt19937 random{3};
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> music(length), other(length), zeros(length, 0.0f);
    for (int i = 0; i < length; ++i)
    {
        // Silence, noise, a tone, silence again: both the silent shortcut and a decaying history.
        const bool sounding = i >= 48000 * 2 && i < 48000 * 9;
        music[size_t(i)] = sounding ? float(0.3 * std::sin(i * 0.05)) + 0.1f * noise(random) : 0.0f;
        other[size_t(i)] = sounding && i % 7 != 0 ? 0.25f * music[size_t(i)] : -0.0f;
    }
    const auto feed = [&](LoudnessMeter& meter, const std::vector<const float*>& planes, bool interleaved)
    {
        const int pieces[] = {4410, 1024, 7, 1, 2048, 300};
        std::vector<float> frames;
        for (int at = 0, piece = 0; at < length; ++piece)
        {
            const int count = std::min(pieces[piece % 6], length - at);
            std::vector<const float*> from;
            for (const float* plane : planes)
                from.push_back(plane + at);
            if (interleaved)
            {
                frames.clear();
                for (int i = 0; i < count; ++i)
                    for (const float* plane : from)
                        frames.push_back(plane[i]);
                meter.addInterleaved(frames.data(), count);
            }
            else
            {
                meter.addPlanes(from.data(), count);
            }
            at += count;
        }
        return meter.getResult();
    };
    for (const bool interleaved : {false, true})
    {
        for (const auto* right : {&music, &other})
        {
            SCOPED_TRACE(testing::Message() << (right == &music ? "equal" : "different") << " channels, "
                                            << (interleaved ? "interleaved" : "planes"));
            LoudnessMeter stereo(2, rate, false), separate(3, rate, false);
            const auto paired = feed(stereo, {music.data(), right->data()}, interleaved);
            const auto single = feed(separate, {music.data(), right->data(), zeros.data()}, interleaved);
            ASSERT_TRUE(paired.hasIntegrated);
            EXPECT_EQ(stereo.getWeightedSquares(), separate.getWeightedSquares());
            EXPECT_EQ(paired.integratedLufs, single.integratedLufs);
            EXPECT_EQ(paired.rangeLu, single.rangeLu);
            EXPECT_EQ(paired.peak, single.peak);
        }
    }
}

TEST(Tags, EveryFormatCarriesTheTagsAndTheTrackGain)
{
    testing_support::TempFolder temp;
    const auto audio = sine(1000.0, 4.0, 48000.0, dbToGain(-23.0), dbToGain(-23.0));
    for (int format : {ExportOutputs::wav, ExportOutputs::aiff, ExportOutputs::flac})
    {
        const auto file = temp.file(juce::String("tone") + ExportOutputs::getExtension(format));
        const auto loudness = exportTagged(file, format, audio, sampleTags());
        ASSERT_TRUE(loudness.hasIntegrated);
        const auto tags = TagWriter::read(file, format);
        SCOPED_TRACE(ExportOutputs::getExtension(format));
        EXPECT_EQ(tags["TITLE"], "Green Hill Zone");
        EXPECT_EQ(tags["ARTIST"], "Masato Nakamura");
        EXPECT_EQ(tags["ALBUM"], "Sonic the Hedgehog");
        EXPECT_EQ(tags["DATE"], "1991-06-23");
        EXPECT_EQ(tags["COMMENT"], "line one\nline two");
        EXPECT_EQ(tags["SYSTEM"], "Sega Mega Drive");
        EXPECT_EQ(tags["RIPPER"], "someone");
        EXPECT_EQ(tags["TRACKNUMBER"], format == ExportOutputs::flac ? "3" : "3/12");
        if (format == ExportOutputs::flac)
        {
            EXPECT_EQ(tags["TRACKTOTAL"], "12");
        }
        EXPECT_EQ(tags[format == ExportOutputs::flac ? "ENCODER" : "ENCODING"], TrackTags::encoderName());
        EXPECT_EQ(tags["REPLAYGAIN_TRACK_GAIN"], TagWriter::formatGain(loudness.replayGainDb()));
        EXPECT_NEAR(tags["REPLAYGAIN_TRACK_GAIN"].getDoubleValue(), 5.0, 0.1);
        EXPECT_EQ(tags["REPLAYGAIN_TRACK_PEAK"], TagWriter::formatPeak(loudness.peak));
        if (format == ExportOutputs::wav)
        {
            EXPECT_EQ(tags["INFO:INAM"], "Green Hill Zone");
            EXPECT_EQ(tags["INFO:IART"], "Masato Nakamura");
            EXPECT_EQ(tags["INFO:IPRD"], "Sonic the Hedgehog");
            EXPECT_EQ(tags["INFO:ISFT"], TrackTags::encoderName());
        }

        // The audio is untouched by the tags: it decodes to the samples written.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, audio.getNumSamples());
        juce::AudioBuffer<float> decoded(2, 1000);
        reader->read(&decoded, 0, 1000, 20000, true, true);
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(decoded.getSample(0, i), audio.getSample(0, 20000 + i), 1.0 / 32768.0 + 1e-6);
    }
}

TEST(Tags, UntrustedTextIsCleanedAndCut)
{
    const juce::juce_wchar withNul[] = {'a', 0x01, 'b', 0x7F, 'c', 0x9B, 'd', 0xFFFE, 'e', 0};
    struct Case
    {
        juce::String in;
        bool multiLine;
        juce::String expected;
    };
    const Case cases[] = {
        {juce::String(juce::CharPointer_UTF32(withNul)), false, "abcde"},
        {"  padded\t title  ", false, "padded  title"},
        {"two\r\nlines\rthree", true, "two\nlines\nthree"},
        {"two\nlines", false, "two lines"},
        {juce::String::charToString(0xFFFD) + juce::String::charToString(0xFFFD) + "x", false,
         juce::String::charToString(0xFFFD) + "x"},
        {juce::CharPointer_UTF8("\xe3\x82\xbd\xe3\x83\x8b\xe3\x83\x83\xe3\x82\xaf"), false,
         juce::CharPointer_UTF8("\xe3\x82\xbd\xe3\x83\x8b\xe3\x83\x83\xe3\x82\xaf")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackTags::clean(c.in, 100, c.multiLine), c.expected) << c.in;

    const auto longText = juce::String::repeatedString(juce::CharPointer_UTF8("\xe3\x82\xbd"), 5000);
    EXPECT_EQ(TrackTags::clean(longText, TrackTags::maxFieldChars).length(), TrackTags::maxFieldChars);

    for (const auto& [in, out] : std::vector<std::pair<juce::String, juce::String>>{{"1991/06/23", "1991-06-23"},
                                                                                    {"1991.6.3", "1991-06-03"},
                                                                                    {"1991", "1991"},
                                                                                    {"June 1991", "June 1991"},
                                                                                    {"1991/13/01", "1991/13/01"}})
        EXPECT_EQ(TrackTags::normaliseDate(in), out);
}

TEST(Tags, LanguageChoiceAndFallbacksAndStems)
{
    VgmInfo info;
    info.title = "Title";
    info.titleOriginal = juce::CharPointer_UTF8("\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\x88\xe3\x83\xab");
    info.game = "";
    info.gameOriginal = "Gemu";
    info.author = "Author";
    info.authorOriginal = "";
    const auto tune = juce::File("/music/01 Opening.vgz");

    const auto english = TrackTags::fromInfo(info, TrackTags::Language::english, tune);
    EXPECT_EQ(english.title, "Title");
    EXPECT_EQ(english.album, "Gemu") << "an empty English field falls back to the original";
    EXPECT_EQ(english.artist, "Author");

    const auto original = TrackTags::fromInfo(info, TrackTags::Language::original, tune);
    EXPECT_EQ(original.title, info.titleOriginal);
    EXPECT_EQ(original.artist, "Author") << "an empty original field falls back to English";

    VgmInfo untagged;
    untagged.title = "Untitled"; // what the loader reports for a log without GD3
    EXPECT_EQ(TrackTags::fromInfo(untagged, TrackTags::Language::english, tune).title, "01 Opening");

    EXPECT_EQ(english.forStem("FM 1").title, "Title (FM 1)");
}

TEST(AlbumGain, ThreeTracksGetOneAlbumGainAndARerunChangesNothing)
{
    testing_support::TempFolder temp;
    juce::Array<juce::File> files;
    const double peaks[] = {dbToGain(-10.0), dbToGain(-20.0), dbToGain(-30.0)};
    std::vector<Loudness> tracks;
    for (int t = 0; t < 3; ++t)
    {
        files.add(temp.file("track " + juce::String(t + 1) + ".flac"));
        auto tags = sampleTags();
        tags.trackNumber = t + 1;
        tracks.push_back(
            exportTagged(files.getLast(), ExportOutputs::flac, sine(1000.0, 5.0, 48000.0, peaks[t], peaks[t]), tags));
    }

    juce::String error;
    const auto album = AlbumGain::measure(files, true, error);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(album.hasIntegrated);
    // Equal lengths: the album is the mean energy of the tracks whose blocks pass the relative gate
    // (10 LU below the ungated mean): -10, -20 and -30 LUFS average to -14.3, so the -30 LUFS
    // track is gated out of the album as its blocks would be out of one long file.
    const auto meanLufs = [](const std::vector<double>& lufs)
    {
        double energy = 0.0;
        for (double l : lufs)
            energy += std::pow(10.0, l / 10.0) / double(lufs.size());
        return 10.0 * std::log10(energy);
    };
    std::vector<double> all, gated;
    for (const auto& track : tracks)
        all.push_back(track.integratedLufs);
    for (double l : all)
        if (l > meanLufs(all) - 10.0)
            gated.push_back(l);
    ASSERT_EQ(gated.size(), 2u);
    EXPECT_NEAR(album.integratedLufs, meanLufs(gated), 0.1);
    EXPECT_NEAR(album.peak, tracks[0].peak, 1e-5) << "the album peak is the loudest track's";

    const auto before = TagWriter::read(files[1], ExportOutputs::flac);
    for (const auto& file : files)
    {
        bool changed = false;
        EXPECT_EQ(AlbumGain::apply(file, album, changed), "");
        EXPECT_TRUE(changed);
    }
    juce::MemoryBlock bytes;
    files[2].loadFileAsData(bytes);
    for (const auto& file : files)
    {
        const auto tags = TagWriter::read(file, ExportOutputs::flac);
        EXPECT_EQ(tags["REPLAYGAIN_ALBUM_GAIN"], TagWriter::formatGain(album.replayGainDb()));
        EXPECT_EQ(tags["REPLAYGAIN_ALBUM_PEAK"], TagWriter::formatPeak(album.peak));
        bool changed = true;
        EXPECT_EQ(AlbumGain::apply(file, album, changed), "");
        EXPECT_FALSE(changed) << "tags already right: the file is left as it is";
    }
    const auto after = TagWriter::read(files[1], ExportOutputs::flac);
    EXPECT_EQ(after["TITLE"], before["TITLE"]);
    EXPECT_EQ(after["REPLAYGAIN_TRACK_GAIN"], before["REPLAYGAIN_TRACK_GAIN"]);
    juce::MemoryBlock again;
    files[2].loadFileAsData(again);
    EXPECT_EQ(bytes, again);
    EXPECT_EQ(temp.folder.findChildFiles(juce::File::findFiles, false, "*").size(), 3) << "no temporary left";
}

TEST(TemporaryOutput, OnlyOurFilesOfDeadWritersOnThisHostAreRemoved)
{
    testing_support::TempFolder temp;
    const auto target = temp.file("tune.flac");
    const auto live = TemporaryOutput::create(target); // ours: this process is running
    ASSERT_TRUE(live.existsAsFile());
    juce::String host;
    int pid = 0;
    ASSERT_TRUE(TemporaryOutput::parse(live, host, pid));
    EXPECT_EQ(pid, int(::getpid()));

    // A writer that is gone: a process id above any the kernel hands out.
    const auto deadName = live.getFileName().replace("-" + juce::String(pid) + "-", "-999999999-");
    const auto dead = temp.file(deadName);
    dead.replaceWithText("stale");
    const auto otherHost = temp.file(deadName.replace("-" + host + "-", "-elsewhere-"));
    otherHost.replaceWithText("another machine's");
    const auto notOurs = temp.file(".tune.flac.part");
    notOurs.replaceWithText("someone else's");
    const auto lookalike = temp.file(".tune.flac.kelvane-x.part");
    lookalike.replaceWithText("no pid");

    EXPECT_EQ(TemporaryOutput::removeStale(temp.folder), 1);
    EXPECT_FALSE(dead.exists());
    for (const auto& kept : {live, otherHost, notOurs, lookalike, target.getSiblingFile(live.getFileName())})
        EXPECT_TRUE(kept.exists()) << kept.getFileName();

    // An export into the folder clears stale files first.
    dead.replaceWithText("stale again");
    exportTagged(target, ExportOutputs::flac, sine(1000.0, 1.0, 48000.0, 0.5, 0.5), sampleTags());
    EXPECT_FALSE(dead.exists());
    EXPECT_TRUE(live.exists());
}
