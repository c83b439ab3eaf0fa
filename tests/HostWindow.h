#pragma once

// A host's own top-level X window, which a plug-in's window is embedded in,
// and what a user does to it.
#include <ctime>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class HostWindow
{
public:
    HostWindow()
        : display (XOpenDisplay (nullptr)),
          window (XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1300, 800, 0, 0, 0))
    {
        // Like a host's window, it takes the keys its children leave to it.
        XSelectInput (display, window, KeyPressMask);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    void* getHandle() const { return reinterpret_cast<void*> (window); }

    // The windows the plug-in has put inside this one.
    std::vector<XWindowAttributes> embedded() const
    {
        std::vector<XWindowAttributes> result;
        for (const auto child : children())
            XGetWindowAttributes (display, child, &result.emplace_back());
        return result;
    }

    // What a user's mouse wheel does: one notch up at a point of the plug-in's
    // window, sent to the window the plug-in put inside this one.
    void scrollUpAt (int x, int y) const
    {
        const auto target = embeddedWindow();
        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent event {};
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = target;
            event.xbutton.root = DefaultRootWindow (display);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.button = Button4;
            event.xbutton.same_screen = True;
            XSendEvent (display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XFlush (display);
    }

    // What a window manager does when the user activates the host's window:
    // the keys go to it.
    void takeInputFocus() const
    {
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    // What a Qt host (MusE) does when it shows the plug-in's window: it writes
    // that moment into the window's _NET_WM_USER_TIME, and its own window takes
    // the focus later. A focus request stamped with the window's own time is then
    // older than the host's focus, and the server drops it.
    void showLikeAQtHost() const
    {
        const long shownAt = (long) serverTime();
        XChangeProperty (display, embeddedWindow(), XInternAtom (display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (&shownAt), 1);
        XSync (display, False);

        // The server counts milliseconds: the focus comes a few of them later.
        timespec later { 0, 20 * 1000 * 1000 };
        nanosleep (&later, nullptr);
        takeInputFocus();
    }

    bool hasInputFocus() const
    {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);
        return focus == window;
    }

    // What a user's mouse and keyboard do, through the server's test extension:
    // the server itself moves the pointer, and delivers each button and key
    // to the window that the pointer and the input focus select, as it does for
    // real devices.
    void clickAt (int x, int y) const
    {
        int rootX = 0, rootY = 0;
        Window child = None;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent (display, Button1, True, CurrentTime);
        XTestFakeButtonEvent (display, Button1, False, CurrentTime);
        XFlush (display);
    }

    void type (KeySym key) const
    {
        const auto code = XKeysymToKeycode (display, key);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XFlush (display);
    }

    // How many keys have reached this window so far: what the host's own
    // shortcuts need.
    int getKeyPresses() const
    {
        XSync (display, False);
        XEvent event;
        while (XCheckWindowEvent (display, window, KeyPressMask, &event) == True)
            ++keyPresses;
        return keyPresses;
    }

    bool showsOneWindowOfSize (int width, int height) const
    {
        const auto windows = embedded();
        return windows.size() == 1 && windows.front().width == width && windows.front().height == height &&
               windows.front().map_state == IsViewable;
    }

private:
    std::vector<Window> children() const
    {
        XSync (display, False);
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        XQueryTree (display, window, &root, &parent, &list, &count);

        std::vector<Window> result (list, list + count);
        if (list != nullptr)
            XFree (list);
        return result;
    }

    // The server's time now, as the notice of a change to a property of this window carries it.
    Time serverTime() const
    {
        XSelectInput (display, window, KeyPressMask | PropertyChangeMask);
        XChangeProperty (display, window, XInternAtom (display, "VESK_TEST_NOW", False), XA_STRING, 8, PropModeAppend,
                         nullptr, 0);
        XEvent event;
        XWindowEvent (display, window, PropertyChangeMask, &event);
        XSelectInput (display, window, KeyPressMask);
        return event.xproperty.time;
    }

    Window embeddedWindow() const
    {
        const auto windows = children();
        return windows.empty() ? None : windows.front();
    }

    Display* display;
    Window window;
    mutable int keyPresses = 0;
};
