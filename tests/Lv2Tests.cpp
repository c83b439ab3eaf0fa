// The built LV2 bundle as an LV2 host meets it, through lilv: what its
// description offers, its audio against the processor in this process, the
// host's enabled switch, the settings a project keeps, and its window embedded
// in a host window.
#include "Lv2Host.h"
#include "TestDisplay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/presets/presets.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include <dlfcn.h>

// X11's macros (None, Status, Bool) come after every other header.
#include "HostWindow.h"
#include <X11/keysym.h>

namespace
{
using namespace lv2test;

constexpr double kRate = 48000.0;
constexpr int kLongestBlock = 4096;

// Where the plug-in keeps its settings in a host's state: projects saved with
// this key find their settings again, so it never changes.
const std::string kStateKey = std::string (kPluginUri) + ":StateString";

// The processor's own saved settings, as the VST3 keeps them ahead of its trailer.
juce::MemoryBlock processorState (const EchoSettings& settings)
{
    VeskProcessor p;
    p.applySettings (settings);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Noise through the processor in this process, after it was given a state.
Stereo renderInProcess (const juce::MemoryBlock& state, const Stereo& in, const std::vector<int>& blockSizes)
{
    VeskProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.prepareToPlay (kRate, kLongestBlock);
    auto out = in;
    processInBlocks (p, out, blockSizes);
    return out;
}

struct StoredValue
{
    std::string bytes;
    LV2_URID type = 0;
    uint32_t flags = 0;
};

// What the plug-in hands its host to keep, key by key.
std::map<std::string, StoredValue> savedState (Instance& instance, UridMap& urids)
{
    struct Saved
    {
        std::map<std::string, StoredValue> values;
        UridMap& urids;
    } saved { {}, urids };

    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                           uint32_t flags) -> LV2_State_Status
    {
        auto& s = *static_cast<Saved*> (handle);
        s.values[s.urids.unmap (key)] = { std::string (static_cast<const char*> (value), size), type, flags };
        return LV2_STATE_SUCCESS;
    };

    EXPECT_EQ (instance.stateInterface().save (lilv_instance_get_handle (instance.get()), store, &saved, 0,
                                               instance.getFeatures()),
               LV2_STATE_SUCCESS);
    return saved.values;
}

// Hands the plug-in one value under the settings' key, as a host restoring a project does.
LV2_State_Status restoreState (Instance& instance, UridMap& urids, const StoredValue& value)
{
    struct Offered
    {
        const StoredValue& value;
        LV2_URID key;
    } offered { value, urids.map (kStateKey.c_str()) };

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) -> const void*
    {
        const auto& o = *static_cast<Offered*> (handle);
        if (key != o.key)
            return nullptr;
        *size = o.value.bytes.size();
        *type = o.value.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return o.value.bytes.data();
    };

    return instance.stateInterface().restore (lilv_instance_get_handle (instance.get()), retrieve, &offered, 0,
                                              instance.getFeatures());
}

// The processor's state as the plug-in keeps it in a host's project.
StoredValue storedForm (const juce::MemoryBlock& state, UridMap& urids)
{
    const auto text = state.toBase64Encoding();
    return { std::string (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1), urids.map (LV2_ATOM__String) };
}

// A setting as the host's saved state holds it, or NaN where it does not.
float savedSetting (Instance& instance, UridMap& urids, const char* name)
{
    const auto saved = savedState (instance, urids);
    const auto found = saved.find (kStateKey);
    if (found == saved.end())
        return std::nanf ("");

    juce::MemoryBlock block;
    block.fromBase64Encoding (found->second.bytes.c_str());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr && xml->hasAttribute (name) ? (float) xml->getDoubleAttribute (name) : std::nanf ("");
}

std::string asString (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }

class Lv2 : public ::testing::Test
{
protected:
    World world;
    UridMap urids;
};

