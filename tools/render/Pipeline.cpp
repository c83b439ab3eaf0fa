#include "Pipeline.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
// The stages by their place in the pipeline: reading first, then each
// processing stage, then writing.
class StageOrder
{
public:
    explicit StageOrder (const PipelineStages& stages) : count (stages.process.size() + 2) {}

    size_t size() const { return count; }
    size_t read() const { return 0; }
    size_t write() const { return count - 1; }
    // The last processing stage: the one the caller runs.
    size_t lastProcessing() const { return count - 2; }

private:
    size_t count;
};

// What the stages know of each other, under one lock: how many chunks each has
// passed on, and whether the render is over. The chunks go round a ring, in the
// order they were read, so a stage's count is also where its next chunk is in
// the ring: it may take that chunk once the stage before it has passed it on,
// and reading once writing has.
class HandOff
{
public:
    HandOff (std::vector<Chunk>& ring, StageOrder stageOrder)
        : chunks (ring), order (stageOrder), passed (order.size(), 0)
    {
    }

    // Waits for the stage's next chunk; none once the stage has no more to do.
    Chunk* waitForNext (size_t stage)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [this, stage] { return stopped || hasFinished (stage) || isReady (stage); });

        if (stopped || hasFinished (stage))
            return nullptr;

        return &chunks[passed[stage] % chunks.size()];
    }

    // The stage is done with its chunk, which goes on to the next.
    void passOn (size_t stage)
    {
        update ([this, stage] { ++passed[stage]; });
    }

    // Reading has no more chunks: the other stages end once they have caught up.
    void endReading()
    {
        update ([this] { readingEnded = true; });
    }

    // Every stage ends at its next chunk.
    void stop()
    {
        update ([this] { stopped = true; });
    }

    // A stage failed, or threw: every stage ends at its next chunk, and the first
    // failure is how the render ends.
    void fail (const juce::Result& result)
    {
        update (
            [this, &result]
            {
                failure = stopped ? failure : result;
                stopped = true;
            });
    }

    void fail (std::exception_ptr thrown)
    {
        update (
            [this, &thrown]
            {
                exception = stopped ? exception : thrown;
                stopped = true;
            });
    }

    // Once every stage has ended: the failure, if any, or the exception rethrown.
    juce::Result getOutcome() const
    {
        if (exception != nullptr)
            std::rethrow_exception (exception);

        return failure;
    }

private:
    template <typename Change> void update (Change change)
    {
        {
            const std::lock_guard lock (mutex);
            change();
        }
        changed.notify_all();
    }

    bool isReady (size_t stage) const
    {
        if (stage == order.read())
            return passed[stage] - passed[order.write()] < chunks.size();

        return passed[stage] < passed[stage - 1];
    }

    bool hasFinished (size_t stage) const { return readingEnded && passed[stage] == passed[order.read()]; }

    std::vector<Chunk>& chunks;
    const StageOrder order;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<size_t> passed;
    bool readingEnded = false;
    bool stopped = false;
    juce::Result failure = juce::Result::ok();
    std::exception_ptr exception;
};

// Does the stage's work on one chunk; false where that ends the render.
bool runStage (HandOff& handOff, size_t stage, const PipelineStages& stages, Chunk& chunk)
{
    const StageOrder order (stages);

    if (stage == order.read())
    {
        if (stages.read (chunk))
            return true;

        handOff.endReading();
        return false;
    }

    if (stage == order.write())
    {
        const auto written = stages.write (chunk);
        if (written.wasOk())
            return true;

        handOff.fail (written);
        return false;
    }

    stages.process[stage - 1](chunk);
    return true;
}

// Takes one chunk through the stage; false once the stage has ended.
bool step (HandOff& handOff, size_t stage, const PipelineStages& stages)
{
    auto* chunk = handOff.waitForNext (stage);

    if (chunk == nullptr)
        return false;

    try
    {
        if (! runStage (handOff, stage, stages, *chunk))
            return false;
    }
    catch (...)
    {
        handOff.fail (std::current_exception());
        return false;
    }

    handOff.passOn (stage);
    return true;
}

// Takes chunk after chunk through the stage, until it ends.
void runToEnd (HandOff& handOff, size_t stage, const PipelineStages& stages)
{
    for (auto more = true; more;)
        more = step (handOff, stage, stages);
}

// A stage on a thread of its own, for the whole render. Where the system has no
// thread to spare, the stage runs on the caller's thread instead, as it would
// under std::async. Whatever happens, the thread has ended before this goes away.
class StageThread
{
public:
    StageThread (HandOff& handOffToUse, size_t stage, const PipelineStages& stages) : handOff (handOffToUse)
    {
        try
        {
            thread = std::thread ([this, stage, &stages] { runToEnd (handOff, stage, stages); });
        }
        catch (const std::system_error& error)
        {
            if (error.code() != std::errc::resource_unavailable_try_again)
                throw;
        }
    }

    // Stops the render first if the stage has not finished it: leaving early,
    // by an exception, cannot wait for chunks that will never come.
    ~StageThread()
    {
        if (thread.joinable())
        {
            handOff.stop();
            thread.join();
        }
    }

    StageThread (const StageThread&) = delete;
    StageThread& operator= (const StageThread&) = delete;

    bool hasThread() const { return thread.joinable(); }

    // Waits until the stage has nothing more to do.
    void finish()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    HandOff& handOff;
    std::thread thread;
};
} // namespace

juce::Result runPipeline (int numChannels, int chunkFrames, const PipelineStages& stages)
{
    const StageOrder order (stages);
    std::vector<Chunk> chunks (order.size());
    for (auto& chunk : chunks)
        chunk.audio.setSize (numChannels, chunkFrames);

    HandOff handOff (chunks, order);
    std::vector<std::unique_ptr<StageThread>> threads;
    // The caller's stage, and every stage that could not have a thread, in order.
    std::vector<size_t> onCaller;

    for (size_t stage = 0; stage < order.size(); ++stage)
    {
        if (stage != order.lastProcessing())
            threads.push_back (std::make_unique<StageThread> (handOff, stage, stages));

        if (stage == order.lastProcessing() || ! threads.back()->hasThread())
            onCaller.push_back (stage);
    }

    // A step of each in turn: each takes the chunk that the one before it has
    // just passed on, or that a stage with a thread of its own will pass on.
    for (auto going = true; going;)
    {
        going = false;
        for (const auto stage : onCaller)
            going = step (handOff, stage, stages) || going;
    }

    for (auto& thread : threads)
        thread->finish();

    return handOff.getOutcome();
}
