/*
 * Implements the store's load cycle and its lookups. load() compares a request with the load in
 * flight and the data in use, then either swaps only the callback, retires the active loader, or
 * retires it and starts a new SofaLoaderThread. update(), polled on the owner thread, reaps
 * cancelled loaders that have ended and either abandons a load past loadTimeLimitMs or takes the
 * finished set. Both paths end in complete(), which swaps in the data, publishes the path under
 * the spin lock and fires the callback once. getIr and getWeights convert the position to SOFA
 * Cartesian coordinates and query the current SofaDataSet.
 */
#include "sofa/SofaHandler.h"

#include "shared/ModuleLifetime.h"
#include "sofa/AlertWindowLoadingError.h"

#include <cmath>
namespace orbisona
{
namespace
{
// Single-precision trigonometry, as the lookups have always used; the
// program's azimuth turns the other way from the SOFA convention, hence -y.
void toSofaCartesian (const Point3Spherical<double>& position, float& x, float& y, float& z) noexcept
{
    // Worked example: azimuth pi/2 (the listener's right), elevation 0, distance 1 gives x ≈ 0, y
    // = -1, z = 0, which is the right side in SOFA axes, where y points left.
    const auto az = (float) position.azimuth;
    const auto el = (float) position.elevation;
    const auto cosEl = std::cos (el);
    x = (float) (position.distance * cosEl * std::cos (az));
    y = (float) (-position.distance * cosEl * std::sin (az));
    z = (float) (position.distance * std::sin (el));
}
} // namespace

// A one-sample unit-impulse set is in use from construction, so getIr answers before any load.
SofaHandler::SofaHandler()
    : current (std::make_unique<SofaDataSet> (1)),
      clock ([] { return juce::Time::currentTimeMillis(); })
{
}

SofaHandler::~SofaHandler()
{
    // Cancel everything first, so the threads stop together; each destructor
    // then waits a few milliseconds at most.
    cancelLoads();
    // Destroying a loader cancels it, waits at most its join limit and detaches it if it is still
    // inside the library.
    active.reset();
    cancelled.clear();
}

void SofaHandler::cancelLoads() noexcept
{
    if (active != nullptr)
        active->cancel();
    for (auto& c : cancelled)
        c->cancel();
}

void SofaHandler::setSampleRate (double newSampleRate) noexcept
{
    // Zero is accepted: it is the value meaning "not prepared yet".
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

juce::String SofaHandler::getLoadedFile() const
{
    const juce::SpinLock::ScopedLockType l (loadedFileLock);
    return loadedFileCopy;
}

void SofaHandler::load (const juce::File& file, std::function<void (int)> callback)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! file.exists() || file.isDirectory())
    {
        alertWindowLoadingError (path.toRawUTF8(), -1);
        return;
    }

    // The rate is read once, so the comparisons below and the load that is started all use the
    // same value even if another thread changes it meanwhile.
    const double rate = sampleRate.load();

    // Already in flight: only the newest callback is kept.
    if (active != nullptr && path.equalsIgnoreCase (requestedFile) && rate == requestedRate)
    {
        onLoaded = std::move (callback);
        return;
    }

    // The data in use (resampled to the current rate): nothing to load, and a
    // load of another file in flight is no longer wanted.
    if (path.equalsIgnoreCase (loadedFile) && rate == loadedRate)
    {
        // The data in use becomes the newest request, and retiring the loader leaves nothing to
        // complete, so the previous callback is never called.
        requestedFile = loadedFile;
        requestedRate = loadedRate;
        retireLoad();
        return;
    }

    onLoaded = std::move (callback);
    requestedFile = path;
    requestedRate = rate;
    // Retiring first frees `active` for the new loader; the old loader waits in `cancelled`
    // instead of blocking here.
    retireLoad();
    startLoad();
}

void SofaHandler::retireLoad()
{
    if (active != nullptr)
    {
        active->cancel();
        // A loader that has already ended is destroyed at once, because joining it does not wait.
        // Any other loader is parked until update() sees it end.
        if (active->isDone())
            active.reset();
        else
            cancelled.push_back (std::move (active));
    }
    loading.store (false, std::memory_order_release);
}

