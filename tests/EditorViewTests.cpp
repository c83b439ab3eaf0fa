// The built bundle's window opened the way a Linux host opens it: the view is
// embedded in a window of the host's own, the host's run loop serves the
// plug-in's file descriptors and timers, and audio keeps running on another
// thread the whole time.
#include "TestDisplay.h"
#include "Vst3Host.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

// X11's macros (None, Status, Bool) come after every other header.
#include "HostWindow.h"
#include <X11/keysym.h>

// The interface identifiers this host offers; the SDK leaves defining them to the host.
namespace Steinberg
{
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (Linux::IRunLoop)
} // namespace Steinberg

using namespace Steinberg;
using vst3test::PluginInstance;

namespace
{
using Clock = std::chrono::steady_clock;

// The host side of an embedded view: the frame the view reports to, and the
// run loop it registers its file descriptors and timers with. Both live on the
// test's own thread, the host's user-interface thread.
class HostFrame final : public vst3test::HostObject<IPlugFrame, Linux::IRunLoop>
{
public:
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override { return view->onSize (newSize); }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (
            std::remove_if (handlers.begin(), handlers.end(), [handler] (auto& h) { return h.handler == handler; }),
            handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        const auto interval = std::chrono::milliseconds (std::max<Linux::TimerInterval> (milliseconds, 1));
        timers.push_back ({ handler, interval, Clock::now() + interval });
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (
            std::remove_if (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; }),
            timers.end());
        return kResultOk;
    }

    // Serves descriptors and timers until the condition holds or the time runs out.
    bool runUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (5))
    {
        const auto end = Clock::now() + timeout;
        while (! condition() && Clock::now() < end)
            runOnce (std::chrono::milliseconds (5));
        return condition();
    }

    void runFor (std::chrono::milliseconds time)
    {
        runUntil ([] { return false; }, time);
    }

    size_t getRegistrations() const { return handlers.size() + timers.size(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    void runOnce (std::chrono::milliseconds wait)
    {
        // Callbacks may register and unregister, so each pass works on copies.
        const auto polled = handlers;
        std::vector<pollfd> fds;
        for (const auto& h : polled)
            fds.push_back ({ h.fd, POLLIN, 0 });

        poll (fds.data(), fds.size(), (int) wait.count());

        for (size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & POLLIN) != 0 && isRegistered (polled[i]))
                polled[i].handler->onFDIsSet (polled[i].fd);

        const auto now = Clock::now();
        for (auto& timer : std::vector<Timer> (timers))
        {
            if (timer.due > now)
                continue;

            for (auto& t : timers)
                if (t.handler == timer.handler)
                    t.due = now + t.interval;

            timer.handler->onTimer();
        }
    }

    bool isRegistered (const Handler& h) const
    {
        return std::any_of (handlers.begin(), handlers.end(),
                            [&h] (auto& other) { return other.handler == h.handler && other.fd == h.fd; });
    }

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

// The host's services as a Linux host offers them: its run loop comes with the
// host context, so the plug-in works on the host's thread from its creation on,
// before any view exists.
class LinuxHostApplication final : public Vst::HostApplication
{
public:
    explicit LinuxHostApplication (Linux::IRunLoop& hostRunLoop) : runLoop (hostRunLoop) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (! FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
            return HostApplication::queryInterface (iid, obj);

        runLoop.addRef();
        *obj = &runLoop;
        return kResultOk;
    }

private:
    Linux::IRunLoop& runLoop;
};

// The factory keeps the host context it was last given, run loop included; the
// host takes it back before the context and its run loop go.
struct FactoryContextScope
{
    const VST3::Hosting::PluginFactory& factory;
    ~FactoryContextScope() { factory.setHostContext (nullptr); }
};

// The host's side of the controller: it records whether the plug-in asked for
// the project to be marked as modified.
class RecordingComponentHandler final : public vst3test::HostObject<Vst::IComponentHandler, Vst::IComponentHandler2>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    tresult PLUGIN_API setDirty (TBool state) override
    {
        dirtyCalls += state ? 1 : 0;
        return kResultOk;
    }
    tresult PLUGIN_API requestOpenEditor (FIDString) override { return kResultOk; }
    tresult PLUGIN_API startGroupEdit() override { return kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override { return kResultOk; }

    int dirtyCalls = 0;
};

// Blocks of noise through the bundle on a thread of its own, as a host's audio thread does.
class AudioThread
{
public:
    explicit AudioThread (PluginInstance& pluginToRun) : plugin (pluginToRun), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    int getBlocks() const { return blocks; }
    bool allOutputFinite() const { return finite; }

private:
    void run()
    {
        constexpr int blockSize = 256;
        std::vector<float> inLeft (blockSize), inRight (blockSize), outLeft (blockSize), outRight (blockSize);
        unsigned int seed = 1;

        while (! stop)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                inLeft[(size_t) i] = inRight[(size_t) i] = (float) (seed >> 8) / 8388608.0f - 1.0f;
            }

            plugin.process (inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), blockSize);

            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (outLeft[(size_t) i]) || ! std::isfinite (outRight[(size_t) i]))
                    finite = false;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    PluginInstance& plugin;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread thread;
};