TEST_F (Lv2, DescribesAStereoEffectWithTheEnabledSwitchAsItsOnlyControl)
{
    const auto* plugin = world.plugin();
    const Node name (lilv_plugin_get_name (plugin));
    EXPECT_EQ (asString (name.get()), "Vesk Vesk Vesk");

    // Hosts file it with the delays, by its maker.
    EXPECT_EQ (asString (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))), LV2_CORE__DelayPlugin);
    const Node author (lilv_plugin_get_author_name (plugin));
    EXPECT_EQ (asString (author.get()), "Wendlebox");

    // Nothing empty is written as an address: an empty one would name the bundle's own file.
    const Node email (lilv_plugin_get_author_email (plugin)), homepage (lilv_plugin_get_author_homepage (plugin));
    EXPECT_EQ (email, nullptr) << asString (email.get());
    EXPECT_EQ (homepage, nullptr) << asString (homepage.get());

    // Every port, by symbol, with what it is.
    // Every port, by symbol, with what it is. A host that knows no events may
    // leave the atom ports unconnected.
    const struct
    {
        const char* symbol;
        const char* kind;
        bool isInput;
        bool isOptional;
    } ports[] { { "audio_in_1", LV2_CORE__AudioPort, true, false },
                { "audio_in_2", LV2_CORE__AudioPort, true, false },
                { "audio_out_1", LV2_CORE__AudioPort, false, false },
                { "audio_out_2", LV2_CORE__AudioPort, false, false },
                { "in", LV2_ATOM__AtomPort, true, true },
                { "out", LV2_ATOM__AtomPort, false, true },
                { "latency", LV2_CORE__ControlPort, false, true },
                { "freeWheeling", LV2_CORE__ControlPort, true, true },
                { "enabled", LV2_CORE__ControlPort, true, true } };
    ASSERT_EQ (lilv_plugin_get_num_ports (plugin), std::size (ports));

    const auto inputClass = world.node (LV2_CORE__InputPort);
    const auto optional = world.node (LV2_CORE__connectionOptional);
    for (const auto& p : ports)
    {
        SCOPED_TRACE (p.symbol);
        const auto* port = lilv_plugin_get_port_by_index (plugin, world.portIndex (p.symbol));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, world.node (p.kind).get()));
        EXPECT_EQ (lilv_port_is_a (plugin, port, inputClass.get()), p.isInput);
        EXPECT_EQ (lilv_port_has_property (plugin, port, optional.get()), p.isOptional);
    }

    // It asks a host for nothing: each feature it uses is optional.
    auto* required = lilv_plugin_get_required_features (plugin);
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);

    // The host's switch is the plug-in's bypass.
    const auto* enabledPort =
        lilv_plugin_get_port_by_designation (plugin, inputClass.get(), world.node (LV2_CORE_PREFIX "enabled").get());
    ASSERT_NE (enabledPort, nullptr);
    EXPECT_EQ (lilv_port_get_index (plugin, enabledPort), world.portIndex ("enabled"));

    // The window, as an X11 user interface.
    auto* uis = lilv_plugin_get_uis (plugin);
    EXPECT_EQ (lilv_uis_size (uis), 1u);
    EXPECT_TRUE (lilv_ui_is_a (lilv_uis_get (uis, lilv_uis_begin (uis)), world.node (LV2_UI__X11UI).get()));
    lilv_uis_free (uis);
}

TEST_F (Lv2, MatchesTheProcessorInBlocksOfEverySizeWithNoLatency)
{
    const std::vector<std::vector<int>> cuts { { 512 }, { 1, 37, 4096, 300 }, { kLongestBlock }, { 64, 1000 } };
    const auto in = makeNoise (96000, 3);

    for (const auto& blockSizes : cuts)
    {
        SCOPED_TRACE (testing::Message() << "first block " << blockSizes.front());
        Instance instance (world, urids, kRate, kLongestBlock);
        const auto out = instance.process (in, blockSizes);
        const auto expected = renderInProcess (processorState (EchoSettings {}), in, blockSizes);
        EXPECT_TRUE (out.left == expected.left && out.right == expected.right);
        EXPECT_EQ (instance.getLatency(), 0.0f);
    }
}

