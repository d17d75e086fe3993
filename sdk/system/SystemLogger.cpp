// The only place of the system that knows the logger's class.
#include "Quarn/QLogger.h"
#include "sdk/system/System.h"

namespace Quarn {

void LoggerDeleter::operator()(::QLogger* logger) const
{
    delete logger;
}

LoggerPtr MakeLogger()
{
    return LoggerPtr(new ::QLogger());
}

} // namespace Quarn
