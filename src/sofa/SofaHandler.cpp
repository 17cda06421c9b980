#include "sofa/SofaHandler.h"

#include "sofa/AlertWindowLoadingError.h"

#include <cmath>

SofaHandler::SofaHandler()
    : current (new SofaDataSet (1)),
      loaderThread (std::make_unique<SofaLoaderThread>())
{
}

SofaHandler::~SofaHandler()
{
    stopTimer();
    SofaLoaderThread::dispose (std::move (loaderThread));
    delete incoming.exchange (nullptr);
    delete current;
    reclaimRetired();
}

void SofaHandler::setSampleRate (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate >= 0.0)
        sampleRate.store (newSampleRate);
}

void SofaHandler::setNeighbourAngleStep (float degrees) noexcept
{
    if (std::isfinite (degrees) && degrees > 0.0f)
        neighbourAngleStep.store (degrees);
}

void SofaHandler::setNeighbourRadiusStep (float metres) noexcept
{
    if (std::isfinite (metres) && metres > 0.0f)
        neighbourRadiusStep.store (metres);
}

bool SofaHandler::hasData() const noexcept
{
    if (incoming.load (std::memory_order_acquire) != nullptr)
        return incomingHasData.load (std::memory_order_acquire);
    return currentHasData.load (std::memory_order_acquire);
}

void SofaHandler::load (const juce::File& file, std::function<void (int)> callback)
{
    reclaimRetired();

    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! file.exists() || file.isDirectory())
    {
        alertWindowLoadingError (path.toRawUTF8(), -1);
        return;
    }

    // The file already loaded (any letter case) is kept, unless the host rate
    // changed since: the data is resampled to the rate given at load time, and
    // the stages expect data at the current rate.
    if (path.equalsIgnoreCase (loadedFile) && loadedRate == sampleRate.load())
        return;

    onLoaded = std::move (callback);
    requestedFile = path;
    requestedRate = sampleRate.load();

    // A load is pending (running, or ended and not yet completed by the
    // timer): the timer picks the new request up when it completes that one.
    if (isTimerRunning())
        return;

    startLoader();
}

void SofaHandler::startLoader()
{
    auto& loader = *loaderThread;
    loader.file = requestedFile;
    loader.sampleRate = requestedRate;
    loader.neighbourAngleStep = neighbourAngleStep.load();
    loader.neighbourRadiusStep = neighbourRadiusStep.load();
    loader.startThread();
    startTimer (timerPeriodMs);
}

void SofaHandler::timerCallback()
{
    reclaimRetired();

    auto& loader = *loaderThread;
    if (loader.isThreadRunning())
        return;

    loadedFile = loader.file;
    loadedRate = loader.sampleRate;
    const int length = loader.filterLength;

    // Take the result out of the loader before it may run again.
    auto finished = std::move (loader.result);
    if (finished == nullptr)
        finished = std::make_unique<SofaDataSet> (0);

    incomingHasData.store (finished->hasHandle(), std::memory_order_release);
    // A set nobody took over yet is replaced: getIr takes sets out of
    // `incoming` with an exchange, so the one returned here is unused.
    delete incoming.exchange (finished.release(), std::memory_order_acq_rel);

    if (! requestedFile.equalsIgnoreCase (loadedFile) || requestedRate != loadedRate)
    {
        startLoader();
        return;
    }

    stopTimer();

    if (onLoaded)
    {
        auto callback = onLoaded; // the callback may call load() and replace onLoaded
        callback (length);
    }
}

SofaIr SofaHandler::getIr (Point3Spherical<double> position)
{
    bool tookOver = false;
    if (auto* fresh = incoming.exchange (nullptr, std::memory_order_acq_rel))
    {
        retire (current);
        current = fresh;
        currentHasData.store (fresh->hasHandle(), std::memory_order_release);
        tookOver = true;
    }

    if (current->hasHandle() && (tookOver || position != lastPosition))
    {
        lastPosition = position;

        // Single-precision trigonometry; the program's azimuth turns the other
        // way from the SOFA convention, hence -y.
        const auto az = (float) position.azimuth;
        const auto el = (float) position.elevation;
        const auto cosEl = std::cos (el);
        const auto x = (float) (position.distance * cosEl * std::cos (az));
        const auto y = (float) (-position.distance * cosEl * std::sin (az));
        const auto z = (float) (position.distance * std::sin (el));

        bool libraryCalled = false;
        current->lookup (x, y, z, noInterpolation.load(), libraryCalled);
        if (libraryCalled)
            ++numLookups;
    }

    SofaIr ir;
    ir.filterLength = current->getFilterLength();
    ir.position = lastPosition;
    ir.left = current->getLeft();
    ir.right = current->getRight();
    ir.delayLeft = current->getDelayLeft();
    ir.delayRight = current->getDelayRight();
    return ir;
}

void SofaHandler::retire (SofaDataSet* old) noexcept
{
    if (old == nullptr)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        delete old;
        reclaimRetired();
        return;
    }

    // Off the message thread nothing is freed: push onto the retired list.
    auto* head = retired.load (std::memory_order_relaxed);
    do
        old->nextRetired = head;
    while (! retired.compare_exchange_weak (head, old, std::memory_order_release, std::memory_order_relaxed));
}

void SofaHandler::reclaimRetired() noexcept
{
    auto* set = retired.exchange (nullptr, std::memory_order_acquire);
    while (set != nullptr)
    {
        auto* next = set->nextRetired;
        delete set;
        set = next;
    }
}
