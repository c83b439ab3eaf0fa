#pragma once

// A plain, unoptimised model of the echo chain, written from the description of
// the effect rather than from the processor's code: every tap index is reduced
// modulo the line length, every gain is a fresh power, and the samples are kept
// in double precision. Only the pitched read head is a 32-bit float, advanced
// and wrapped sample by sample, because its rounding decides which samples it
// lands on.

#include "RandomSettings.h"

#include <array>
#include <cmath>
#include <vector>

class ReferenceEcho
{
public:
    explicit ReferenceEcho (double rate) : sampleRate (rate), length ((int) (rate * 0.5))
    {
        for (auto& voice : voices)
            for (auto& line : voice.lines)
                line.assign ((size_t) length, 0.0);
    }

    // Runs the chain over one block of a stereo stream, in place.
    void process (std::vector<double>& left, std::vector<double>& right, const EchoSettings& settings)
    {
        for (int v = 0; v < 3; ++v)
            processVoice (v, left, right, settings);
    }

private:
    struct Voice
    {
        std::array<std::vector<double>, 2> lines;
        int write = 0;
        float head = 0.0f;
    };

    void processVoice (int v, std::vector<double>& left, std::vector<double>& right, const EchoSettings& s)
    {
        auto& voice = voices[(size_t) v];
        const int taps = std::max (1, (int) s.setting (&VoiceSettings::repeats, v));
        const int spacing = (int) (sampleRate * 0.125 / (v + 1));
        const double decay = s.setting (&VoiceSettings::decay, v);
        const float ratio = std::pow (2.0f, s.setting (&VoiceSettings::pitch, v) / 12.0f);
        const double mix = s.setting (&VoiceSettings::mix);

        for (size_t i = 0; i < left.size(); ++i)
        {
            std::array<double*, 2> sides { &left[i], &right[i] };
            std::array<double, 2> input { left[i], right[i] };

            for (size_t c = 0; c < 2; ++c)
                voice.lines[c][(size_t) voice.write] = input[c];

            voice.head += ratio;
            if (voice.head >= (float) length)
                voice.head -= (float) length;

            const int whole = (int) voice.head;
            const int a = whole % length;
            const int b = (a + 1) % length;
            const double frac = (double) voice.head - whole;

            for (size_t c = 0; c < 2; ++c)
            {
                const auto& line = voice.lines[c];
                double tapSum = 0.0;
                for (int n = 1; n <= taps; ++n)
                {
                    const int index = ((voice.write - n * spacing) % length + length) % length;
                    tapSum += std::pow (decay, n) * line[(size_t) index];
                }

                const double pitched = line[(size_t) a] * (1.0 - frac) + line[(size_t) b] * frac;
                const double wet = 0.7 * pitched + 0.3 * tapSum;
                *sides[c] = std::tanh (0.85 * ((1.0 - mix) * input[c] + mix * wet));
            }

            voice.write = (voice.write + 1) % length;
        }
    }

    double sampleRate;
    int length;
    std::array<Voice, 3> voices;
};
