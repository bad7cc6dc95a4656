// How many processor cores this process may run on.
#pragma once

// The environment variable that caps UsableCores: a batch sets it to each
// worker's share of the cores, so that N workers side by side do not each
// start threads for every core.
constexpr const char kCoresVariable[] = "VUDAVAREZUR_CORES";

// The cores of the process's affinity mask where the system has one (so
// `taskset -c 0` gives 1), else the cores of the machine; no more than
// VUDAVAREZUR_CORES when that is a positive whole number; at least 1.
unsigned UsableCores();
