#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// A private X display for one test process: an Xvfb server on the first free
// display number from 1 up, so that test processes running side by side never
// share or fight over a display, and machines without a screen (CI) run the
// tests as desktops do. While it runs, DISPLAY names it. The server goes
// when this process goes, even if a test crashes it.
class TestDisplay
{
public:
    TestDisplay();
    ~TestDisplay();

    bool isRunning() const { return ! name.empty(); }

private:
    std::string startServer (int number);

    pid_t server = -1;
    std::string name;
};

// The main() of a test program that needs a display: listing the tests needs
// none; running them starts a private display first, then calls beforeRun.
int runTestsOnPrivateDisplay (int argc, char** argv, const std::function<void()>& beforeRun = {});
