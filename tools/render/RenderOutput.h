#pragma once

#include "CommandLine.h"
#include "StopSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

// A render's output: OUT is replaced only by a complete file that reads back
// whole. Until then the audio goes to a hidden temporary file beside it, which
// goes away whatever ends the render early, a stop signal included, so that OUT
// is left as it was and nothing else is left behind.

// Refuses an OUT that cannot be written, or that is IN itself, before anything
// is rendered.
juce::Result checkOutputPath (const RenderOptions& options);

// What a render will write: known, from IN's header, before anything is read.
struct OutputLayout
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 frames = 0; // IN's and the tail's
};

// Refuses a render that OUT's format cannot hold (too long for AIFF, too many
// channels or too high a rate for FLAC) before anything is read, rather than
// failing once the disk holds most of it.
juce::Result checkOutputLimits (const RenderOptions& options, const OutputLayout& layout);

// Turns the processor's floats into integers at the output's sample size,
// rounded to the nearest. The processed channels get TPDF dither first (unless
// the options turn it off) from a fixed seed, so that the same command writes
// the same bytes; the channels that pass through get none, so that samples of
// OUT's size or less come out exactly as IN holds them.
class IntegerSamples
{
public:
    IntegerSamples (int bitsPerSample, int numChannels, int ditheredChannels);

    // The samples left-justified in 32 bits, as the framework's writers take
    // integers, one array for each channel and a null after the last.
    const int** convert (const juce::AudioBuffer<float>& buffer, int numSamples);

private:
    double scale;
    double lowest;
    double highest;
    int shift;
    std::vector<juce::Random> dither; // one for each dithered channel
    std::vector<std::vector<int>> samples;
    std::vector<const int*> channels;
};

// An audio file written beside its target under a hidden temporary name, and
// moved over the target only once it is complete, so that a failure at any
// point, a stop signal included, leaves the target as it was.
class OutputFile
{
public:
    explicit OutputFile (const RenderOptions& options);

    juce::String getFormatName() const { return format->getFormatName(); }

    // The metadata is IN's, of which what OUT's format holds is carried over.
    juce::Result open (double sampleRate, int numChannels, const juce::StringPairArray& metadata);

    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples);

    // Closes the file, reads its header back to be sure that the writer's last
    // words reached the disk, and moves it over the target.
    juce::Result finish (juce::int64 expectedFrames, int expectedChannels);

private:
    juce::Result failure (const juce::String& reason) const;

    // Why a write fell short: the file-size limit, the system's error, or a disk
    // that took only part of it.
    juce::String describeWriteFailure() const;

    juce::File target;
    juce::String name; // as messages give it
    OutputFormat outputFormat;
    int bitsPerSample;
    bool dither;
    juce::TemporaryFile temporary;
    RemovedOnStopSignal removedOnStop;
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<IntegerSamples> integers; // for integer formats only
    juce::FileOutputStream* stream = nullptr; // owned by the writer
};
