#include "sofa/SofaResampler.h"

#include "dsp/FftwSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <vector>

namespace orbisona
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** The band kept, as fractions of the lower Nyquist frequency: flat up to
    passbandEdge, raised-cosine roll-off to zero at 1. */
constexpr double passbandEdge = 0.95;

/** Zeros after each response in the FFT path, counted at the lower of the two
    rates. The FFT treats the padded response as periodic; with this gap the
    interpolation kernel (its roll-off makes it decay as 1/t^3, below -80 dB
    past about 100 samples) sees only silence across the wrap-around. */
constexpr int guardSamples = 128;

/** Half-width of the direct-path kernel, in samples at the lower rate, and
    the Kaiser window's shape (about 80 dB stop-band rejection). Its transition
    band is centred on the FFT path's, at 0.975 of the lower Nyquist. */
constexpr int directHalfWidth = 128;
constexpr double kaiserBeta = 8.0;
constexpr int tableStepsPerSample = 512;

/** Cancellation is asked after this many responses, or sooner once this much
    work (about one unit per sample transformed or ten per tap) was done. */
constexpr int responsesPerSlice = 32;
constexpr std::int64_t workPerSlice = 1 << 18;

double bandGain (double u)
{
    if (u <= passbandEdge)
        return 1.0;
    if (u >= 1.0)
        return 0.0;
    return 0.5 * (1.0 + std::cos (pi * (u - passbandEdge) / (1.0 - passbandEdge)));
}

bool isWholeRate (double rate) { return rate == std::floor (rate) && rate < 1.0e9; }

/** Smallest number >= n whose only prime factors are 2, 3, 5 and 7 (sizes
    FFTW transforms fastest). */
std::int64_t nextSmooth (std::int64_t n)
{
    for (;; ++n)
    {
        auto m = n;
        for (std::int64_t p : { 2, 3, 5, 7 })
            while (m % p == 0)
                m /= p;
        if (m == 1)
            return n;
    }
}

/** Asks `cancelled` between slices of work. */
class Slices
{
public:
    explicit Slices (const std::function<bool()>& c) : cancelled (c) {}

    /** Call before each response with the work it will take. */
    bool stopBefore (std::int64_t work)
    {
        const bool ask = count == 0 || count >= responsesPerSlice || done >= workPerSlice;
        if (ask)
        {
            count = 0;
            done = 0;
        }
        ++count;
        done += work;
        return ask && cancelled && cancelled();
    }

private:
    const std::function<bool()>& cancelled;
    int count = 0;
    std::int64_t done = 0;
};

/** FFT path: each response, zero-padded to inSize = c * down samples, is
    transformed, its spectrum band-limited and cut or extended to
    outSize = c * up bins' worth, and transformed back at the new rate. */
