// log4cplus set-up of the host. main keeps a log4cplus::Initializer alive
// around everything that logs, then calls ConfigureHostLogging once.
#pragma once

#include <string>

// From a log4cplus properties file when configFile is not empty, otherwise
// WARN and above to standard error. verbose lowers the root level to DEBUG.
// False with a message when the file cannot be read.
bool ConfigureHostLogging(const std::string& configFile, bool verbose, std::string& error);
