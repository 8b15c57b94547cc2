// The run from start to exit: every phase once, in order, each followed by its trace line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/options.h"
#include "run/run_state.h"

namespace dw {

// The banner's title line: the program title centred between two asterisks, as wide as the
// separator.
std::string bannerTitleLine();

// The console line of a pass refused because process `holder` (0: unknown) holds `lock`
// (DWARD.LCK when empty).
std::string lockHeldLine(long holder, std::string_view lock = {});
// What lockHeldLine names for the lock of the incoming directory `dir`.
std::string incomingLockName(std::string_view dir);

// Takes the station's locks for the rest of the process: DWARD.LCK, then the lock of the
// incoming directory DWARD.CFG names, which every station naming that directory shares. When
// another pass holds one, prints lockHeldLine and ends the run with status 75, before anything
// is touched.
void takeStationLock();

// The phase after the configuration is read: the lock of the incoming directory the pass
// uses, should DWARD.CFG have changed since takeStationLock (status 75 when another pass holds
// it). A dry run takes no lock; it stops only where the pass would.
void lockIncomingPhase(RunState& state);

// Before anything moves: creates the history's temporary file and opens the run log, each with
// room for what it will hold, so that a pass that could not record its moves stops before them.
void prepareRecords(RunState& state);

// Start-up: start date and time, counters, banner lines, their trace lines, the start timer.
void startUp(RunState& state);

// One step of the run and the trace line written after it. `trace` is empty for a step that
// writes its own trace lines, or none; `traced`, when set, reads from the state whether this
// pass writes the line (three are written only on some passes).
struct RunPhase {
  void (*run)(RunState& state);
  std::string_view trace;
  bool (*traced)(const RunState& state) = nullptr;
};

// Every step of the run, in the order of the run.
std::span<const RunPhase> runPhases();

// Runs one step, then writes its trace line when it has one and the state asks for it.
void runPhase(const RunPhase& phase, RunState& state);

// Runs every phase on `state` in order; ends by returning or by throwing RunStop.
void runSequence(RunState& state);

// The console line a dry run shows after the banner.
inline constexpr std::string_view kDryRunNote = "Dry run: nothing in the station is changed.";

// Runs a whole pass in the current directory, then appends its record to DWARD.CSV (once the
// report directory is known) and writes the metrics file when asked; returns the exit status.
int runPass(const Options& options);

// The line on standard error for a station directory (-C) that cannot be entered.
std::string stationNotEnteredLine(std::string_view dir, int code);

// Enters each station directory of the command line in turn; false, with its line printed,
// at the first that cannot be entered.
bool enterStation(const Options& options);

// Does what the command line asks: the usage text, the version, or, in the station directory
// when one is named, the check or a pass. Returns the exit status (64 for a station directory
// it cannot enter, with nothing touched).
int runDishward(const Options& options);

}  // namespace dw
