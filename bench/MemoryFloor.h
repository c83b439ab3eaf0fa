#pragma once

// The memory work no echo kernel can avoid, with no arithmetic beyond summing:
// every input sample is recorded into each voice's line, every tap and both
// interpolation points are read, and every output is written. Its time is the
// floor under the processor's kernel on the same machine. Like the kernel, it
// is compiled for the baseline and for AVX2, so each path meets its own floor.

#include "EchoKernel.h"

#include <array>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_FLOOR_AVX2 __attribute__ ((target ("avx2")))
#else
#define VESK_FLOOR_AVX2
#endif

class MemoryFloor
{
public:
    void prepare (double rate, int maxBlockSize)
    {
        sampleRate = rate;
        length = (int) (rate * 0.5);
        for (auto& voice : voices)
            for (auto& line : voice.lines)
                line.assign ((size_t) length, 0.0f);
        sums.assign ((size_t) maxBlockSize, 0.0f);
    }

    void process (std::array<float*, 2> channels, int numSamples, int taps, const std::array<float, 3>& ratios,
                  EchoKernel::Path path)
    {
        if (path == EchoKernel::Path::avx2)
            processAvx2 (channels, numSamples, taps, ratios);
        else
            processBaseline (channels, numSamples, taps, ratios);
    }

private:
    void processBaseline (std::array<float*, 2> channels, int numSamples, int taps, const std::array<float, 3>& ratios)
    {
        work (channels, numSamples, taps, ratios);
    }

    VESK_FLOOR_AVX2 void processAvx2 (std::array<float*, 2> channels, int numSamples, int taps,
                                      const std::array<float, 3>& ratios)
    {
        work (channels, numSamples, taps, ratios);
    }

    __attribute__ ((always_inline)) void work (std::array<float*, 2> channels, int numSamples, int taps,
                                               const std::array<float, 3>& ratios)
    {
        for (int v = 0; v < 3; ++v)
        {
            auto& voice = voices[(size_t) v];
            const int spacing = (int) (sampleRate * 0.125 / (double) (v + 1));
            for (size_t c = 0; c < 2; ++c)
            {
                auto* line = voice.lines[c].data();
                auto* io = channels[c];
                forEachRun (voice.write, numSamples,
                            [&] (int pos, int offset, int count)
                            {
                                for (int i = 0; i < count; ++i)
                                    line[pos + i] = io[offset + i];
                            });

                std::fill (sums.begin(), sums.begin() + numSamples, 0.0f);
                for (int n = 1; n <= taps; ++n)
                    forEachRun (wrap (voice.write - n * spacing), numSamples,
                                [&] (int pos, int offset, int count)
                                {
                                    for (int i = 0; i < count; ++i)
                                        sums[(size_t) (offset + i)] += line[pos + i];
                                });

                auto head = voice.head;
                for (int i = 0; i < numSamples; ++i)
                {
                    head += ratios[(size_t) v];
                    if (head >= (float) length)
                        head -= (float) length;
                    const int a = (int) head;
                    const int b = a + 1 == length ? 0 : a + 1;
                    io[i] = sums[(size_t) i] + line[a] + line[b];
                }
                if (c == 1)
                    voice.head = head;
            }
            voice.write = wrap (voice.write + numSamples);
        }
    }

    struct Voice
    {
        std::array<std::vector<float>, 2> lines;
        int write = 0;
        float head = 0.0f;
    };

    int wrap (int index) const { return ((index % length) + length) % length; }

    // Splits numSamples consecutive line positions from start into runs that do not wrap.
    template <typename Fn> __attribute__ ((always_inline)) void forEachRun (int start, int numSamples, Fn&& fn) const
    {
        for (int done = 0; done < numSamples;)
        {
            const int count = std::min (numSamples - done, length - start);
            fn (start, done, count);
            done += count;
            start = 0;
        }
    }

    double sampleRate = 48000.0;
    int length = 0;
    std::array<Voice, 3> voices;
    std::vector<float> sums;
};
