/*
 * Keeps two level-correction sections per ear current with the source position and applies them to
 * the direct sound. On the worker, setPosition folds the angles into a lateral angle, and
 * updateCoefficients looks that angle up once the position moves past the thresholds, checks the
 * result and stages it. takeUpdates then moves the staged coefficients into a DirectPathSet. On
 * the audio thread, install writes the first set into currentBank and later sets into newBank, and
 * process crossfades to newBank over one block before adopting it. prepareToPlay reloads the model
 * on a sample-rate change, and each completed load replays the stored position.
 */
#include "dsp/IldEncoder.h"
#include "sofa/AlertWindowLoadingError.h"
#include "sofa/ResourceFiles.h"

#include <juce_events/juce_events.h>
#include <cmath>
#include <sstream>
namespace orbisona
{

// prepareToPlay derives the per-rate file name from this base file.
IldEncoder::IldEncoder()
    : ildFile (getResourceDirFile().getChildFile ("orbisona_ild_model.sofa"))
{
}

juce::File IldEncoder::fileForSampleRate (const juce::File& base, double rate)
{
    std::ostringstream s;
    s << rate; // default stream formatting: 48000, 44100, 88200.5
    // Example: base orbisona_ild_model.sofa at 48000 gives orbisona_ild_model_48000.sofa in the
    // same folder.
    return base.getSiblingFile (base.getFileNameWithoutExtension() + "_" + juce::String (s.str()) + base.getFileExtension());
}

void IldEncoder::prepareToPlay (double newSampleRate, int newBlockSize)
{
    ildSofa.setSampleRate (newSampleRate);
    ildSofa.setNeighbourAngleStep (5.0f);
    ildSofa.setNeighbourRadiusStep (0.01f);
    // Resized on every prepare so the crossfade can hold a full block of the new bank's signal.
    ildCrossfadeBuffer.setSize (2, newBlockSize, false, true, false);
    blockSize = newBlockSize;
    // Only a rate change reloads the model; sampleRate starts at 0, so the first prepare always
    // loads.
    if (newSampleRate != sampleRate)
    {
        sampleRate = newSampleRate;
        loadSofaIld (fileForSampleRate (ildFile, newSampleRate));
    }
}

void IldEncoder::loadSofaIld (juce::File file)
{
    // The callback runs when the load completes and receives the loaded filter length.
    ildSofa.load (file, [this] (int length) {
        // A model needs ten values per ear (two sections of five): a file
        // that opens with fewer is reported like a bad file and not used.
        if (length > 0 && length < numStages * coefficientsPerStage)
            alertWindowLoadingError (ildSofa.getLoadedFile().toRawUTF8(), MYSOFA_INVALID_FORMAT);
        // Forcing makes the new model apply even when the position has not moved past the
        // thresholds.
        forceUpdate = true;
        // `position` is already folded, so setPosition reproduces it.
        const auto p = position;
        setPosition (p.azimuth, p.elevation, p.distance);
    });
}

void IldEncoder::setPosition (double azimuth, double elevation, double distance)
{
    // Non-finite input is ignored, so the previous position and coefficients stay.
    if (! (std::isfinite (azimuth) && std::isfinite (elevation) && std::isfinite (distance)))
        return;

    const double halfPi = juce::MathConstants<double>::halfPi;
    const double pi = juce::MathConstants<double>::pi;
    // The model depends only on the lateral angle, so rear angles are mirrored to the front: 2.0
    // rad becomes about 1.14 rad.
    if (azimuth >= halfPi)
        azimuth = pi - azimuth;
    if (azimuth <= -halfPi)
        azimuth = -pi - azimuth;
    // cos(elevation) shrinks the lateral angle as the source rises, e.g. 0.5 rad at an elevation
    // of about 1.047 rad gives 0.25; elevation is then stored as 0.
    const double lateral = azimuth * (double) std::cos ((float) elevation);

    position = { lateral, 0.0, distance };
    updateCoefficients (position);
}

bool IldEncoder::isStable (const float* c) noexcept
{
    for (int i = 0; i < 5; ++i)
        if (! std::isfinite (c[i]))
            return false;
    const float a1 = c[3], a2 = c[4];
    // Stability triangle for the denominator 1 + a1 z^-1 + a2 z^-2: both conditions put the poles
    // inside the unit circle. Example: a1 = -1.8 and a2 = 0.81 pass, since 1.8 < 1.81.
    return std::abs (a2) < 1.0f && std::abs (a1) < 1.0f + a2;
}

void IldEncoder::updateCoefficients (const Point3Spherical<double>& target)
{
    if (! ildSofa.hasData())
        return;

    if (! forceUpdate
        && std::abs (target.azimuth - lastPosition.azimuth) <= angleThreshold
        && std::abs (target.elevation - lastPosition.elevation) <= angleThreshold
        && std::abs (target.distance - lastPosition.distance) <= distanceThreshold)
        return;
    // Updated before validation, so rejected data is not retried until the position moves past the
    // thresholds again or an update is forced.
    lastPosition = target;
    forceUpdate = false;

    const auto c = ildSofa.getIr (target);
    // Short or missing data leaves the previously staged coefficients in place.
    if (c.filterLength < numStages * coefficientsPerStage || c.left == nullptr || c.right == nullptr)
        return;
    // All four sections are checked before any is copied, so a bank is never half replaced.
    for (int s = 0; s < numStages; ++s)
        if (! isStable (c.left + 5 * s) || ! isStable (c.right + 5 * s))
            return;

    for (int s = 0; s < numStages; ++s)
    {
        std::copy (c.left + 5 * s, c.left + 5 * s + 5, leftCoefficients);
        std::copy (c.right + 5 * s, c.right + 5 * s + 5, rightCoefficients);
        // builtCoefficients order is stage 0 left, stage 0 right, stage 1 left, stage 1 right,
        // which are the bank indexes install uses.
        std::copy (leftCoefficients, leftCoefficients + 5, builtCoefficients[(size_t) (2 * s)].begin());
        std::copy (rightCoefficients, rightCoefficients + 5, builtCoefficients[(size_t) (2 * s + 1)].begin());
    }
    // A newer update before takeUpdates overwrites these, so only the latest coefficients reach
    // the audio thread.
    builtBank = true;
}

void IldEncoder::takeUpdates (orbisona::DirectPathSet& set)
{
    if (! builtBank)
        return;
    set.hasIld = true;
    set.ild = builtCoefficients;
    // Cleared so the same coefficients are not sent again in a later set.
    builtBank = false;
}

void IldEncoder::install (const orbisona::DirectPathSet& set) noexcept
{
    if (! set.hasIld)
        return;
    // The first set goes straight into currentBank with no crossfade; later sets go into newBank
    // for process to fade in, and a second set before the next block overwrites the first.
    auto& bank = bankInstalled.load() ? newBank : currentBank;
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& c = set.ild[i];
        bank[i].setCoefficients (c[0], c[1], c[2], c[3], c[4]);
    }
    if (bankInstalled.load())
        newBankReady.store (true);
    else
        bankInstalled.store (true);
}

