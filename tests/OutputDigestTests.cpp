// The echo gives the same bits on every build and every processor: a fixed
// render, with every setting changed along the way and the stream cut into
// blocks in several ways, must hash to the digest written here. The release,
// libc++ and arm64 builds all run it, on every copy of the kernel's loops the
// machine runs, so a change of one bit anywhere (a fused multiply-add slipping
// in, a reordered sum, another library's maths) fails the build that made it.
//
// Everything the render depends on is made from the Mersenne Twister's raw
// output, which the C++ standard fixes, never from a distribution or a maths
// function, whose results differ between standard libraries.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace
{
using Path = EchoKernel::Path;

constexpr double kRate = 44100.0;
// Settings change at the start of every section, whatever the blocks.
constexpr size_t kSectionLength = 11025;
constexpr size_t kNumSections = 16;

// A value in [-1, 1) from 24 random bits, exactly.
float sampleFrom (std::mt19937& rng) { return (float) (int32_t) (rng() >> 8) / (float) (1 << 23) - 1.0f; }

// Noise, with two sections of +0.0 where the kernel may skip silent runs.
Stereo makeInput()
{
    std::mt19937 rng (31);
    Stereo s { std::vector<float> (kSectionLength * kNumSections), std::vector<float> (kSectionLength * kNumSections) };
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto section = i / kSectionLength;
        const auto silent = section == 5 || section == 6 || section == 11;
        s.left[i] = silent ? 0.0f : sampleFrom (rng);
        s.right[i] = silent ? 0.0f : sampleFrom (rng);
    }
    return s;
}

// Every setting at a step of its knob, a new one for each section.
std::vector<EchoSettings> makeSettingsSequence()
{
    std::mt19937 rng (32);
    std::vector<EchoSettings> sequence (kNumSections);
    for (auto& settings : sequence)
        for (const auto& setting : Settings::kAll)
            settingIn (settings, setting) =
                setting.range.valueAtStep ((int) (rng() % (uint32_t) (setting.range.highestStep() + 1)));
    return sequence;
}

// FNV-1a over the samples' bits, as 64-bit hex: the same on every platform.
std::string digestOf (const std::vector<float>& left, const std::vector<float>& right)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const auto* side : { &left, &right })
        for (const auto sample : *side)
        {
            uint32_t bits;
            std::memcpy (&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 0x100000001b3u;
            }
        }
    std::ostringstream text;
    text << std::hex << std::setw (16) << std::setfill ('0') << hash;
    return text.str();
}

struct DigestCase
{
    const char* name;
    bool oneChannel;
    std::vector<int> blockSizes; // in turn, within each section
    const char* digest;
};

void PrintTo (const DigestCase& c, std::ostream* os) { *os << c.name; }

// One section through the processor, cut into the case's blocks.
void processSection (VeskProcessor& processor, Stereo& s, size_t start, const DigestCase& c)
{
    for (size_t offset = 0, b = 0; offset < kSectionLength; ++b)
    {
        const auto count = std::min (c.blockSizes[b % c.blockSizes.size()], (int) (kSectionLength - offset));
        std::array<float*, 2> channels { s.left.data() + start + offset, s.right.data() + start + offset };
        juce::AudioBuffer<float> block (channels.data(), c.oneChannel ? 1 : 2, count);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        offset += (size_t) count;
    }
}

std::string renderDigest (const DigestCase& c, Path path)
{
    VeskProcessor processor;
    processor.useKernelPath (path);
    processor.prepareToPlay (kRate, 4096);

    auto s = makeInput();
    if (c.oneChannel)
        s.right = s.left;

    const auto sequence = makeSettingsSequence();
    for (size_t section = 0; section < kNumSections; ++section)
    {
        processor.applySettings (sequence[section]);
        processSection (processor, s, section * kSectionLength, c);
    }
    return c.oneChannel ? digestOf (s.left, {}) : digestOf (s.left, s.right);
}

constexpr auto kStereoDigest = "d8d1df98a8d91df2";
constexpr auto kMonoDigest = "a0a32f5bdd740229";

const DigestCase kDigestCases[] {
    { "StereoInHostBlocks", false, { 512 }, kStereoDigest },
    { "StereoInRaggedBlocks", false, { 1, 333, 4096, 64, 7 }, kStereoDigest },
    { "StereoInOneBlockPerSection", false, { (int) kSectionLength }, kStereoDigest },
    { "MonoInRaggedBlocks", true, { 128, 1, 1000 }, kMonoDigest },
};

class OutputDigest : public ::testing::TestWithParam<std::tuple<DigestCase, Path>>
{
};

TEST_P (OutputDigest, IsTheSameOnEveryBuildAndProcessor)
{
    const auto& [c, path] = GetParam();
    if (! EchoKernel::machineRuns (path))
        GTEST_SKIP() << "this machine does not run the " << EchoKernel::nameOf (path) << " path";

    EXPECT_EQ (renderDigest (c, path), c.digest);
}

std::string nameOfDigestCase (const ::testing::TestParamInfo<std::tuple<DigestCase, Path>>& param)
{
    return std::string (std::get<0> (param.param).name) + EchoKernel::nameOf (std::get<1> (param.param));
}

INSTANTIATE_TEST_SUITE_P (CasesAndPaths, OutputDigest,
                          ::testing::Combine (::testing::ValuesIn (kDigestCases),
                                              ::testing::Values (Path::baseline, Path::avx2)),
                          nameOfDigestCase);
} // namespace
