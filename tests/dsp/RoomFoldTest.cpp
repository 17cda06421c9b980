// The fold of the studio chain: one pair per room direction equals the room
// segments convolved with the decoder filters and summed per ear.
#include <gtest/gtest.h>
#include "dsp/RoomFold.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using namespace orbisona;

TEST (RoomFold, EqualsThePlainChainForEveryChannelCount)
{
    constexpr int S = 333, F = 71;
    juce::Random random (7);
    std::vector<float> room (9 * S), filters (18 * F);
    for (auto& x : room)
        x = random.nextFloat() * 2.0f - 1.0f;
    for (auto& x : filters)
        x = random.nextFloat() * 2.0f - 1.0f;

    for (int channels : { 1, 3, 4, 9 })
    {
        RoomFold fold;
        fold.setDecoder (filters.data(), F, channels, S);
        ASSERT_EQ (fold.getFoldedLength(), S + F - 1);
        std::vector<float> pair[2] = { std::vector<float> (S + F - 1), std::vector<float> (S + F - 1) };
        fold.fold (room.data(), pair[0].data(), pair[1].data());

        for (int ear = 0; ear < 2; ++ear)
        {
            double error = 0.0, energy = 0.0;
            for (int n = 0; n < S + F - 1; ++n)
            {
                double expected = 0.0;
                for (int j = 0; j < channels; ++j)
                    for (int k = std::max (0, n - F + 1); k <= std::min (n, S - 1); ++k)
                        expected += (double) room[(size_t) (j * S + k)] * (double) filters[(size_t) ((2 * j + ear) * F + n - k)];
                error += (pair[ear][(size_t) n] - expected) * (pair[ear][(size_t) n] - expected);
                energy += expected * expected;
            }
            EXPECT_LT (10.0 * std::log10 (error / energy), -100.0) << channels << " channels, ear " << ear;
        }
    }
}

TEST (RoomFold, EmptyInputsGiveNoPair)
{
    std::vector<float> filters (18 * 4, 1.0f);
    RoomFold fold;
    fold.setDecoder (filters.data(), 4, 9, 0);
    EXPECT_EQ (fold.getFoldedLength(), 0);
    fold.setDecoder (filters.data(), 0, 9, 100);
    EXPECT_EQ (fold.getFoldedLength(), 0);
}

TEST (RoomFold, LeavesTheSharedPlansHolderCountAsItFoundIt)
{
    // The module frees FFTW's memory at unload only when no holder of the
    // shared plans is left: a fold must neither take nor drop such a hold.
    const int before = fftw::realPlansHolders();
    {
        std::vector<float> filters (18 * 50, 0.5f), room (9 * 400, 0.25f), left (449), right (449);
        RoomFold fold;
        fold.setDecoder (filters.data(), 50, 9, 400);
        fold.fold (room.data(), left.data(), right.data());
        fold.setDecoder (filters.data(), 50, 4, 1200); // another transform size
        EXPECT_EQ (fftw::realPlansHolders(), before);
    }
    EXPECT_EQ (fftw::realPlansHolders(), before);
}
