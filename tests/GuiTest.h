#pragma once

// Support for the tests that build the plug-in's window in-process. Their main
// starts a private X display and the framework's GUI before any test runs.

#include <functional>

// Delivers every message posted to the message thread so far.
void deliverPendingMessages();

// Delivers messages and window-system events until the condition holds or the
// time runs out; returns the condition.
bool deliverMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000);