void IldEncoder::process (juce::AudioBuffer<float>& direct, int n)
{
    if (n <= 0)
        return;

    // exchange consumes the flag, so one installed set starts exactly one crossfade.
    if (newBankReady.exchange (false))
    {
        // The new sections start from the running sections' state, so their
        // output joins the signal's past instead of starting from old memory.
        for (int i = 0; i < 4; ++i)
            newBank[i].copyStateFrom (currentBank[i]);
        crossfadeDone.store (false);
        // newBank must filter the same unfiltered input as currentBank, so that input is copied
        // before currentBank filters it in place.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (ildCrossfadeBuffer.getWritePointer (ch), direct.getReadPointer (ch), n);
    }
    const bool crossfading = ! crossfadeDone.load();

    // Both ears' two sections in one interleaved pass (latency-bound otherwise).
    LockedBiquad::processStereoCascade (currentBank, direct.getWritePointer (0), direct.getWritePointer (1), n);
    if (crossfading)
        LockedBiquad::processStereoCascade (newBank, ildCrossfadeBuffer.getWritePointer (0), ildCrossfadeBuffer.getWritePointer (1), n);

    if (crossfading)
    {
        // Linear fade across the block: for n = 4 the old weights are 1, 0.75, 0.5, 0.25 and the
        // new ones 0, 0.25, 0.5, 0.75.
        const float step = 1.0f / (float) n;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = direct.getWritePointer (ch);
            const float* in = ildCrossfadeBuffer.getReadPointer (ch);
            float fadeOut = 1.0f, fadeIn = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                out[i] = out[i] * fadeOut + in[i] * fadeIn;
                fadeOut -= step;
                fadeIn += step;
            }
        }
        // The new sections, state included, carry on: keeping the old
        // sections' state under the new coefficients would step the output.
        for (int i = 0; i < 4; ++i)
        {
            currentBank[i].copyCoefficientsFrom (newBank[i]);
            currentBank[i].copyStateFrom (newBank[i]);
        }
        bankInstalled.store (true);
        crossfadeDone.store (true);
    }
}

void IldEncoder::reset()
{
    // Only the filter state is cleared; coefficients and a pending newBankReady stay as they are.
    for (auto& b : currentBank)
        b.clearState();
    for (auto& b : newBank)
        b.clearState();
    // Valid coefficients stay active (see the class comment).
}
} // namespace orbisona
