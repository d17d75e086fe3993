// The only place of the system that knows the logger's class.
#include "sdk/runtime/SdkLogger.h"
#include "sdk/system/System.h"

namespace Quarn {

void LoggerDeleter::operator()(SdkLogger* logger) const
{
    delete logger;
}

LoggerPtr MakeLogger()
{
    return LoggerPtr(new SdkLogger());
}

} // namespace Quarn