// Hosts that give the plug-in less than it could use, or give it oddly, get the
// processor's output all the same, blocks longer than they said included.
TEST_F (Lv2, RunsAsTheProcessorWhateverFeaturesTheHostGives)
{
    const struct
    {
        const char* host;
        HostOffer offer;
        int longestBlock;
        std::vector<int> blockSizes;
    } hosts[] {
        // Audacity gives its longest block as an Int of eight bytes, longer than the plug-in keeps room for.
        { "longest block as an eight-byte Int", { sizeof (int64_t) }, 100000, { 100000, 1, 77777 } },
        { "options without the longest block", { 0 }, 10000, { 10000, 4097, 1 } },
        { "no options", { sizeof (int32_t), false }, 10000, { 10000, 512 } },
        // lv2apply gives nothing, leaves the atom ports unconnected and runs a frame at a time.
        { "nothing at all", { sizeof (int32_t), false, false, false }, 10000, { 1, 10000, 3 } },
    };
    const auto in = makeNoise (150000, 11);

    for (const auto& host : hosts)
    {
        SCOPED_TRACE (host.host);
        Instance instance (world, urids, kRate, host.longestBlock, host.offer);

        // A host without the URID map has no way to hand the plug-in a state.
        const auto state = processorState (host.offer.uridMap ? changedSettings() : EchoSettings {});
        if (host.offer.uridMap)
        {
            ASSERT_EQ (restoreState (instance, urids, storedForm (state, urids)), LV2_STATE_SUCCESS);
        }

        const auto out = instance.process (in, host.blockSizes);
        const auto expected = renderInProcess (state, in, host.blockSizes);
        EXPECT_TRUE (out.left == expected.left && out.right == expected.right);
    }
}

// The one preset every host lists gives the initial settings back, through the
// state a project keeps.
TEST_F (Lv2, TheDefaultPresetGivesTheInitialSettingsBack)
{
    auto* presets = lilv_plugin_get_related (world.plugin(), world.node (LV2_PRESETS__Preset).get());
    ASSERT_EQ (lilv_nodes_size (presets), 1u);
    const auto* preset = lilv_nodes_get (presets, lilv_nodes_begin (presets));
    lilv_world_load_resource (world.get(), preset);
    const Node label (lilv_world_get (world.get(), preset, world.node (LILV_NS_RDFS "label").get(), nullptr));
    EXPECT_EQ (asString (label.get()), "Default");

    Instance instance (world, urids, kRate, kLongestBlock);
    ASSERT_EQ (restoreState (instance, urids, storedForm (processorState (changedSettings()), urids)),
               LV2_STATE_SUCCESS);
    auto* state = lilv_state_new_from_world (world.get(), urids.mapFeature(), preset);
    lilv_nodes_free (presets);
    ASSERT_NE (state, nullptr);
    lilv_state_restore (state, instance.get(), nullptr, nullptr, 0, instance.getFeatures());
    lilv_state_free (state);

    const auto kept = savedState (instance, urids);
    ASSERT_EQ (kept.count (kStateKey), 1u);
    juce::MemoryBlock settings;
    ASSERT_TRUE (settings.fromBase64Encoding (kept.at (kStateKey).bytes.c_str()));
    EXPECT_EQ (settings, processorState (EchoSettings {}));
}

