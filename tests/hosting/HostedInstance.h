// What the hosted tests share: the built VST3 loaded as a DAW loads it,
// test signals and independent measurements (delays, spectra, jumps).
//
// Parameters reach the plug-in with the next processed block; switches act
// when set. `Hosted::apply` delivers the values with a silent block.
#pragma once

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace hosted
{
constexpr double pi = juce::MathConstants<double>::pi;

inline juce::File bundle() { return juce::File (ORBISONA_VST3_BUNDLE); }
inline juce::File resource (const juce::String& name) { return bundle().getChildFile ("Contents/Resources").getChildFile (name); }

//==============================================================================
// Signals and measurements (independent of the plug-in).

inline std::vector<float> noise (int n, float amplitude, int seed)
{
    juce::Random r (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = amplitude * (2.0f * r.nextFloat() - 1.0f);
    return x;
}

inline std::vector<float> sine (int n, double frequency, double rate, float amplitude)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
    return x;
}

/** Interaural delay in seconds from the peak of the cross-correlation of the
    two ears over [start, start + n), refined by a parabola through the peak.
    Positive when the right ear leads (the left ear is a delayed copy). */
inline double interauralDelay (const juce::AudioBuffer<float>& b, int start, int n, double rate)
{
    const float* left = b.getReadPointer (0);
    const float* right = b.getReadPointer (1);
    const int maxLag = (int) std::ceil (0.0015 * rate);
    std::vector<double> c ((size_t) (2 * maxLag + 1));
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double s = 0.0;
        for (int i = start + maxLag; i < start + n - maxLag; ++i)
            s += (double) right[i] * (double) left[i + lag];
        c[(size_t) (lag + maxLag)] = s;
    }
    const int k = (int) (std::max_element (c.begin(), c.end()) - c.begin());
    double offset = 0.0;
    if (k > 0 && k < (int) c.size() - 1)
    {
        const double ym = c[(size_t) k - 1], y0 = c[(size_t) k], yp = c[(size_t) k + 1];
        const double d = ym - 2.0 * y0 + yp;
        if (d < 0.0)
            offset = 0.5 * (ym - yp) / d;
    }
    return ((double) (k - maxLag) + offset) / rate;
}

inline void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * pi / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0);
            for (size_t j = 0; j < len / 2; ++j, wk *= w)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * wk;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

