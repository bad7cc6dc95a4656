// The pipes between a batch and a worker that runs photo after photo: the
// batch writes one photo's run (the command line a one-photo worker would
// get, argv[0] included), the worker runs it and writes back its exit
// status and whether it is spent, then waits for the next. The end of the
// run pipe ends the worker. Each number is 4 bytes, little-endian: a run is
// its count of arguments, then each argument's length and bytes; a reply
// is the status, then 1 for a spent worker or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A pipe's end: a descriptor off Windows, a HANDLE on Windows.
using ChannelEnd = std::intptr_t;

// The run's bytes, as WriteChannel sends them.
std::string EncodeRun(const std::vector<std::string>& args);

// Writes every byte; false when the pipe is closed or broken.
bool WriteChannel(ChannelEnd to, const std::string& bytes);

// Reads one run; false at the pipe's end, on an error or on a malformed run.
bool ReadRun(ChannelEnd from, std::vector<std::string>& args);

// The reply of a finished run. A spent worker is to be replaced: the run
// changed what the next would inherit.
constexpr std::size_t kReplyBytes = 8;
bool WriteReply(ChannelEnd to, int status, bool spent);
bool ReadReply(ChannelEnd from, int& status, bool& spent);
