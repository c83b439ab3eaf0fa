#pragma once

// A small LV2 host on lilv, as Linux hosts load plug-ins: the world finds the
// built bundle beside the installed LV2 vocabularies, and each instance gets the
// features the plug-in asks for (URID map, options with the longest block,
// bounded block length) and a buffer on every port.
#include "BuildPaths.h"
#include "TestSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2test
{
// Hosts know the plug-in by this URI alone: projects saved with it find it again.
constexpr auto kPluginUri = "urn:wendlebox:vesk-vesk-vesk";

struct NodeFree
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

// Numbers for URIs, the same for every instance of a host.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto found = std::find (uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return (LV2_URID) (found - uris.begin()) + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID urid) const
    {
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map* mapFeature() { return &mapData; }
    LV2_URID_Unmap* unmapFeature() { return &unmapData; }

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle self, const char* uri)
    {
        return static_cast<UridMap*> (self)->map (uri);
    }
    static const char* unmapUrid (LV2_URID_Unmap_Handle self, LV2_URID urid)
    {
        return static_cast<UridMap*> (self)->unmap (urid);
    }

    std::vector<std::string> uris;
    LV2_URID_Map mapData { this, mapUri };
    LV2_URID_Unmap unmapData { this, unmapUrid };
};

// The lilv world with the built bundle and the installed vocabularies, and
// nothing from the user's own plug-in folders: an installed copy of the plug-in
// has the same URI and must not stand in for the one under test.
class World
{
public:
    World() : world (lilv_world_new())
    {
        const std::string bundle = buildPaths::lv2Bundle;
        const auto path = bundle.substr (0, bundle.find_last_of ('/')) + ":" + buildPaths::lv2Vocabularies;
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, Node (lilv_new_string (world, path.c_str())).get());
        lilv_world_load_all (world);

        found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node (kPluginUri).get());
        if (found == nullptr)
            throw std::runtime_error ("lilv finds no plug-in " + std::string (kPluginUri) + " in " + path);
    }

    ~World() { lilv_world_free (world); }
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvWorld* get() const { return world; }
    const LilvPlugin* plugin() const { return found; }

    Node node (const char* uri) const { return Node (lilv_new_uri (world, uri)); }

    uint32_t portIndex (const char* symbol) const
    {
        const auto* port = lilv_plugin_get_port_by_symbol (found, Node (lilv_new_string (world, symbol)).get());
        if (port == nullptr)
            throw std::runtime_error (std::string ("no port ") + symbol);
        return lilv_port_get_index (found, port);
    }

private:
    LilvWorld* world;
    const LilvPlugin* found = nullptr;
};

// What a host gives an instance. The defaults are what the hosts the plug-in is
// made for give; the others are quirks of real hosts.
struct HostOffer
{
    // The width of the longest block's integer among the options (Audacity's is
    // eight bytes), or 0 for options without it.
    uint32_t blockLengthBytes = sizeof (int32_t);
    bool options = true;
    bool uridMap = true;
    // Hosts without events (lv2apply) leave the atom ports unconnected.
    bool eventPorts = true;
};

