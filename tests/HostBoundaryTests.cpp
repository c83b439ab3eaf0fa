// The built bundle, seen the way a host sees it.

#include "TestSupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

namespace
{
using namespace Steinberg;
using vst3test::PluginInstance;

using vst3test::kBypassId;

class Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { module = vst3test::loadBundle(); }
    static void TearDownTestSuite() { module.reset(); }

    const VST3::Hosting::PluginFactory& factory() const { return module->getFactory(); }

    static std::shared_ptr<VST3::Hosting::Module> module;
};

std::shared_ptr<VST3::Hosting::Module> Bundle::module;

std::string uidBytes (const VST3::UID& uid) { return std::string (uid.data(), uid.data() + 16); }

TEST_F (Bundle, FactoryNamesTheVendorAndOffersUnicode)
{
    const auto info = factory().info();
    EXPECT_EQ (info.vendor(), "Wendlebox");
    EXPECT_EQ (info.url(), "");
    EXPECT_EQ (info.email(), "");
    EXPECT_EQ (info.flags(), 16);
}

TEST_F (Bundle, ListsThreeClassesInOrderWithTheirIdentity)
{
    struct Expected
    {
        const char* category;
        const char* secondWord;
        const char* subCategories;
    };
    const Expected expected[] {
        { "Audio Module Class", "\x91\x82\xFA\xEB", "Fx|Tools" },
        { "Component Controller Class", "\x12\x34\xAB\xCD", "Fx|Tools" },
        { "Plugin Compatibility Class", "\xC0\xDE\xF0\x0D", "" },
    };

    const auto classes = factory().classInfos();
    ASSERT_EQ (classes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& c = classes[i];
        SCOPED_TRACE (expected[i].category);
        EXPECT_EQ (c.category(), expected[i].category);
        EXPECT_EQ (c.name(), "Vesk Vesk Vesk");
        EXPECT_EQ (c.vendor(), "Wendlebox");
        EXPECT_EQ (c.version(), "1.0.0");
        EXPECT_EQ (c.sdkVersion(), "VST 3.7.12");
        EXPECT_EQ (c.subCategoriesString(), expected[i].subCategories);
        EXPECT_EQ (c.classFlags(), 0u);
        EXPECT_EQ (c.cardinality(), 0x7FFFFFFF);
        EXPECT_EQ (uidBytes (c.ID()), std::string ("\xAB\xCD\xEF\x01") + expected[i].secondWord + "WDLBVkkk");
    }
}

TEST_F (Bundle, ExposesOnlyTheBypassParameter)
{
    PluginInstance plugin (factory());
    ASSERT_EQ (plugin.controller->getParameterCount(), 1);

    Vst::ParameterInfo info {};
    ASSERT_EQ (plugin.controller->getParameterInfo (0, info), kResultOk);
    EXPECT_EQ (info.id, kBypassId);
    EXPECT_EQ (vst3test::toAscii (info.title), "Bypass");
    EXPECT_EQ (vst3test::toAscii (info.shortTitle), "Bypass");
    EXPECT_EQ (vst3test::toAscii (info.units), "");
    EXPECT_EQ (info.stepCount, 1);
    EXPECT_EQ (info.defaultNormalizedValue, 0.0);
    EXPECT_EQ (info.unitId, Vst::kRootUnitId);
    EXPECT_EQ (info.flags, Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass);

    Vst::String128 text {};
    plugin.controller->getParamStringByValue (kBypassId, 0.0, text);
    EXPECT_EQ (vst3test::toAscii (text), "Off");
    plugin.controller->getParamStringByValue (kBypassId, 1.0, text);
    EXPECT_EQ (vst3test::toAscii (text), "On");
}

