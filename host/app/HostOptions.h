// The command line of vudavarezur: [options] SCRIPT [ARGS...], or
// --batch [batch options] SCRIPT INPUT... to run SCRIPT once per photo.
#pragma once

#include "BatchPlan.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// 64 million pixels: an RGB bitmap of about 192 MB.
constexpr std::uint64_t kDefaultMaxPixels = 64000000;

struct HostOptions
{
    std::vector<std::string> plugins; // --plugin PATH, in the given order
    bool defaultPlugin = true;        // cleared by --no-default-plugin
    std::string logConfig;            // --log-config FILE
    bool verbose = false;             // -v
    bool quiet = false;               // -q: file notices to the log only
    std::uint64_t maxPixels = kDefaultMaxPixels;
    bool help = false;
    bool version = false;
    int scriptIndex = 0;    // argv index of SCRIPT; 0 when there is none
    std::string report;     // --report FILE.html
    std::string reportItem; // --report-item PREFIX: a batch worker's record
    // --script-arg NAME=VALUE, the script's global table ScriptArgs.
    std::map<std::string, std::string> scriptArgs;
    BatchOptions batch;
};

// Fills options from argv. False with a message for a bad command line.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

// Warnings for the arguments after SCRIPT that are the host's own options
// (as "--report one.html" written last), which the host leaves to the
// script or reads as INPUTs.
std::vector<std::string> MisplacedHostOptions(const HostOptions& options, int argc, char** argv);

// The --help text.
std::string HostUsage(const char* program);

// The options of a batch worker's command line that shape its run, as
// parsed into options: the plug-ins, logging, the pixel limit. Its own
// --report-item, SCRIPT and arguments follow them.
std::vector<std::string> WorkerOptions(const HostOptions& options);