// Hosts open the library, run instances and close it again several times in one
// process (a plug-in scan, then the session), and run many instances at once:
// sixteen run side by side as the processor does, and each round leaves no
// thread of the plug-in's running once its last instance has gone.
TEST (Lv2Library, SixteenInstancesAtOnceRoundAfterRoundLeaveNothingRunning)
{
    const auto in = makeNoise (20000, 13);
    const auto expected = renderInProcess (processorState (EchoSettings {}), in, { 512 });
    const auto threadsBefore = threadCount();

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round);
        {
            World world;
            UridMap urids;
            std::vector<std::unique_ptr<Instance>> instances;
            for (int i = 0; i < 16; ++i)
                instances.push_back (std::make_unique<Instance> (world, urids, kRate, kLongestBlock));

            for (auto& instance : instances)
            {
                const auto out = instance->process (in, { 512 });
                EXPECT_TRUE (out.left == expected.left && out.right == expected.right);
            }
        }
        EXPECT_EQ (threadCountOnceSettledAt (threadsBefore), threadsBefore);
    }
}

TEST_F (Lv2, TheEnabledSwitchOffPassesAudioThroughAndProcessingResumesWhereItStopped)
{
    constexpr int kBlock = 512;
    Instance instance (world, urids, kRate, kLongestBlock);
    VeskProcessor reference;
    reference.prepareToPlay (kRate, kLongestBlock);

    const auto throughReference = [&] (Stereo s)
    {
        processInBlocks (reference, s, { kBlock });
        return s;
    };

    for (unsigned b = 0; b < 60; ++b)
    {
        SCOPED_TRACE (testing::Message() << "block " << b);
        const auto switchedOff = b >= 20 && b < 40;
        instance.setEnabled (! switchedOff);
        const auto in = makeNoise (kBlock, b);
        const auto out = instance.process (in, { kBlock });

        // Blocks passed through never reach the processor: the echo carries on from block 19.
        const auto expected = switchedOff ? in : throughReference (in);
        ASSERT_TRUE (out.left == expected.left && out.right == expected.right);
    }
}

