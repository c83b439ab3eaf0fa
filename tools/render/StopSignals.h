#pragma once

#include <juce_core/juce_core.h>

// The files a render keeps only while it runs (OUT's temporary file, and the
// copy of an input that cannot be read in place) go away whatever ends it
// early, a stop signal included.

// While it lives, a stop signal removes the file before it ends the program.
class RemovedOnStopSignal
{
public:
    explicit RemovedOnStopSignal (const juce::File& file);
    ~RemovedOnStopSignal();

    RemovedOnStopSignal (const RemovedOnStopSignal&) = delete;
    RemovedOnStopSignal& operator= (const RemovedOnStopSignal&) = delete;

private:
    int slot = -1; // none, for a path longer than the handler can hold
};

// A file of the render's own in the temporary folder, under a fresh name with
// the suffix given: removed when the object goes, or by a stop signal. It is
// not created; whoever writes it first creates it.
class ScratchFile
{
public:
    explicit ScratchFile (const juce::String& suffix);
    const juce::File& getFile() const { return temporary.getFile(); }

private:
    juce::TemporaryFile temporary;
    RemovedOnStopSignal removedOnStop;
};

// From here on every signal whose default is to end the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGXFSZ, SIGVTALRM and SIGPROF) removes the files before it ends the program;
// a second signal ends it at once. A signal that was ignored when the program
// started, as nohup ignores SIGHUP, stays ignored.
void removeTemporaryFilesOnStopSignals();

// Removes the files at once and ends the program with the exit status given,
// from any thread: for a call that cannot be stopped otherwise.
[[noreturn]] void removeTemporaryFilesAndExit (int status);