ViewRect sizeOf (IPlugView& view)
{
    ViewRect rect;
    view.getSize (&rect);
    return rect;
}

// A setting as the host finds it in the plug-in's saved state, or NaN where
// the state does not hold it.
float savedSetting (const std::vector<char>& state, const std::string& name)
{
    const auto key = " " + name + "=\"";
    const auto found = std::search (state.begin(), state.end(), key.begin(), key.end());
    if (found == state.end())
        return std::nanf ("");

    const std::string value (found + (long) key.size(), std::find (found + (long) key.size(), state.end(), '"'));
    return std::strtof (value.c_str(), nullptr);
}

// A Linux host with the bundle loaded, one instance and a window of its own to
// embed the instance's view in.
class BundleWindow : public ::testing::Test
{
protected:
    // The editor's view, embedded in the host's window and shown at its opening size.
    IPtr<IPlugView> openView()
    {
        IPtr<IPlugView> view = owned (plugin.controller->createView (Vst::ViewType::kEditor));
        EXPECT_NE (view, nullptr);
        if (view == nullptr || view->setFrame (&frame) != kResultOk ||
            view->attached (hostWindow.getHandle(), kPlatformTypeX11EmbedWindowID) != kResultOk ||
            ! frame.runUntil ([&] { return hostWindow.showsOneWindowOfSize (680, 420); }))
            return nullptr;
        return view;
    }

    static void closeView (IPtr<IPlugView>& view)
    {
        EXPECT_EQ (view->removed(), kResultOk);
        view->setFrame (nullptr);
        view = nullptr;
    }

    const std::shared_ptr<VST3::Hosting::Module> module = vst3test::loadBundle();
    HostFrame frame;
    LinuxHostApplication hostApplication { frame };
    const FactoryContextScope context { module->getFactory() };
    PluginInstance plugin { module->getFactory(), hostApplication };
    const HostWindow hostWindow;
};
} // namespace

