// The engine's logging library: one shared log4cplus logger for the engine
// and its plug-ins. The host configures log4cplus; this only names the logger.
#include "CommonLogger.h"

log4cplus::Logger CommonLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VudavArezur"));
}
