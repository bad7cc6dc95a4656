/*
 * Sets up the log4cplus root logger from a configuration file or, when none is named, with a
 * console appender at warning level. The verbose flag is applied last, so it overrides the root
 * level from either source.
 */
#include "HostLogging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <fstream>
#include <memory>

bool ConfigureHostLogging(const std::string& configFile, bool verbose, std::string& error)
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (!configFile.empty())
    {
        // PropertyConfigurator quietly accepts a missing file; a user who
        // names one wants to hear that it is not there.
        std::ifstream probe(configFile);
        if (!probe)
        {
            error = "cannot read the log configuration '" + configFile + "'";
            return false;
        }
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(configFile));
    }
    else
    {
        // The two flags choose standard error and a flush after each event.
        log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
        appender->setLayout(
            std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%-5p %c [%b:%L] %m%n")));
        root.addAppender(appender);
        root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    }
    if (verbose)
    {
        // Loggers given a level of their own in the file keep it.
        root.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    }
    return true;
}
