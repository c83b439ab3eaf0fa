#include "Pipeline.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
// One chunk being read, one processed and one written.
constexpr size_t kChunksInFlight = 3;

enum class Stage
{
    read,
    process,
    write
};

size_t indexOf (Stage stage) { return (size_t) stage; }

// What the stages know of each other, under one lock: how many chunks each has
// passed on, and whether the render is over. The chunks go round a ring, in the
// order they were read, so a stage's count is also where its next chunk is in
// the ring: it may take that chunk once the stage before it has passed it on,
// and reading once writing has.
class HandOff
{
public:
    explicit HandOff (std::array<Chunk, kChunksInFlight>& ring) : chunks (ring) {}

    // Waits for the stage's next chunk; none once the stage has no more to do.
    Chunk* waitForNext (Stage stage)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [this, stage] { return stopped || hasFinished (stage) || isReady (stage); });

        if (stopped || hasFinished (stage))
            return nullptr;

        return &chunks[passed[indexOf (stage)] % chunks.size()];
    }

    // The stage is done with its chunk, which goes on to the next.
    void passOn (Stage stage)
    {
        update ([this, stage] { ++passed[indexOf (stage)]; });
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

    bool isReady (Stage stage) const
    {
        const auto count = passed[indexOf (stage)];

        if (stage == Stage::read)
            return count - passed[indexOf (Stage::write)] < chunks.size();

        return count < passed[indexOf (stage) - 1];
    }

    bool hasFinished (Stage stage) const
    {
        return readingEnded && passed[indexOf (stage)] == passed[indexOf (Stage::read)];
    }

    std::array<Chunk, kChunksInFlight>& chunks;
    std::mutex mutex;
    std::condition_variable changed;
    std::array<size_t, 3> passed {};
    bool readingEnded = false;
    bool stopped = false;
    juce::Result failure = juce::Result::ok();
    std::exception_ptr exception;
};

// Takes one chunk through the stage; false once the stage has ended.
bool step (HandOff& handOff, Stage stage, const PipelineStages& stages)
{
    auto* chunk = handOff.waitForNext (stage);

    if (chunk == nullptr)
        return false;

    try
    {
        switch (stage)
        {
            case Stage::read:
                if (! stages.read (*chunk))
                {
                    handOff.endReading();
                    return false;
                }
                break;

            case Stage::process:
                stages.process (*chunk);
                break;

            case Stage::write:
                if (const auto written = stages.write (*chunk); written.failed())
                {
                    handOff.fail (written);
                    return false;
                }
                break;
        }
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
void runToEnd (HandOff& handOff, Stage stage, const PipelineStages& stages)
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
    StageThread (HandOff& handOffToUse, Stage stage, const PipelineStages& stages) : handOff (handOffToUse)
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
    std::array<Chunk, kChunksInFlight> chunks;
    for (auto& chunk : chunks)
        chunk.audio.setSize (numChannels, chunkFrames);

    HandOff handOff (chunks);
    StageThread reader (handOff, Stage::read, stages);
    StageThread writer (handOff, Stage::write, stages);

    // The processing, with in turn a step of any stage that has no thread.
    for (auto processing = true; processing;)
    {
        if (! reader.hasThread())
            step (handOff, Stage::read, stages);

        processing = step (handOff, Stage::process, stages);

        if (! writer.hasThread())
            step (handOff, Stage::write, stages);
    }

    reader.finish();
    writer.finish();
    return handOff.getOutcome();
}
