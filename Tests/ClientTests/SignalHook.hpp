#pragma once
// This test program defines kill(2) itself, so every signal the client sends to a group passes
// through here: a test can run a step between that signal and whatever the client does next,
// which makes an interleaving happen that otherwise only a preempted thread would bring about.

#include <sys/types.h>

#include <functional>

namespace ferrowin::testing {

// Runs `step` once, on the sending thread, right after the next kill(target, signal).
void afterKill(pid_t target, int signal, std::function<void()> step);

} // namespace ferrowin::testing