// The host saves the plug-in's state with the project, as a file of its own,
// and restores it into the instance of the reopened project.
TEST_F (Lv2, SettingsComeBackInTheInstanceOfAReopenedProject)
{
    const auto settings = processorState (changedSettings());
    Instance first (world, urids, kRate, kLongestBlock);
    ASSERT_EQ (restoreState (first, urids, storedForm (settings, urids)), LV2_STATE_SUCCESS);

    // The host keeps the settings in the processor's own form, as text it may copy between machines.
    const auto kept = savedState (first, urids);
    ASSERT_EQ (kept.count (kStateKey), 1u);
    EXPECT_EQ (kept.at (kStateKey).type, urids.map (LV2_ATOM__String));
    EXPECT_EQ (kept.at (kStateKey).flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE),
               (uint32_t) (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    juce::MemoryBlock keptSettings;
    ASSERT_TRUE (keptSettings.fromBase64Encoding (kept.at (kStateKey).bytes.c_str()));
    EXPECT_EQ (keptSettings, settings);

    // Through lilv's state file, as hosts save and load it.
    struct PortValues
    {
        Instance* instance;
        LV2_URID floatType;
    } values { &first, urids.map (LV2_ATOM__Float) };

    const auto getValue = [] (const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void*
    {
        const auto& v = *static_cast<PortValues*> (data);
        const auto* value = v.instance->controlValue (symbol);
        *size = value != nullptr ? sizeof (float) : 0;
        *type = v.floatType;
        return value;
    };

    auto* state = lilv_state_new_from_instance (world.plugin(), first.get(), urids.mapFeature(), nullptr, nullptr,
                                                nullptr, nullptr, getValue, &values,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first.getFeatures());
    ASSERT_NE (state, nullptr);
    auto* file = lilv_state_to_string (world.get(), urids.mapFeature(), urids.unmapFeature(), state,
                                       "urn:vesk-test:project", nullptr);
    lilv_state_free (state);
    ASSERT_NE (file, nullptr);

    Instance reopened (world, urids, kRate, kLongestBlock);
    auto* loaded = lilv_state_new_from_string (world.get(), urids.mapFeature(), file);
    lilv_free (file);
    ASSERT_NE (loaded, nullptr);
    values.instance = &reopened;
    const auto setValue = [] (const char* symbol, void* data, const void* value, uint32_t, uint32_t)
    { static_cast<PortValues*> (data)->instance->setControlValue (symbol, *static_cast<const float*> (value)); };
    lilv_state_restore (loaded, reopened.get(), setValue, &values, 0, reopened.getFeatures());
    lilv_state_free (loaded);

    const auto in = makeNoise (48000, 5);
    const auto out = reopened.process (in, { 512 });
    const auto expected = renderInProcess (settings, in, { 512 });
    EXPECT_TRUE (out.left == expected.left && out.right == expected.right) << "not the saved settings";
}

// A damaged or foreign state changes the settings exactly as it does in the
// processor, which refuses it whole or holds it to the knobs' ranges.
TEST_F (Lv2, DamagedStatesAreHandledAsTheProcessorHandlesThem)
{
    const auto binary = [] (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    };
    const auto beyondTheKnobs = binary (R"(<VeskVeskVesk version="1" repeats1="40" decay2="-3" mix="0.3"/>)");
    const auto notNumbers = binary (R"(<VeskVeskVesk version="1" repeats1="nan" pitch1="1e999"/>)");
    const auto foreign = binary (R"(<OtherEcho version="1" repeats1="4"/>)");

    const struct
    {
        const char* name;
        StoredValue offered;
        LV2_State_Status status;
        juce::MemoryBlock processorGets;
    } cases[] {
        { "settings beyond the knobs", storedForm (beyondTheKnobs, urids), LV2_STATE_SUCCESS, beyondTheKnobs },
        { "numbers that are not numbers", storedForm (notNumbers, urids), LV2_STATE_SUCCESS, notNumbers },
        { "another plug-in's settings", storedForm (foreign, urids), LV2_STATE_SUCCESS, foreign },
        { "text that is no saved state",
          { std::string ("12.not a state") + '\0', urids.map (LV2_ATOM__String) },
          LV2_STATE_SUCCESS,
          {} },
        { "a number where text belongs",
          { std::string (4, '\7'), urids.map (LV2_ATOM__Int) },
          LV2_STATE_ERR_BAD_TYPE,
          {} },
    };

    const auto in = makeNoise (24000, 9);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance (world, urids, kRate, kLongestBlock);
        EXPECT_EQ (restoreState (instance, urids, c.offered), c.status);
        const auto out = instance.process (in, { 512 });
        const auto expected = renderInProcess (c.processorGets, in, { 512 });
        EXPECT_TRUE (out.left == expected.left && out.right == expected.right);
    }
}

// The plug-in's window as an LV2 host opens it: its X11 user interface,
// embedded in the host's window, with the plug-in instance at hand and the
// host's idle calls driving its events.
class PluginWindow
{
public:
    PluginWindow (const World& world, UridMap& urids, Instance& instance, const HostWindow& host)
        : library (openLibrary (world)), descriptor (findDescriptor (library)),
          mapFeature { LV2_URID__map, urids.mapFeature() }, parentFeature { LV2_UI__parent, host.getHandle() },
          instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance.get()) },
          idleFeature { LV2_UI__idleInterface, nullptr }, resizeFeature { LV2_UI__resize, &resize }, features {
              &mapFeature, &parentFeature, &instanceFeature, &idleFeature, &resizeFeature, nullptr
          }
    {
        handle = descriptor->instantiate (descriptor, kPluginUri, bundlePath.c_str(), writeToPort, this, &widget,
                                          features.data());
        if (handle != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~PluginWindow()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        dlclose (library);
    }

    bool isOpen() const { return handle != nullptr && widget != nullptr && idle != nullptr; }

    // Idle calls until the condition holds or the time runs out.
    bool runUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (5))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (! condition() && std::chrono::steady_clock::now() < end)
        {
            idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return condition();
    }