// One instance with a buffer connected to each of its ports. The host runs
// blocks of up to maxBlockLength frames, whether or not it tells the plug-in.
class Instance
{
public:
    Instance (const World& worldToUse, UridMap& uridMap, double sampleRate, int maxBlockLength,
              const HostOffer& offer = {})
        : world (worldToUse), urids (uridMap), longestBlock32 (maxBlockLength), longestBlock64 (maxBlockLength),
          options { { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), offer.blockLengthBytes,
                        urids.map (LV2_ATOM__Int),
                        offer.blockLengthBytes == sizeof (int64_t) ? (const void*) &longestBlock64 : &longestBlock32 },
                      { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } } },
          mapFeature { LV2_URID__map, urids.mapFeature() }, unmapFeature { LV2_URID__unmap, urids.unmapFeature() },
          optionsFeature { LV2_OPTIONS__options, offer.blockLengthBytes != 0 ? options.data() : options.data() + 1 },
          boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }, features (offered (offer)),
          instance (lilv_plugin_instantiate (world.plugin(), sampleRate, features.data())),
          audioIn (2, std::vector<float> ((size_t) maxBlockLength)),
          audioOut (2, std::vector<float> ((size_t) maxBlockLength))
    {
        if (instance == nullptr)
            throw std::runtime_error ("the plug-in did not instantiate");

        for (size_t c = 0; c < 2; ++c)
        {
            connect ("audio_in_" + std::to_string (c + 1), audioIn[c].data());
            connect ("audio_out_" + std::to_string (c + 1), audioOut[c].data());
        }
        if (offer.eventPorts)
        {
            connect ("in", &eventsIn);
            connect ("out", &eventsOut);
        }
        connect ("latency", &latency);
        connect ("freeWheeling", &freeWheeling);
        connect ("enabled", &enabled);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // A whole stream through the instance, cut into blocks of the given sizes in turn.
    Stereo process (const Stereo& in, const std::vector<int>& blockSizes)
    {
        Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
        size_t start = 0;
        for (size_t b = 0; start < in.size(); ++b)
        {
            const auto count = (size_t) std::min (blockSizes[b % blockSizes.size()], (int) (in.size() - start));
            std::copy_n (in.left.begin() + (long) start, count, audioIn[0].begin());
            std::copy_n (in.right.begin() + (long) start, count, audioIn[1].begin());
            run ((uint32_t) count);
            std::copy_n (audioOut[0].begin(), count, out.left.begin() + (long) start);
            std::copy_n (audioOut[1].begin(), count, out.right.begin() + (long) start);
            start += count;
        }
        return out;
    }

    void setEnabled (bool on) { enabled = on ? 1.0f : 0.0f; }
    float getLatency() const { return latency; }

    LilvInstance* get() const { return instance; }
    const LV2_Feature* const* getFeatures() const { return features.data(); }

    const LV2_State_Interface& stateInterface() const
    {
        const auto* state =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (state == nullptr)
            throw std::runtime_error ("the plug-in has no state interface");
        return *state;
    }

    // The values a host keeps for the input control ports, by symbol.
    const float* controlValue (const char* symbol) const
    {
        const std::string name (symbol);
        return name == "enabled" ? &enabled : name == "freeWheeling" ? &freeWheeling : nullptr;
    }

    void setControlValue (const char* symbol, float value)
    {
        const std::string name (symbol);
        if (name == "enabled" || name == "freeWheeling")
            (name == "enabled" ? enabled : freeWheeling) = value;
    }

private:
    // An atom sequence port's buffer: the header and room for the plug-in's events.
    struct alignas (8) Sequence
    {
        LV2_Atom_Sequence header;
        std::array<uint8_t, 16384> body;
    };

    void connect (const std::string& symbol, void* data)
    {
        lilv_instance_connect_port (instance, world.portIndex (symbol.c_str()), data);
    }

    std::vector<const LV2_Feature*> offered (const HostOffer& offer) const
    {
        std::vector<const LV2_Feature*> list;
        if (offer.uridMap)
            list.insert (list.end(), { &mapFeature, &unmapFeature });
        if (offer.options)
            list.insert (list.end(), { &optionsFeature, &boundedFeature });
        list.push_back (nullptr);
        return list;
    }

    void run (uint32_t count)
    {
        // No events in; the whole out buffer offered for the plug-in's own.
        eventsIn.header = { { sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) }, { 0, 0 } };
        eventsOut.header = { { (uint32_t) sizeof (eventsOut.body), urids.map (LV2_ATOM__Chunk) }, { 0, 0 } };
        lilv_instance_run (instance, count);
    }

    const World& world;
    UridMap& urids;
    int32_t longestBlock32;
    int64_t longestBlock64;
    std::array<LV2_Options_Option, 2> options;
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance;
    std::vector<std::vector<float>> audioIn, audioOut;
    Sequence eventsIn {}, eventsOut {};
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace lv2test
