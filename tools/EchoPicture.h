#pragma once

// What one click sounds like through the effect, worked out by running the
// plug-in's own processor, and drawn as the README's picture of the echoes.

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct ClickResponse
{
    // What made an echo: the dry click itself, a voice's taps or its pitched head.
    enum class Source
    {
        dry,
        taps,
        pitched
    };

    struct Echo
    {
        int sample;  // where it peaks, in samples after the click
        float level; // the output's magnitude there
        Source source;
        int voice; // 0 to 2; 0 for the dry click
    };

    double sampleRate;
    juce::String settings;     // the settings the click went through, as the window shows them
    std::vector<float> output; // one second of the processor's output, left side
    std::vector<Echo> echoes;  // in time order
};

// Runs a click through the processor at its initial settings and finds the
// echoes in what comes out. Every peak of the output is put down to the one
// setting that makes it: the peaks that vanish when a voice's taps are silenced
// (its decay at 0) are that voice's taps, those that move when its head is
// transposed otherwise are its pitched echoes. Peaks that two settings make
// together (one voice's taps echoing another's) stay unmarked.
ClickResponse clickResponse (double sampleRate);

// The response on a one-second time axis, with the level in decibels.
juce::Image drawClickResponse (const ClickResponse& response);

// Where the picture draws a time and a level, for the drawing and its test.
struct EchoPictureLayout
{
    static constexpr int width = 960, height = 440;
    static constexpr float floorDb = -80.0f;
    static const juce::Rectangle<float> plot;

    static float xForSample (int sample, double sampleRate);
    static float yForLevel (float level);
    static juce::Colour colourFor (const ClickResponse::Echo& echo);
};
