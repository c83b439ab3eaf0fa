#pragma once

// A small VST3 host for tests, built from the hosting classes of the VST3 SDK
// that ships with the framework: it loads the built bundle through its module
// entry points and drives the component and controller the way hosts do.

#include "BuildPaths.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/base/iplugincompatibility.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vst3test
{
using namespace Steinberg;

// The bundle built beside the tests, unless another path is given.
inline std::shared_ptr<VST3::Hosting::Module> loadBundle (const std::string& path = buildPaths::vst3Bundle)
{
    std::string error;
    auto module = VST3::Hosting::Module::create (path, error);
    if (module == nullptr)
        throw std::runtime_error ("cannot load " + path + ": " + error);
    return module;
}

inline const VST3::Hosting::ClassInfo& classInCategory (const VST3::Hosting::PluginFactory& factory,
                                                        const char* category)
{
    static std::vector<VST3::Hosting::ClassInfo> infos;
    infos = factory.classInfos();
    for (const auto& info : infos)
        if (info.category() == category)
            return info;
    throw std::runtime_error (std::string ("no class in category ") + category);
}

// The bypass switch that the framework's wrapper adds to the plug-in, under
// the ID it always gives it ('byps').
constexpr Vst::ParamID kBypassId = 0x62797073;

// The reference counting and interface lookup of a host object that a test
// keeps alive for longer than anything that refers to it: it counts nothing,
// and answers for each interface it implements (the first for FUnknown too).
template <typename First, typename... Others> class HostObject : public First, public Others...
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        const auto answer = [&] (void* asInterface, const auto& interfaceId)
        {
            if (*obj == nullptr && FUnknownPrivate::iidEqual (iid, interfaceId))
                *obj = asInterface;
        };
        answer (static_cast<First*> (this), FUnknown::iid);
        answer (static_cast<First*> (this), First::iid);
        (answer (static_cast<Others*> (this), Others::iid), ...);
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One value for one parameter at the start of a block: all a test needs to switch bypass.
class SingleParameterChange final : public HostObject<Vst::IParameterChanges, Vst::IParamValueQueue>
{
public:
    SingleParameterChange (Vst::ParamID idToChange, Vst::ParamValue newValue) : id (idToChange), value (newValue) {}

    int32 PLUGIN_API getParameterCount() override { return 1; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? this : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        pointValue = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

private:
    Vst::ParamID id;
    Vst::ParamValue value;
};

// The host context, one for the whole process as in a real host. The SDK's
// host application counts no references (its addRef and release do nothing):
// whoever makes one keeps it alive for as long as a plug-in may call it, and
// the framework's factory may call the last one it was given at any time.
inline Vst::HostApplication& hostContext()
{
    static auto* const context = new Vst::HostApplication();
    return *context;
}

// One instance of the plug-in as a host holds it: the audio component, its
// edit controller, and the connection between the two.
class PluginInstance
{
public:
    explicit PluginInstance (const VST3::Hosting::PluginFactory& factory, Vst::HostApplication& host = hostContext())
    {
        factory.setHostContext (&host);
        component = factory.createInstance<Vst::IComponent> (classInCategory (factory, kVstAudioEffectClass).ID());
        if (component == nullptr || component->initialize (&host) != kResultOk)
            throw std::runtime_error ("cannot create the audio component");

        TUID controllerId;
        component->getControllerClassId (controllerId);
        controller = factory.createInstance<Vst::IEditController> (VST3::UID::fromTUID (controllerId));
        if (controller == nullptr || controller->initialize (&host) != kResultOk)
            throw std::runtime_error ("cannot create the edit controller");

        componentPoint = U::cast<Vst::IConnectionPoint> (component);
        controllerPoint = U::cast<Vst::IConnectionPoint> (controller);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        processor = U::cast<Vst::IAudioProcessor> (component);
    }

    ~PluginInstance()
    {
        if (active)
            deactivate();
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        controller->terminate();
        component->terminate();
    }

    void activate (double sampleRate, int maxBlockSize)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
        processor->setupProcessing (setup);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive (true);
        processor->setProcessing (true);
        active = true;
    }

    void deactivate()
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    // Processes one stereo block out of place, as most hosts do.
    tresult process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                     Vst::IParameterChanges* changes = nullptr)
    {
        float* inputs[] { const_cast<float*> (inLeft), const_cast<float*> (inRight) };
        float* outputs[] { outLeft, outRight };
        Vst::AudioBusBuffers inBus, outBus;
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        outBus.channelBuffers32 = outputs;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = changes;
        return processor->process (data);
    }

    std::vector<char> saveState()
    {
        auto stream = owned (new MemoryStream());
        component->getState (stream);
        return { stream->getData(), stream->getData() + stream->getSize() };
    }

    tresult loadState (const std::vector<char>& bytes)
    {
        auto stream = owned (new MemoryStream (const_cast<char*> (bytes.data()), (TSize) bytes.size()));
        const auto result = component->setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (stream);
        return result;
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool active = false;
};

inline std::string toAscii (const Vst::TChar* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += (char) *text;
    return result;
}
} // namespace vst3test
