// Crashes at a chosen step: the body runs in a forked child whose process
// is killed (SIGKILL, as a power cut or kill -9 would end it) when the code
// under test reaches the named step of a crash-safe replace. A file left
// behind by such a crash can be dated back so it counts as an earlier run's.
#pragma once

#include <functional>
#include <string>

// True when the child was killed at the step (at its nth passing); false when
// the body ran to its end without reaching it (or the fork failed).
bool killed_at_step(const std::string &step, const std::function<void()> &body, int nth = 1);

// Sets the last-change time of the path (not through a link) an hour back.
void date_back(const std::string &path);
