#include "StopSignals.h"

#include <array>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace
{
// The files to remove, for the handler. A handler may not allocate, so the
// paths wait in fixed buffers: OUT's temporary file, a copied input, and the
// finished OUT on its way to standard output.
struct PathSlot
{
    std::array<char, 4096> path {};
    volatile std::sig_atomic_t isSet = 0;
};

std::array<PathSlot, 3> slots;

// Every signal whose default is to end the program and that a user or the
// system sends to say "stop": those that report a fault in the program itself
// (SIGSEGV and the like) leave nothing the handler could safely do.
constexpr std::array<int, 12> stopSignals { SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                                            SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF };

// The stop signals that the handler took over: not those ignored at start.
sigset_t handledSignals;

// The kernel's own SIGXFSZ, for a write past the file-size limit, comes from
// the process itself; one sent by kill comes from another. Handled, the
// kernel's makes that write fail instead, which the render reports by name.
bool isFileSizeLimitOfOwnWrite (int signalNumber, const siginfo_t* info)
{
    return signalNumber == SIGXFSZ && info->si_code == SI_USER && info->si_pid == ::getpid();
}

void removeFiles()
{
    for (const auto& slot : slots)
        if (slot.isSet != 0)
            ::unlink (slot.path.data());
}

void removeFilesAndStop (int signalNumber, siginfo_t* info, void*)
{
    if (isFileSizeLimitOfOwnWrite (signalNumber, info))
        return;

    // Back to the default first: a second signal during clean-up ends the program.
    for (const auto stopSignal : stopSignals)
        if (::sigismember (&handledSignals, stopSignal) == 1)
            std::signal (stopSignal, SIG_DFL);

    removeFiles();
    std::raise (signalNumber);
}
} // namespace

RemovedOnStopSignal::RemovedOnStopSignal (const juce::File& file)
{
    const auto path = file.getFullPathName();

    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& free = slots[i];
        if (free.isSet == 0 && path.getNumBytesAsUTF8() < free.path.size())
        {
            path.copyToUTF8 (free.path.data(), free.path.size());
            free.isSet = 1;
            slot = (int) i;
            return;
        }
    }
}

RemovedOnStopSignal::~RemovedOnStopSignal()
{
    if (slot >= 0)
        slots[(size_t) slot].isSet = 0;
}

ScratchFile::ScratchFile (const juce::String& suffix) : temporary (suffix), removedOnStop (temporary.getFile()) {}

void removeTemporaryFilesOnStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_sigaction = removeFilesAndStop;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    sigemptyset (&handledSignals);

    for (const auto stopSignal : stopSignals)
    {
        struct sigaction previous
        {
        };

        if (::sigaction (stopSignal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;

        sigaddset (&handledSignals, stopSignal);
        ::sigaction (stopSignal, &action, nullptr);
    }
}

void removeTemporaryFilesAndExit (int status)
{
    removeFiles();
    std::_Exit (status);
}