TEST_F (Bundle, HasARootUnitWithOneNamedProgram)
{
    PluginInstance plugin (factory());
    auto units = U::cast<Vst::IUnitInfo> (plugin.controller);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit {};
    units->getUnitInfo (0, unit);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_EQ (vst3test::toAscii (unit.name), "Root Unit");

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    units->getProgramListInfo (0, list);
    EXPECT_EQ (list.id, 0x70727374); // 'prst'
    EXPECT_EQ (unit.programListId, list.id);
    EXPECT_EQ (vst3test::toAscii (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    EXPECT_EQ (units->getProgramName (list.id, 0, name), kResultTrue);
    EXPECT_EQ (vst3test::toAscii (name), "Default");
}

TEST_F (Bundle, HasStereoAudioBusesAndNoEventBuses)
{
    PluginInstance plugin (factory());
    EXPECT_EQ (plugin.component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (plugin.component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    for (const auto& [direction, name] : { std::pair { Vst::kInput, "Input" }, std::pair { Vst::kOutput, "Output" } })
    {
        ASSERT_EQ (plugin.component->getBusCount (Vst::kAudio, direction), 1);
        Vst::BusInfo bus {};
        plugin.component->getBusInfo (Vst::kAudio, direction, 0, bus);
        EXPECT_EQ (vst3test::toAscii (bus.name), name);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (bus.busType, Vst::kMain);
    }
}

TEST_F (Bundle, ProcessesThirtyTwoBitSamplesOnlyWithNoLatency)
{
    PluginInstance plugin (factory());
    EXPECT_EQ (plugin.processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (plugin.processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    plugin.activate (48000.0, 512);
    EXPECT_EQ (plugin.processor->getLatencySamples(), 0u);
}

// The plug-in's settings come first, then the framework's trailer.
TEST_F (Bundle, SavesTheSettingsAheadOfTheFrameworkTrailer)
{
    PluginInstance plugin (factory());
    const auto state = plugin.saveState();
    const std::string marker = "JUCEPrivateData";

    const auto settings = juce::AudioProcessor::getXmlFromBinary (state.data(), (int) state.size());
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getTagName(), "VeskVeskVesk");
    juce::MemoryBlock share;
    juce::AudioProcessor::copyXmlToBinary (*settings, share);

    ASSERT_GT (state.size(), share.getSize() + 16 + marker.size());
    EXPECT_EQ (std::string (state.end() - (long) marker.size(), state.end()), marker);
    const auto trailer = state.begin() + (long) share.getSize();
    EXPECT_EQ (std::vector<char> (trailer, trailer + 8), std::vector<char> (8, 0));

    // The tree's length sits just before the marker, and the tree fills the rest.
    uint64_t treeSize = 0;
    std::memcpy (&treeSize, state.data() + state.size() - marker.size() - 8, 8);
    EXPECT_EQ (share.getSize() + 8 + treeSize + 8 + marker.size(), state.size());
    EXPECT_NE (std::string (trailer + 8, state.end()).find ("Bypass"), std::string::npos);
}

TEST_F (Bundle, AnswersTheCompatibilityQueryWithAnEmptyList)
{
    auto compatibility = factory().createInstance<IPluginCompatibility> (
        vst3test::classInCategory (factory(), "Plugin Compatibility Class").ID());
    ASSERT_NE (compatibility, nullptr);
    auto stream = owned (new MemoryStream());
    ASSERT_EQ (compatibility->getCompatibilityJSON (stream), kResultOk);
    EXPECT_EQ (std::string (stream->getData(), (size_t) stream->getSize()), "[]");
}

// The same audio through the bundle and through the processor in this process.
class BundleAudio : public Bundle
{
protected:
    static constexpr int kBlock = 512;

    void SetUp() override
    {
        plugin = std::make_unique<PluginInstance> (factory());
        plugin->activate (48000.0, kBlock);
        reference.prepareToPlay (48000.0, kBlock);
    }

    // One block through the bundle; returns what came out.
    Stereo processThroughBundle (const Stereo& in, Vst::IParameterChanges* changes = nullptr)
    {
        Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
        EXPECT_EQ (plugin->process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), (int) in.size(),
                                    changes),
                   kResultOk);
        return out;
    }

    Stereo processInProcess (Stereo in)
    {
        processInBlocks (reference, in, { kBlock });
        return in;
    }

    std::unique_ptr<PluginInstance> plugin;
    VeskProcessor reference;
};

TEST_F (BundleAudio, MatchesTheProcessorInThisProcess)
{
    for (unsigned b = 0; b < 200; ++b)
    {
        const auto in = makeNoise (kBlock, b);
        const auto fromBundle = processThroughBundle (in);
        const auto expected = processInProcess (in);
        ASSERT_EQ (fromBundle.left, expected.left) << "block " << b;
        ASSERT_EQ (fromBundle.right, expected.right) << "block " << b;
    }
}

TEST_F (BundleAudio, BypassPassesAudioThroughAndProcessingResumesWhereItStopped)
{
    for (unsigned b = 0; b < 20; ++b)
        ASSERT_EQ (processThroughBundle (makeNoise (kBlock, b)).left, processInProcess (makeNoise (kBlock, b)).left);

    vst3test::SingleParameterChange bypassOn (kBypassId, 1.0), bypassOff (kBypassId, 0.0);
    for (unsigned b = 20; b < 40; ++b)
    {
        const auto in = makeNoise (kBlock, b);
        const auto out = processThroughBundle (in, b == 20 ? &bypassOn : nullptr);
        EXPECT_EQ (out.left, in.left);
        EXPECT_EQ (out.right, in.right);
    }

    // Bypassed blocks never reached the processor: the echo carries on from block 19.
    for (unsigned b = 40; b < 60; ++b)
    {
        const auto out = processThroughBundle (makeNoise (kBlock, b), b == 40 ? &bypassOff : nullptr);
        const auto expected = processInProcess (makeNoise (kBlock, b));
        ASSERT_EQ (out.left, expected.left) << "block " << b;
        ASSERT_EQ (out.right, expected.right) << "block " << b;
    }
}

TEST_F (BundleAudio, ASavedBypassReopensSwitchedOn)
{
    vst3test::SingleParameterChange bypassOn (kBypassId, 1.0);
    processThroughBundle (makeNoise (kBlock, 1), &bypassOn);
    const auto saved = plugin->saveState();

    PluginInstance reopened (factory());
    ASSERT_EQ (reopened.loadState (saved), kResultOk);
    EXPECT_EQ (reopened.controller->getParamNormalized (kBypassId), 1.0);

    reopened.activate (48000.0, kBlock);
    const auto in = makeNoise (kBlock, 2);
    Stereo out { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    reopened.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), kBlock);
    EXPECT_EQ (out.left, in.left);
    EXPECT_EQ (reopened.saveState(), saved);
}

// Hosts load the module, run instances and unload it again several times in one
// process (a plug-in scan, then the session), and run many instances at once:
// sixteen run side by side as the processor does, and each round leaves no
// thread of the plug-in's running once the module is released.
TEST (BundleModule, SixteenInstancesAtOnceRoundAfterRoundLeaveNothingRunning)
{
    constexpr int kBlock = 512;
    const auto in = makeNoise (kBlock * 8, 17);
    VeskProcessor reference;
    reference.prepareToPlay (48000.0, kBlock);
    auto expected = in;
    processInBlocks (reference, expected, { kBlock });
    const auto threadsBefore = threadCount();

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round);
        {
            const auto module = vst3test::loadBundle();
            std::vector<std::unique_ptr<PluginInstance>> instances;
            for (int i = 0; i < 16; ++i)
            {
                instances.push_back (std::make_unique<PluginInstance> (module->getFactory()));
                instances.back()->activate (48000.0, kBlock);
            }

            for (auto& instance : instances)
            {
                Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
                for (size_t start = 0; start < in.size(); start += kBlock)
                    ASSERT_EQ (instance->process (in.left.data() + start, in.right.data() + start,
                                                  out.left.data() + start, out.right.data() + start, kBlock),
                               kResultOk);
                EXPECT_TRUE (out.left == expected.left && out.right == expected.right);
            }
        }
        EXPECT_EQ (threadCountOnceSettledAt (threadsBefore), threadsBefore);
    }
}
} // namespace
