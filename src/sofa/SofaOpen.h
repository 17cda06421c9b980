#pragma once

#include <mysofa.h>

#include <functional>

namespace orbisona
{
struct SofaOpenSettings
{
    double sampleRate = 0.0;
    bool normalise = false;
    float neighbourAngleStep = 0.5f;
    float neighbourRadiusStep = 0.01f;
};

struct SofaOpenResult
{
    MYSOFA_EASY* easy = nullptr;
    int filterLength = 0;
    int error = MYSOFA_OK;
    double nativeSampleRate = 0;
    bool cancelled = false;
};

SofaOpenResult openSofa (const char* pathUtf8, const SofaOpenSettings&, const std::function<bool()>& cancelled);
} // namespace orbisona