TEST_F (BundleWindow, OpensResizesAndClosesRepeatedlyWhileAudioRuns)
{
    plugin.activate (48000.0, 256);
    const AudioThread audio (plugin);
    const auto registeredWithoutView = frame.getRegistrations();

    for (int opening = 1; opening <= 5; ++opening)
    {
        SCOPED_TRACE (opening);
        IPtr<IPlugView> view = owned (plugin.controller->createView (Vst::ViewType::kEditor));
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ (view->canResize(), kResultTrue);

        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached (hostWindow.getHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_EQ (sizeOf (*view).getWidth(), 680);
        EXPECT_EQ (sizeOf (*view).getHeight(), 420);
        EXPECT_TRUE (frame.runUntil ([&] { return hostWindow.showsOneWindowOfSize (680, 420); }));

        // The host asks what size it may use, then sets it.
        struct Case
        {
            ViewRect asked;
            int width, height;
        };
        const Case cases[] { { { 0, 0, 2000, 2000 }, 1200, 700 },
                             { { 0, 0, 100, 100 }, 480, 300 },
                             { { 0, 0, 900, 500 }, 900, 500 } };

        for (auto c : cases)
        {
            SCOPED_TRACE (testing::Message() << "asked " << c.asked.getWidth() << "x" << c.asked.getHeight());
            ASSERT_EQ (view->checkSizeConstraint (&c.asked), kResultTrue);
            EXPECT_EQ (c.asked.getWidth(), c.width);
            EXPECT_EQ (c.asked.getHeight(), c.height);

            ASSERT_EQ (view->onSize (&c.asked), kResultOk);
            EXPECT_TRUE (frame.runUntil ([&] { return hostWindow.showsOneWindowOfSize (c.width, c.height); }));
            EXPECT_EQ (sizeOf (*view).getWidth(), c.width);
            EXPECT_EQ (sizeOf (*view).getHeight(), c.height);
        }

        frame.runFor (std::chrono::milliseconds (100));
        closeView (view);

        // Closed, the window leaves nothing behind in the host.
        EXPECT_TRUE (frame.runUntil ([&] { return hostWindow.embedded().empty(); }));
        EXPECT_EQ (frame.getRegistrations(), registeredWithoutView) << "file descriptors or timers left registered";
    }

    EXPECT_GT (audio.getBlocks(), 0);
    EXPECT_TRUE (audio.allOutputFinite());
}

// The project is marked as modified when the user turns a knob, so the host
// asks to save it; opening the window and loading a project mark nothing.
TEST_F (BundleWindow, AKnobTurnedByTheUserMarksTheProjectModified)
{
    RecordingComponentHandler host;
    ASSERT_EQ (plugin.controller->setComponentHandler (&host), kResultOk);

    auto view = openView();
    ASSERT_NE (view, nullptr);
    frame.runFor (std::chrono::milliseconds (200));
    EXPECT_EQ (host.dirtyCalls, 0) << "opening the window";

    const auto saved = plugin.saveState();
    plugin.loadState (saved);
    frame.runFor (std::chrono::milliseconds (200));
    EXPECT_EQ (host.dirtyCalls, 0) << "loading a state";

    // The middle of voice 1's REPEATS knob, the first of the grid, at the opening size.
    hostWindow.scrollUpAt (175, 99);
    EXPECT_TRUE (frame.runUntil ([&] { return host.dirtyCalls > 0; }));
    EXPECT_NE (plugin.saveState(), saved) << "the knob changed no setting";

    closeView (view);
    plugin.controller->setComponentHandler (nullptr);
}

// A value box takes what the user types at once, every time: one click opens
// it, the keys reach it and Return sets the knob. The editor does not keep the
// keys: once the box has closed they go to the host's window again, so the
// host's own shortcuts work.
TEST_F (BundleWindow, AValueBoxTakesTypedValuesAndGivesTheKeysBackToTheHost)
{
    auto view = openView();
    ASSERT_NE (view, nullptr);
    hostWindow.takeInputFocus();

    // Each try sets a value the one before did not leave, so none can pass on another's success.
    const struct
    {
        const char* typed;
        float repeats;
    } entries[] { { "7", 7.0f },   { "12", 12.0f }, { "3", 3.0f }, { "7", 7.0f }, { "9", 9.0f },
                  { "16", 16.0f }, { "2", 2.0f },   { "7", 7.0f }, { "5", 5.0f }, { "11", 11.0f } };

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (testing::Message() << "typed " << entry.typed);

        // The value box under voice 1's REPEATS knob, the first of the grid, at the opening size.
        hostWindow.clickAt (175, 143);
        // Typed before the box has taken the keys, the digits would go to the host.
        EXPECT_TRUE (frame.runUntil ([&] { return ! hostWindow.hasInputFocus(); }, std::chrono::seconds (2)))
            << "the box did not take the keys";
        // A digit's key symbol is its character code.
        for (const auto* digit = entry.typed; *digit != 0; ++digit)
            hostWindow.type ((KeySym) *digit);
        hostWindow.type (XK_Return);

        EXPECT_TRUE (frame.runUntil ([&] { return savedSetting (plugin.saveState(), "repeats1") == entry.repeats; },
                                     std::chrono::seconds (2)))
            << "REPEATS is " << savedSetting (plugin.saveState(), "repeats1");
        EXPECT_TRUE (frame.runUntil ([&] { return hostWindow.hasInputFocus(); }, std::chrono::seconds (2)))
            << "the keys stayed with the plug-in's window";

        // A key pressed with the pointer still over the plug-in's window reaches the host's.
        const auto keysBefore = hostWindow.getKeyPresses();
        hostWindow.type (XK_x);
        EXPECT_TRUE (frame.runUntil ([&] { return hostWindow.getKeyPresses() > keysBefore; }, std::chrono::seconds (2)))
            << "the plug-in's window kept a key the host should have had";
    }

    closeView (view);
}

int main (int argc, char** argv) { return runTestsOnPrivateDisplay (argc, argv); }
