#pragma once

#include "CommandLine.h"
#include "StopSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A render's output: OUT is replaced only by a complete file that reads back
// whole. Until then the audio goes to a hidden temporary file beside it, which
// goes away whatever ends the render early, a stop signal included, so that OUT
// is left as it was and nothing else is left behind.

// Refuses an OUT that cannot be written, or that is IN itself, before anything
// is rendered.
juce::Result checkOutputPath (const RenderOptions& options);

// An audio file written beside its target under a hidden temporary name, and
// moved over the target only once it is complete, so that a failure at any
// point, a stop signal included, leaves the target as it was.
class OutputFile
{
public:
    OutputFile (const juce::File& targetFile, OutputFormat outputFormat);

    juce::String getFormatName() const { return format->getFormatName(); }

    juce::Result open (double sampleRate, int numChannels, int bitsPerSample);

    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples);

    // Closes the file, reads its header back to be sure that the writer's last
    // words reached the disk, and moves it over the target.
    juce::Result finish (juce::int64 expectedFrames, int expectedChannels);

private:
    juce::Result failure (const juce::String& reason) const;

    juce::File target;
    juce::TemporaryFile temporary;
    RemovedOnStopSignal removedOnStop;
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
};
