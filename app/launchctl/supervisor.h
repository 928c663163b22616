// The supervisor: one detached process per loaded job. It holds the job
// folder's lock for as long as it or its server lives, runs the job's
// program with HOME, PATH and the job's own variables only (nothing else of
// its caller's environment), appends the program's output to the job's log
// files, and with KeepAlive starts it again after every exit, throttled. A
// termination signal stops the server (TERM, then KILL after a bound) and
// ends the supervisor once the server is reaped.
#pragma once

#include <chrono>

#include "app/launchctl/job_folder.h"
#include "app/launchctl/restart_throttle.h"

namespace marlix::app {

struct SupervisorOptions {
  RestartThrottle throttle;
  std::chrono::milliseconds stopGrace{5000};  // TERM to KILL
};

// Runs the job loaded in `folder`. Once the lock is held and the job read,
// writes one byte to `readyFd` and closes it (-1: none). Returns the exit
// status: 0 after a stop, 1 when it could not take over the job.
int runSupervisor(const JobFolder& folder, int readyFd, SupervisorOptions options = {});

}  // namespace marlix::app