class FftPath
{
public:
    FftPath (int inSize_, int outSize_) : inSize (inSize_), outSize (outSize_)
    {
        in.allocate ((size_t) inSize);
        out.allocate ((size_t) outSize);
        spectrum.allocate (2 * (size_t) (std::max (inSize, outSize) / 2 + 1));

        // Bins up to the lower Nyquist frequency carry the band gain and the
        // 1 / inSize that makes the unnormalised transform pair keep sample
        // values; the rest of the output spectrum is zero.
        keptBins = std::min (inSize, outSize) / 2 + 1;
        gains.resize ((size_t) keptBins);
        const double half = std::min (inSize, outSize) / 2.0;
        for (int k = 0; k < keptBins; ++k)
            gains[(size_t) k] = (float) (bandGain (k / half) / inSize);

        std::lock_guard<std::mutex> lock (fftw::plannerMutex());
        forward = fftwf_plan_dft_r2c_1d (inSize, in.get(), spectrum.complex(), FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d (outSize, spectrum.complex(), out.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }

    ~FftPath()
    {
        std::lock_guard<std::mutex> lock (fftw::plannerMutex());
        if (forward != nullptr)
            fftwf_destroy_plan (forward);
        if (inverse != nullptr)
            fftwf_destroy_plan (inverse);
    }

    bool isValid() const { return forward != nullptr && inverse != nullptr && in.get() != nullptr && out.get() != nullptr && spectrum.get() != nullptr; }

    std::int64_t work() const { return inSize + outSize; }

    void process (const float* source, int length, float* dest, int destLength)
    {
        std::copy (source, source + length, in.get());
        std::fill (in.get() + length, in.get() + inSize, 0.0f);
        fftwf_execute (forward);

        auto* bins = spectrum.complex();
        for (int k = 0; k < keptBins; ++k)
        {
            bins[k][0] *= gains[(size_t) k];
            bins[k][1] *= gains[(size_t) k];
        }
        for (int k = keptBins; k <= outSize / 2; ++k)
            bins[k][0] = bins[k][1] = 0.0f;

        fftwf_execute (inverse);
        std::copy (out.get(), out.get() + destLength, dest);
    }

private:
    int inSize, outSize, keptBins = 0;
    fftw::AlignedFloats in, out, spectrum;
    std::vector<float> gains;
    fftwf_plan forward = nullptr, inverse = nullptr;
};

/** Direct path for ratios without a small fraction: each output sample is a
    windowed-sinc sum over the input samples around its time. */
class DirectPath
{
public:
    DirectPath (double fromRate, double toRate)
        : step (fromRate / toRate), scale (std::min (1.0, toRate / fromRate))
    {
        // Kernel against the distance in samples of the lower rate, tabulated
        // from 0 to directHalfWidth; cutoff at the middle of the roll-off.
        const double cutoff = 0.5 * (1.0 + passbandEdge);
        const double norm = std::cyl_bessel_i (0.0, kaiserBeta);
        table.resize ((size_t) directHalfWidth * tableStepsPerSample + 2, 0.0f);
        for (size_t i = 0; i + 1 < table.size(); ++i)
        {
            const double x = (double) i / tableStepsPerSample;
            const double r = x / directHalfWidth;
            if (r >= 1.0)
                break;
            const double sinc = x == 0.0 ? 1.0 : std::sin (pi * cutoff * x) / (pi * cutoff * x);
            table[i] = (float) (cutoff * sinc * std::cyl_bessel_i (0.0, kaiserBeta * std::sqrt (1.0 - r * r)) / norm);
        }
        reach = directHalfWidth / scale;
    }

    std::int64_t work (int destLength) const { return (std::int64_t) destLength * (std::int64_t) (2.0 * reach) / 8; }

    void process (const float* source, int length, float* dest, int destLength) const
    {
        for (int m = 0; m < destLength; ++m)
        {
            const double t = m * step;
            const auto first = std::max (0, (int) std::ceil (t - reach));
            const auto last = std::min (length - 1, (int) std::floor (t + reach));
            double sum = 0.0;
            for (int n = first; n <= last; ++n)
            {
                const double x = std::abs (t - n) * scale * tableStepsPerSample;
                const auto i = (size_t) x;
                if (i + 1 >= table.size())
                    continue;
                const double frac = x - (double) i;
                sum += source[n] * (table[i] + frac * (table[i + 1] - table[i]));
            }
            dest[m] = (float) (sum * scale);
        }
    }

private:
    double step, scale, reach = 0.0;
    std::vector<float> table;
};
} // namespace

int resampleSofa (MYSOFA_HRTF& hrtf, double targetRate, const std::function<bool()>& cancelled)
{
    if (! std::isfinite (targetRate) || targetRate < sofaMinimumSampleRate)
        return MYSOFA_INVALID_FORMAT;

    auto& rates = hrtf.DataSamplingRate;
    if (rates.values == nullptr || rates.elements == 0 || ! std::isfinite (rates.values[0]) || rates.values[0] <= 0.0f)
        return MYSOFA_INVALID_FORMAT;

    const double ownRate = rates.values[0];
    if (ownRate == targetRate)
        return MYSOFA_OK;

    const std::int64_t length = hrtf.N;
    const std::int64_t responses = (std::int64_t) hrtf.M * hrtf.R;
    if (length <= 0 || responses <= 0 || hrtf.DataIR.values == nullptr
        || (std::int64_t) hrtf.DataIR.elements < responses * length)
        return MYSOFA_INVALID_FORMAT;

    // Output length ceil (N * target / own), exactly for whole-number rates.
    const bool whole = isWholeRate (ownRate) && isWholeRate (targetRate);
    std::int64_t newLength = 0;
    std::int64_t up = 0, down = 0; // target / own as a reduced fraction
    if (whole)
    {
        const auto from = (std::int64_t) ownRate, to = (std::int64_t) targetRate;
        newLength = (length * to + from - 1) / from;
        const auto g = std::gcd (from, to);
        up = to / g;
        down = from / g;
    }
    else
    {
        const double exact = (double) length * targetRate / ownRate;
        newLength = (std::int64_t) std::ceil (exact - exact * 1.0e-12);
    }
    newLength = std::max<std::int64_t> (newLength, 1);

    const std::int64_t newElements = responses * newLength;
    if (newLength > std::numeric_limits<int>::max() || newElements > std::numeric_limits<unsigned int>::max())
        return MYSOFA_NO_MEMORY;

    // FFT sizes: the response plus its guard at the input rate, rounded up to
    // a multiple of `down` so that the output size is a whole number.
    const double guardIn = std::ceil (guardSamples * std::max (1.0, ownRate / targetRate));
    const auto needed = length + (std::int64_t) guardIn;
    std::int64_t fftIn = 0, fftOut = 0;
    if (whole)
    {
        const auto multiple = nextSmooth ((needed + down - 1) / down);
        fftIn = multiple * down;
        fftOut = multiple * up;
        if (fftIn > 2 * needed + 4096 || fftOut > std::numeric_limits<int>::max() / 2)
            fftIn = fftOut = 0; // the fraction is not small: direct path
    }

    auto* newData = static_cast<float*> (std::malloc ((size_t) newElements * sizeof (float)));
    if (newData == nullptr)
        return MYSOFA_NO_MEMORY;

    Slices slices (cancelled);
    const float* source = hrtf.DataIR.values;
    int result = MYSOFA_OK;

    try
    {
        if (fftIn > 0)
        {
            FftPath path ((int) fftIn, (int) fftOut);
            if (! path.isValid())
                result = MYSOFA_NO_MEMORY;

            for (std::int64_t i = 0; i < responses && result == MYSOFA_OK; ++i)
            {
                // A silent response (an unused receiver) stays silent: no transform.
                const float* in = source + i * length;
                if (std::all_of (in, in + length, [] (float v) { return v == 0.0f; }))
                    std::fill (newData + i * newLength, newData + (i + 1) * newLength, 0.0f);
                else if (slices.stopBefore (path.work()))
                    result = sofaLoadCancelled;
                else
                    path.process (in, (int) length, newData + i * newLength, (int) newLength);
            }
        }
        else
        {
            const DirectPath path (ownRate, targetRate);
            for (std::int64_t i = 0; i < responses && result == MYSOFA_OK; ++i)
            {
                if (slices.stopBefore (path.work ((int) newLength)))
                    result = sofaLoadCancelled;
                else
                    path.process (source + i * length, (int) length, newData + i * newLength, (int) newLength);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        result = MYSOFA_NO_MEMORY;
    }

    if (result != MYSOFA_OK)
    {
        std::free (newData);
        return result;
    }

    std::free (hrtf.DataIR.values);
    hrtf.DataIR.values = newData;
    hrtf.DataIR.elements = (unsigned int) newElements;
    hrtf.N = (unsigned int) newLength;

    const double ratio = targetRate / ownRate;
    auto& delays = hrtf.DataDelay;
    if (delays.values != nullptr)
        for (unsigned int i = 0; i < delays.elements; ++i)
            delays.values[i] = (float) (delays.values[i] * ratio);

    for (unsigned int i = 0; i < rates.elements; ++i)
        rates.values[i] = (float) targetRate;

    return MYSOFA_OK;
}
} // namespace orbisona
