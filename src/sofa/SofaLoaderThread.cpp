#include "sofa/SofaLoaderThread.h"

#include "sofa/AlertWindowLoadingError.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
std::atomic<int> numAbandoned { 0 };

/** Plain read of the file: records its own sampling rate and refuses source
    positions that would make libmysofa's neighbourhood set-up loop forever
    (non-finite values, or distances the radius step cannot walk through).
    Returns MYSOFA_OK or an error code. Loader thread. */
int checkFile (const juce::String& path, float radiusStep, double& nativeRate)
{
    int err = MYSOFA_OK;
    auto* hrtf = mysofa_load (path.toRawUTF8(), &err);
    if (hrtf == nullptr)
        return err != MYSOFA_OK ? err : MYSOFA_READ_ERROR;

    const auto& rate = hrtf->DataSamplingRate;
    if (rate.values != nullptr && rate.elements > 0 && std::isfinite (rate.values[0]))
        nativeRate = rate.values[0];

    const auto& positions = hrtf->SourcePosition;
    char typeName[] = "Type";
    const char* type = mysofa_getAttribute (positions.attributes, typeName);
    const bool cartesian = type != nullptr && std::strcmp (type, "cartesian") == 0;
    const double farthest = (double) radiusStep * 100000.0;

    int result = MYSOFA_OK;
    if (positions.values != nullptr)
    {
        for (unsigned int i = 0; i < positions.elements; ++i)
            if (! std::isfinite (positions.values[i]))
                result = MYSOFA_INVALID_FORMAT;

        for (unsigned int i = 0; i + 2 < positions.elements && result == MYSOFA_OK; i += 3)
        {
            const double a = positions.values[i], b = positions.values[i + 1], c = positions.values[i + 2];
            if ((cartesian ? std::sqrt (a * a + b * b + c * c) : std::abs (c)) > farthest)
                result = MYSOFA_INVALID_FORMAT;
        }
    }

    mysofa_free (hrtf);
    return result;
}
} // namespace

SofaLoaderThread::SofaLoaderThread()
    : juce::Thread ("Sofa loader thread"),
      openFunction (&mysofa_open_advanced),
      clock ([] { return juce::Time::currentTimeMillis(); })
{
}

SofaLoaderThread::~SofaLoaderThread()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void SofaLoaderThread::setOpenFunction (OpenFunction function)
{
    openFunction = function ? std::move (function) : OpenFunction (&mysofa_open_advanced);
}

void SofaLoaderThread::setClock (ClockFunction function)
{
    if (function)
        clock = std::move (function);
}

void SofaLoaderThread::run()
{
    const auto t0 = clock();

    result.reset();
    filterLength = 0;

    double nativeRate = 0.0;
    MYSOFA_EASY* easy = nullptr;
    bool abandoned = false;

    int err = checkFile (file, neighbourRadiusStep, nativeRate);
    if (err == MYSOFA_OK)
    {
        if (threadShouldExit())
        {
            abandoned = true; // the owner is going away: skip the long part
        }
        else
        {
            int length = 0;
            easy = openFunction (file.toRawUTF8(), (float) sampleRate, &length, &err,
                                 normalise, neighbourAngleStep, neighbourRadiusStep);
            filterLength = length;
        }
    }
    error = err;

    if (easy != nullptr)
    {
        result = std::make_unique<SofaDataSet> (easy, filterLength, nativeRate);
        filterLength = result->getFilterLength();
    }
    else
    {
        if (error == MYSOFA_OK)
            error = MYSOFA_INTERNAL_ERROR;
        if (! abandoned)
            alertWindowLoadingError (file.toRawUTF8(), error);
        filterLength = 0;
        result = std::make_unique<SofaDataSet> (0);
    }

    const auto t1 = clock();
    if (t1 - t0 >= safeguardStopMs)
    {
        const auto name = file.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
        const float seconds = (float) (clock() - t0) / 1000.0f;
        std::printf ("WARNING: sofa file %s loading duration (%.2fs) above safeguard thread stop duration (%.2fs), suggest increasing it. \n",
                     name.toRawUTF8(), (double) seconds, (double) safeguardStopMs / 1000.0);

        if (easy != nullptr && result->getSampleRate() != resamplingReferenceRate)
            std::printf ("-> Problem likely due to resampling from %.0fHz to %.0fHz. \n",
                         resamplingReferenceRate, result->getSampleRate());
        std::fflush (stdout);
    }
}

int SofaLoaderThread::getNumAbandoned() noexcept { return numAbandoned.load(); }

void SofaLoaderThread::dispose (std::unique_ptr<SofaLoaderThread> thread)
{
    if (thread == nullptr)
        return;

    thread->signalThreadShouldExit();
    if (thread->waitForThreadToExit (safeguardStopMs))
        return; // ended: deleted here

    // The open is still inside the library: leave the thread and everything it
    // uses alive, and delete it once it has returned.
    ++numAbandoned;
    auto* running = thread.release();
    auto reap = [running]
    {
        running->waitForThreadToExit (-1);
        delete running;
        --numAbandoned;
    };

    if (! juce::Thread::launch (reap))
        reap();
}