/** Welch power spectrum (Hann windows of 4096, half overlap) of one channel. */
inline std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& b, int channel, int start, int n)
{
    constexpr int size = 4096;
    std::vector<double> p (size / 2 + 1, 0.0);
    std::vector<std::complex<double>> a (size);
    const float* x = b.getReadPointer (channel);
    for (int s = start; s + size <= start + n; s += size / 2)
    {
        for (int i = 0; i < size; ++i)
            a[(size_t) i] = x[s + i] * (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
        fft (a);
        for (size_t k = 0; k < p.size(); ++k)
            p[k] += std::norm (a[k]);
    }
    return p;
}

/** Level in dB of the band [lo, hi) Hz of a spectrum from powerSpectrum. */
inline double bandLevel (const std::vector<double>& p, double rate, double lo, double hi)
{
    const double binWidth = rate / (2.0 * (double) (p.size() - 1));
    double s = 0.0;
    for (size_t k = 1; k < p.size(); ++k)
        if (k * binWidth >= lo && k * binWidth < hi)
            s += p[k];
    return 10.0 * std::log10 (s + 1e-30);
}

/** Right minus left level (dB) in the octave band centred on `centre`; 0 for the whole band. */
inline double levelDifference (const juce::AudioBuffer<float>& b, int start, int n, double rate, double centre)
{
    const auto l = powerSpectrum (b, 0, start, n), r = powerSpectrum (b, 1, start, n);
    const double lo = centre > 0 ? centre / std::sqrt (2.0) : 20.0;
    const double hi = centre > 0 ? centre * std::sqrt (2.0) : 20000.0;
    return bandLevel (r, rate, lo, hi) - bandLevel (l, rate, lo, hi);
}

/** Largest step between neighbouring samples. */
inline float largestJump (const float* x, int n)
{
    float m = 0.0f;
    for (int i = 1; i < n; ++i)
        m = std::max (m, std::abs (x[i] - x[i - 1]));
    return m;
}

//==============================================================================
/** One hosted instance at one sample rate and block size. Main thread. */
class Hosted
{
public:
    Hosted (double sampleRate, int blockSize) : rate (sampleRate), block (blockSize)
    {
        juce::String error;
        instance = orbisona::host::loadVst3 (bundle(), rate, block, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }
        instance->enableAllBuses();
        instance->setNonRealtime (true);
        instance->prepareToPlay (rate, block);
        waitForDataFiles();
    }

    bool ok() const { return instance != nullptr; }

    juce::AudioProcessorParameter& param (const juce::String& name)
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return *p;
        ADD_FAILURE() << "no parameter " << name;
        static juce::AudioParameterBool dummy ({ "dummy", 1 }, "dummy", false);
        return dummy;
    }

    /** A float parameter in its unit (through the plug-in's own text conversion). */
    void set (const juce::String& name, double value)
    {
        auto& p = param (name);
        p.setValue (p.getValueForText (juce::String (value, 6)));
    }

    void setSwitch (const juce::String& name, bool on) { param (name).setValue (on ? 1.0f : 0.0f); }

    /** Delivers every value set so far with a silent block (offline, the
        plug-in acts on them and loads what they choose before it plays the
        block), then clears the processing state. */
    void apply()
    {
        juce::AudioBuffer<float> silent (2, block);
        silent.clear();
        juce::MidiBuffer midi;
        instance->processBlock (silent, midi);
        instance->reset();
    }

    /** Renders `input` (fed to both input channels) block by block and returns
        the two ears. `beforeBlock` (sample position) may change parameters.
        With `paced`, the host gives background work a millisecond per block,
        as a live host's block period would. */
    juce::AudioBuffer<float> render (const std::vector<float>& input, bool paced = true,
                                     const std::function<void (int)>& beforeBlock = {})
    {
        const int total = (int) input.size();
        juce::AudioBuffer<float> out (2, total);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < total; pos += block)
        {
            const int n = std::min (block, total - pos);
            if (beforeBlock)
                beforeBlock (pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                view.copyFrom (c, 0, input.data() + pos, n);
            instance->processBlock (view, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, view, c, 0, n);
            if (paced)
                juce::Thread::sleep (1);
        }
        return out;
    }

    double rate;
    int block;
    std::unique_ptr<juce::AudioPluginInstance> instance;

private:
    /** The first preparation requests the data files; they load in the
        background. A source at the side shows when each has arrived: with
        "ITD Individualization" on it is delayed by the ITD model, with it off
        by the HRIR set's own delays (both 0 until their file is in). The
        other switches are left at their defaults, "Bypass Reverb" on. */
    void waitForDataFiles()
    {
        setSwitch ("Bypass Reverb", true);
        set ("Azimuth", 90.0);
        const auto probe = noise ((int) (0.1 * rate), 0.3f, 1);
        for (bool individual : { true, false })
        {
            setSwitch ("ITD Individualization", individual);
            apply();
            bool arrived = false;
            for (int attempt = 0; attempt < 300 && ! arrived; ++attempt)
            {
                instance->reset();
                const auto out = render (probe, false);
                arrived = interauralDelay (out, 0, out.getNumSamples(), rate) > 0.3e-3;
                if (! arrived)
                    orbisona::host::pumpMessages (50);
            }
            ASSERT_TRUE (arrived) << (individual ? "the ITD model" : "the HRIR set") << " did not load at " << rate << " Hz";
        }
        orbisona::host::pumpMessages (100);
        set ("Azimuth", 0.0);
        apply();
    }
};
} // namespace hosted