void SofaHandler::startLoad()
{
    SofaLoaderThread::Settings s;
    s.file = requestedFile;
    s.sampleRate = requestedRate;
    s.neighbourAngleStep = neighbourAngleStep.load();
    s.neighbourRadiusStep = neighbourRadiusStep.load();
    // The settings are copied now, so setter calls made after this point affect only the next
    // load.
    active = std::make_unique<SofaLoaderThread> (s, openFunction, clock);
    loading.store (true, std::memory_order_release);
    active->start();
}

bool SofaHandler::update()
{
    // Cancelled loads that have ended are joined here.
    for (auto it = cancelled.begin(); it != cancelled.end();)
    {
        if ((*it)->isDone())
            it = cancelled.erase (it);
        else
            ++it;
    }

    if (active == nullptr)
        return false;

    if (! active->isDone())
    {
        // Example: started at 1000 ms, at 5999 ms the load is still waited for (4999 < 5000); at
        // 6000 ms it is abandoned.
        if (clock() - active->getStartTime() < loadTimeLimitMs)
            return true;

        // The library has not returned in time and may never return: report
        // it as a failed open and leave the thread behind.
        const auto path = active->getSettings().file;
        active->cancel();
        // The abandoned thread may return into this module later, so the module must stay loaded.
        orbisona::keepModuleLoaded();
        cancelled.push_back (std::move (active));
        alertWindowLoadingError (path.toRawUTF8(), MYSOFA_READ_ERROR);
        // Recording the path and rate as loaded makes a repeated request for the same file and
        // rate count as "data in use", so it is not retried.
        loadedFile = path;
        loadedRate = requestedRate;
        complete (std::make_unique<SofaDataSet> (0), 0);
        // complete() may have run a callback that called load(), which makes a new load in flight.
        return loading.load();
    }

    auto finished = std::move (active);
    loadedFile = finished->getSettings().file;
    loadedRate = finished->getSettings().sampleRate;
    auto set = finished->takeResult();
    // A missing result becomes an empty set with filter length 0, so `current` is never null.
    if (set == nullptr)
        set = std::make_unique<SofaDataSet> (0);
    const int length = finished->getFilterLength();
    // The run has already ended, so destroying the loader joins it at once.
    finished.reset();
    complete (std::move (set), length);
    return loading.load();
}

void SofaHandler::complete (std::unique_ptr<SofaDataSet> set, int length)
{
    current = std::move (set);
    currentHasData.store (current->hasHandle(), std::memory_order_release);
    // Forces the next getIr to look up even at an unchanged position.
    dataChanged = true;
    loading.store (false, std::memory_order_release);
    {
        const juce::SpinLock::ScopedLockType l (loadedFileLock);
        loadedFileCopy = loadedFile;
    }

    if (onLoaded)
    {
        // The callback is moved out and cleared before it runs. A load() called from inside it can
        // then store a new callback without destroying the function that is running.
        auto callback = std::move (onLoaded); // the callback may call load() again
        onLoaded = nullptr;
        callback (length);
    }
}

int SofaHandler::getWeights (Point3Spherical<double> position, int* indices, float* weights, int maxTerms)
{
    if (! current->hasHandle())
        return 0;
    float x, y, z;
    toSofaCartesian (position, x, y, z);
    // No result is cached here; every call runs the interpolation on the probe set.
    return current->lookupWeights (x, y, z, noInterpolation.load(), indices, weights, maxTerms);
}

SofaIr SofaHandler::getIr (Point3Spherical<double> position)
{
    const bool nearest = noInterpolation.load();
    if (current->hasHandle() && (dataChanged || position != lastPosition || nearest != lastNoInterpolation))
    {
        dataChanged = false;
        lastNoInterpolation = nearest;
        lastPosition = position;

        float x, y, z;
        toSofaCartesian (position, x, y, z);
        bool libraryCalled = false;
        // The return value is not needed. On failure the set keeps its previous front result,
        // which the getters below still return.
        current->lookup (x, y, z, nearest, libraryCalled);
        if (libraryCalled)
            ++numLookups;
    }

    SofaIr ir;
    ir.filterLength = current->getFilterLength();
    // Without a handle lastPosition is not updated, so the position reported is that of the last
    // lookup ({0, 0, 1} before any).
    ir.position = lastPosition;
    ir.left = current->getLeft();
    ir.right = current->getRight();
    ir.delayLeft = current->getDelayLeft();
    ir.delayRight = current->getDelayRight();
    return ir;
}
} // namespace orbisona
