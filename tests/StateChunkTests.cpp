// Saved state from a damaged project, another plug-in or plain noise, handed
// to the built bundle through the component's setState as a host hands it
// over. The framework's wrapper reads its own trailer (the bypass switch) from
// the end of the chunk and gives the rest to the processor, which takes its
// settings only from a share that is whole and its own. Every chunk here is
// made from one whose settings are the initial ones, so no chunk may crash the
// plug-in, only a valid trailer may set bypass, and nothing else about the
// instance may change.

#include "ReliabilitySupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace Steinberg;
using vst3test::PluginInstance;

constexpr Vst::ParamID kBypassId = 0x62797073;
constexpr int kBlock = 256;
using Chunk = std::vector<char>;

class StateChunks : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = vst3test::loadBundle();

        // The chunk a host saves for an instance with bypass switched on.
        PluginInstance source (module->getFactory());
        source.activate (48000.0, kBlock);
        vst3test::SingleParameterChange bypassOn (kBypassId, 1.0);
        const auto in = makeNoise (kBlock, 1);
        Stereo out { std::vector<float> (kBlock), std::vector<float> (kBlock) };
        source.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), kBlock, &bypassOn);
        bypassedChunk = source.saveState();
    }

    static void TearDownTestSuite() { module.reset(); }

    std::unique_ptr<PluginInstance> newInstance (bool bypassed) const
    {
        auto instance = std::make_unique<PluginInstance> (module->getFactory());
        if (bypassed)
            instance->loadState (bypassedChunk);
        return instance;
    }

    // The trailer's tree, as its length field gives it, and where the trailer
    // starts: after the processor's share.
    static size_t treeLength()
    {
        uint64_t length = 0;
        std::memcpy (&length, bypassedChunk.data() + bypassedChunk.size() - 15 - 8, 8);
        return (size_t) length;
    }

    static size_t trailerStart() { return bypassedChunk.size() - 15 - 8 - treeLength() - 8; }

    static bool bypassIsOn (PluginInstance& instance)
    {
        return instance.controller->getParamNormalized (kBypassId) >= 0.5;
    }

    // The instance's first seconds of audio, with bypass switched off for
    // them, equal a new instance's: no setting and no line changed.
    void expectSameAudioAsANewInstance (PluginInstance& instance) const
    {
        PluginInstance fresh (module->getFactory());
        instance.activate (48000.0, kBlock);
        fresh.activate (48000.0, kBlock);
        vst3test::SingleParameterChange bypassOff (kBypassId, 0.0);

        for (unsigned b = 0; b < 400; ++b)
        {
            const auto in = makeNoise (kBlock, b);
            Stereo out { std::vector<float> (kBlock), std::vector<float> (kBlock) }, expected = out;
            instance.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), kBlock,
                              b == 0 ? &bypassOff : nullptr);
            fresh.process (in.left.data(), in.right.data(), expected.left.data(), expected.right.data(), kBlock);
            ASSERT_EQ (out.left, expected.left) << "block " << b;
            ASSERT_EQ (out.right, expected.right) << "block " << b;
        }
        instance.deactivate();
    }

    static std::shared_ptr<VST3::Hosting::Module> module;
    static Chunk bypassedChunk;
};

std::shared_ptr<VST3::Hosting::Module> StateChunks::module;
Chunk StateChunks::bypassedChunk;

Chunk randomChunk (size_t size, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> byte (0, 255);
    Chunk chunk (size);
    for (auto& b : chunk)
        b = (char) byte (rng);
    return chunk;
}

TEST_F (StateChunks, TheSavedChunkRestoresBypass)
{
    auto instance = newInstance (false);
    ASSERT_FALSE (bypassIsOn (*instance));
    instance->loadState (bypassedChunk);
    EXPECT_TRUE (bypassIsOn (*instance));
}

// Cut short anywhere, the chunk loses the marker at its end: the wrapper finds
// no trailer and hands everything to the processor, which refuses it.
TEST_F (StateChunks, ATruncatedChunkLeavesBypassAsItWas)
{
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypass on before" : "bypass off before");
        auto instance = newInstance (bypassed);
        for (size_t length = 0; length < bypassedChunk.size(); ++length)
        {
            instance->loadState (Chunk (bypassedChunk.begin(), bypassedChunk.begin() + (long) length));
            ASSERT_EQ (bypassIsOn (*instance), bypassed) << "cut to " << length << " bytes";
        }
        expectSameAudioAsANewInstance (*instance);
    }
}

