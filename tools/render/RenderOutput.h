#pragma once

#include "RenderJob.h"
#include "SoundFile.h"
#include "StopSignals.h"

#include <memory>
#include <vector>

// A render's output. A file OUT is replaced only by a complete file that reads
// back whole: until then the audio goes to a hidden temporary file beside it,
// which goes away whatever ends the render early, a stop signal included, so
// that OUT is left as it was and nothing else is left behind. A symbolic link
// is followed and its target replaced; an existing file keeps its permission
// bits. OUT that is a pipe or a device is written into, in order, once the
// file is complete (see render).

// How messages name OUT: its whole path in quotes, or standard output.
juce::String describeOutput (const RenderJob& job);

// Refuses an OUT that cannot be written, or that is IN itself, before anything
// is rendered, with the system's reason.
juce::Result checkOutputPath (const RenderJob& job);

// Whether OUT is an existing FIFO or device, which is written into rather than
// replaced.
bool isStreamOutput (const RenderJob& job);

// What a render will write: known, from IN's header, before anything is read.
struct OutputLayout
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 frames = 0; // IN's and the tail's
};

// Refuses a render that OUT's format cannot hold (too long for AIFF, too many
// channels or a rate it does not hold) before anything is read, rather than
// failing once the disk holds most of it.
juce::Result checkOutputLimits (const RenderJob& job, const OutputLayout& layout);

// Turns the processor's floats into integers at the output's sample size,
// rounded to the nearest. The processed channels get TPDF dither first (unless
// the job turns it off) from a fixed seed, so that the same command writes
// the same bytes; the channels that pass through get none, so that samples of
// OUT's size or less come out exactly as IN holds them.
class IntegerSamples
{
public:
    IntegerSamples (int bitsPerSample, int numChannels, int ditheredChannels);

    // The samples interleaved and left-justified in 32 bits, as libsndfile
    // takes integers of any size.
    const int* convert (const juce::AudioBuffer<float>& buffer, int numSamples);

private:
    double scale;
    double lowest;
    double highest;
    int shift;
    int numChannels;
    std::vector<juce::Random> dither; // one for each dithered channel
    std::vector<int> samples;
};

// An audio file written beside its target under a hidden temporary name, and
// moved over the target only once it is complete, so that a failure at any
// point, a stop signal included, leaves the target as it was.
class OutputFile
{
public:
    explicit OutputFile (const RenderJob& job);

    juce::String getFormatName() const;

    // The metadata is IN's, of which what OUT's format holds is carried over.
    juce::Result open (const OutputLayout& layout, const Metadata& metadata);

    // What of IN's metadata OUT's format could not hold, once finished.
    const juce::StringArray& getMetadataDropped() const { return metadataDropped; }

    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples);

    // Closes the file, reads its header back to be sure that the writer's last
    // words reached the disk, and moves it over the target.
    juce::Result finish (juce::int64 expectedFrames, int expectedChannels);

private:
    juce::Result failure (const juce::String& reason) const;

    // Why a write fell short: the file-size limit, or libsndfile's reason.
    juce::String describeWriteFailure() const;

    juce::File target;
    juce::String name; // as messages give it
    const OutputFormatInfo& format;
    int bitsPerSample;
    bool dither;
    double quality;
    juce::TemporaryFile temporary;
    RemovedOnStopSignal removedOnStop;
    SoundFile file;
    std::unique_ptr<IntegerSamples> integers; // for integer depths only
    std::vector<float> interleaved;
    int numChannels = 0;
    Metadata carried;
    juce::StringArray metadataDropped;
};