private:
    void* openLibrary (const World& world)
    {
        auto* uis = lilv_plugin_get_uis (world.plugin());
        const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        auto* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        auto* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
        bundlePath = bundle;
        auto* opened = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
        lilv_free (binary);
        lilv_free (bundle);
        lilv_uis_free (uis);
        if (opened == nullptr)
            throw std::runtime_error (dlerror());
        return opened;
    }

    const LV2UI_Descriptor* findDescriptor (void* opened) const
    {
        const auto function = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (opened, "lv2ui_descriptor"));
        for (uint32_t i = 0; function != nullptr && function (i) != nullptr; ++i)
            if (uiUri == function (i)->URI)
                return function (i);
        throw std::runtime_error ("the bundle has no user interface " + uiUri);
    }

    // The plug-in has no control port a window could set.
    static void writeToPort (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}
    static int resizeTo (LV2UI_Feature_Handle, int, int) { return 0; }

    std::string uiUri, bundlePath;
    void* library;
    const LV2UI_Descriptor* descriptor;
    LV2UI_Resize resize { this, resizeTo };
    LV2_Feature mapFeature, parentFeature, instanceFeature, idleFeature, resizeFeature;
    std::array<const LV2_Feature*, 6> features;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

// The window opens with its knobs, and a value box takes what the user types
// and gives the keys back to the host's window once it closes.
TEST_F (Lv2, TheWindowOpensAndItsValueBoxesTakeTypedValues)
{
    Instance instance (world, urids, kRate, kLongestBlock);
    const HostWindow hostWindow;

    // Opened twice: the second time as a Qt host shows it, with a time of its own on the window.
    for (const bool shownLikeAQtHost : { false, true })
    {
        SCOPED_TRACE (shownLikeAQtHost ? "shown as a Qt host shows it" : "first opening");
        PluginWindow window (world, urids, instance, hostWindow);
        ASSERT_TRUE (window.isOpen());
        ASSERT_TRUE (window.runUntil ([&] { return hostWindow.showsOneWindowOfSize (680, 420); }));
        if (shownLikeAQtHost)
            hostWindow.showLikeAQtHost();
        else
            hostWindow.takeInputFocus();

        for (const auto* typed : { "7", "12" })
        {
            SCOPED_TRACE (testing::Message() << "typed " << typed);
            // The value box under voice 1's REPEATS knob, the first of the grid, at the opening size.
            hostWindow.clickAt (175, 143);
            // Typed before the box has taken the keys, the digits would go to the host.
            EXPECT_TRUE (window.runUntil ([&] { return ! hostWindow.hasInputFocus(); }))
                << "the box did not take the keys";
            for (const auto* digit = typed; *digit != 0; ++digit)
                hostWindow.type ((KeySym) *digit);
            hostWindow.type (XK_Return);

            const auto wanted = std::stof (typed);
            EXPECT_TRUE (window.runUntil (
                [&] { return std::equal_to<float>() (savedSetting (instance, urids, "repeats1"), wanted); }))
                << "REPEATS is " << savedSetting (instance, urids, "repeats1");
            EXPECT_TRUE (window.runUntil ([&] { return hostWindow.hasInputFocus(); }))
                << "the keys stayed with the plug-in's window";

            // A key pressed with the pointer still over the plug-in's window reaches the host's.
            const auto keysBefore = hostWindow.getKeyPresses();
            hostWindow.type (XK_x);
            EXPECT_TRUE (window.runUntil ([&] { return hostWindow.getKeyPresses() > keysBefore; }))
                << "the plug-in's window kept a key the host should have had";
        }
    }

    // Closed, the window leaves nothing behind in the host.
    EXPECT_TRUE (hostWindow.embedded().empty());
}
} // namespace

int main (int argc, char** argv) { return runTestsOnPrivateDisplay (argc, argv); }