TEST_F (StateChunks, RandomChunksLeaveBypassAsItWas)
{
    const size_t sizes[] { 1, 7, 8, 9, 15, 16, 22, 23, 24, 31, 64, 100, 1000, 4096, 65536, 1 << 20 };
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypass on before" : "bypass off before");
        auto instance = newInstance (bypassed);
        for (const auto size : sizes)
        {
            for (unsigned seed = 0; seed < 8; ++seed)
            {
                instance->loadState (randomChunk (size, seed));
                ASSERT_EQ (bypassIsOn (*instance), bypassed) << size << " random bytes, seed " << seed;
            }
        }
        expectSameAudioAsANewInstance (*instance);
    }
}

// Bytes of the processor's own in front of a valid trailer, as another
// version of the plug-in might have written them, are refused; the trailer
// still counts.
TEST_F (StateChunks, AValidTrailerBehindForeignBytesStillRestoresBypass)
{
    for (const auto size : { 1, 8, 100, 5000 })
    {
        auto chunk = randomChunk ((size_t) size, 99);
        chunk.insert (chunk.end(), bypassedChunk.begin(), bypassedChunk.end());
        auto instance = newInstance (false);
        instance->loadState (chunk);
        EXPECT_TRUE (bypassIsOn (*instance)) << size << " foreign bytes";
        expectSameAudioAsANewInstance (*instance);
    }
}

// A damaged byte inside the trailer's tree: the framework reads what it can
// and may or may not find the switch in it, but reads nothing outside the
// chunk and changes nothing else.
TEST_F (StateChunks, ADamagedTrailerTreeChangesNothingButPerhapsBypass)
{
    const auto treeStart = trailerStart() + 8, treeEnd = bypassedChunk.size() - 15 - 8;
    auto instance = newInstance (false);
    for (size_t i = treeStart; i < treeEnd; ++i)
    {
        for (const auto damage : { 0x01, 0x80, 0xff })
        {
            auto chunk = bypassedChunk;
            chunk[i] = (char) (chunk[i] ^ damage);
            instance->loadState (chunk);
        }
    }
    expectSameAudioAsANewInstance (*instance);
}
} // namespace

namespace
{
// The chunk with another value in its trailer's length field (little-endian,
// just before the 15-byte marker).
Chunk withTrailerLength (const Chunk& chunk, uint64_t claimed)
{
    auto result = chunk;
    const auto at = result.size() - 15 - 8;
    for (size_t i = 0; i < 8; ++i)
        result[at + i] = (char) (claimed >> (8 * i));
    return result;
}

// A damaged length field that claims no more than the bytes in front of it
// still points inside the chunk: the framework reads the wrong bytes as the
// tree (or none, for 0) and hands the processor a share cut short or running
// into the trailer. Like a damaged tree, they may or may not hold the switch
// (one byte short, they still do), but nothing else changes.
TEST_F (StateChunks, ATrailerLengthDamagedWithinTheChunkChangesNothingButPerhapsBypass)
{
    const auto tree = treeLength();
    for (const auto claimed : { (size_t) 0, (size_t) 1, tree / 2, tree - 1, tree + 1 })
    {
        SCOPED_TRACE (testing::Message() << "length " << claimed);
        auto instance = newInstance (false);
        instance->loadState (withTrailerLength (bypassedChunk, claimed));
        expectSameAudioAsANewInstance (*instance);
    }
}

// A length field claiming more than the bytes in front of it: the framework's
// wrapper as released computes the tree's start from it without a check and
// reads from before the chunk (or forms a pointer far outside it). The build's
// fix to the wrapper refuses such a chunk whole.
TEST_F (StateChunks, ATrailerLongerThanItsChunkIsRefused)
{
    const auto lengthAt = (long) bypassedChunk.size() - 15 - 8;
    const auto trailer = bypassedChunk.begin() + (long) trailerStart();
    const std::pair<const char*, Chunk> cases[] {
        { "front cut to 9 bytes into the trailer", Chunk (trailer + 9, bypassedChunk.end()) },
        { "front cut to the length and marker", Chunk (bypassedChunk.begin() + lengthAt, bypassedChunk.end()) },
        { "length one more than the bytes in front of it",
          withTrailerLength (bypassedChunk, bypassedChunk.size() - 8 - 8 - 15 + 1) },
        { "length larger than the chunk", withTrailerLength (bypassedChunk, bypassedChunk.size()) },
        { "length 2^32", withTrailerLength (bypassedChunk, (uint64_t) 1 << 32) },
        { "length 2^63", withTrailerLength (bypassedChunk, (uint64_t) 1 << 63) },
    };
    for (const auto& [name, chunk] : cases)
    {
        auto instance = newInstance (false);
        instance->loadState (chunk);
        EXPECT_FALSE (bypassIsOn (*instance)) << name;
        expectSameAudioAsANewInstance (*instance);
    }
}
} // namespace
