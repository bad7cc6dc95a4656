// How many processor cores this process may run on.
#pragma once

// The cores of the process's affinity mask where the system has one (so
// `taskset -c 0` gives 1), else the cores of the machine; at least 1.
unsigned UsableCores();
