#include "StopSignals.h"

#include <array>
#include <csignal>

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
constexpr std::array<int, 3> stopSignals { SIGINT, SIGTERM, SIGHUP };

void removeFilesAndStop (int signalNumber)
{
    // Back to the default first: a second signal during clean-up ends the program.
    for (const auto stopSignal : stopSignals)
        std::signal (stopSignal, SIG_DFL);

    for (const auto& slot : slots)
        if (slot.isSet != 0)
            ::unlink (slot.path.data());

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
    action.sa_handler = removeFilesAndStop;
    sigemptyset (&action.sa_mask);

    for (const auto stopSignal : stopSignals)
        ::sigaction (stopSignal, &action, nullptr);
}
