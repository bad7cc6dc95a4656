// The engine's shared log4cplus logger, returned by value. Callers test the
// level on one copy, log through another and keep neither.
#pragma once

#include "VudavExport.h"

#include <log4cplus/logger.h>

VUDAV_LOG_API log4cplus::Logger CommonLogger();
