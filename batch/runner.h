#pragma once

// Runs the conversions: as many at once as allowed, their expected memory within the shared
// budget, each output renamed into place only when its conversion succeeded.

#include <cstdint>
#include <string>
#include <vector>

#include "batch/report.h"

namespace tp::batch {

struct Job {
  std::string input;   // the path the command opens
  std::string output;  // the final output path
  uint64_t peak = 0;   // expected memory
};

struct RunSettings {
  std::string command;
  int jobs = 1;
  double timeout = 0;  // seconds; 0 is none
  uint64_t memory = UINT64_MAX;
};

// Where an output is written until it is complete: a hidden name of this process's in the
// output's own folder, so that the rename into place never crosses file systems.
std::string TemporaryName(const std::string& output, unsigned long pid, uint64_t serial);

// The path as an operand of the command: one that starts with '-' gets "./" in front.
std::string AsOperand(const std::string& path);

// Whether the command's text says that the conversion was refused for lack of memory.
bool RefusedForMemory(const std::string& text);

// Runs every job, counting into `tally` and reporting failures; returns when all have ended,
// or after a stop request once those running have ended (or been stopped).
void RunJobs(const std::vector<Job>& jobs, const RunSettings& settings, Reporter& report,
             Tally& tally);

// Set by the stop handlers: how many stop requests (Ctrl-C) have come.
int StopRequests();
// Catches SIGINT, SIGTERM and SIGHUP as stop requests, and SIGCHLD, waking the run's wait.
void InstallStopHandlers();

}  // namespace tp::batch
