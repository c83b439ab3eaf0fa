/*
 * Runs a stereo block in place through three voices in series, each with its own circular line.
 * prepare must come before process, since it sets the length that the indices are reduced by. For
 * each sample a voice records its input, sums its taps, reads at a moving head, then mixes and
 * clips. The lines hold input, not output, so nothing feeds back.
 */
#pragma once

// The echo chain transcribed step by step, with nothing cached and nothing
// vectorised: a fresh power for every tap of every sample, every index reduced
// modulo the line, the library's tanh for every output. It is the baseline the
// processor's kernel is measured against, and the yardstick its output must match.

#include "RandomSettings.h"

#include <array>
#include <cmath>
#include <vector>

class LiteralEcho
{
public:
    // Empties the lines and restarts writing at slot 0, but leaves each head where it was, even
    // beyond a shorter line.
    void prepare (double rate)
    {
        sampleRate = rate;
        length = (int) (rate * 0.5);
        for (auto& voice : voices)
        {
            voice.left.assign ((size_t) length, 0.0f);
            voice.right.assign ((size_t) length, 0.0f);
            voice.write = 0;
        }
    }

    void process (float* left, float* right, int numSamples, const EchoSettings& s)
    {
        for (int v = 0; v < 3; ++v)
            processVoice (v, left, right, numSamples, s);
    }

private:
    struct Voice
    {
        std::vector<float> left, right;
        int write = 0;
        float head = 0.0f;
    };

    void processVoice (int v, float* left, float* right, int numSamples, const EchoSettings& s)
    {
        auto& voice = voices[(size_t) v];
        const int taps = std::max (1, (int) s.setting (&VoiceSettings::repeats, v));
        // At 44100 Hz the three voices get 5512, 2756 and 1837 samples.
        const int spacing = (int) (sampleRate * 0.125 / (double) (v + 1));
        const auto lengthAsFloat = (float) length;

        for (int i = 0; i < numSamples; ++i)
        {
            const int w = voice.write;
            voice.left[(size_t) w] = left[i];
            voice.right[(size_t) w] = right[i];

            float tapsLeft = 0.0f, tapsRight = 0.0f;
            for (int n = 1; n <= taps; ++n)
            {
                // In C++ % keeps the sign of the dividend, hence the second reduction: with w = 0,
                // n = 5, spacing 5512 and length 22050, -27560 gives -5510, then 16540.
                const int index = ((w - n * spacing) % length + length) % length;
                const float gain = std::pow (s.setting (&VoiceSettings::decay, v), (float) n);
                tapsLeft += gain * voice.left[(size_t) index];
                tapsRight += gain * voice.right[(size_t) index];
            }

            const float ratio = std::pow (2.0f, s.setting (&VoiceSettings::pitch, v) / 12.0f);
            voice.head += ratio;
            // One subtraction per sample, so a head far outside takes several samples to return;
            // meanwhile the % below keeps its reads inside the line.
            if (voice.head >= lengthAsFloat)
                voice.head -= lengthAsFloat;
            const int whole = (int) voice.head;
            const int a = whole % length;
            const int b = (a + 1) % length;
            const float frac = voice.head - (float) whole;
            const float pitchedLeft = voice.left[(size_t) a] * (1.0f - frac) + voice.left[(size_t) b] * frac;
            const float pitchedRight = voice.right[(size_t) a] * (1.0f - frac) + voice.right[(size_t) b] * frac;

            const float wetLeft = 0.7f * pitchedLeft + 0.3f * tapsLeft;
            const float wetRight = 0.7f * pitchedRight + 0.3f * tapsRight;
            // left[i] is still the dry input here.
            left[i] = (1.0f - s.setting (&VoiceSettings::mix)) * left[i] + s.setting (&VoiceSettings::mix) * wetLeft;
            right[i] = (1.0f - s.setting (&VoiceSettings::mix)) * right[i] + s.setting (&VoiceSettings::mix) * wetRight;
            left[i] = std::tanh (0.85f * left[i]);
            right[i] = std::tanh (0.85f * right[i]);

            voice.write = (w + 1) % length;
        }
    }

    double sampleRate = 44100.0;
    int length = 0;
    std::array<Voice, 3> voices;
};
