#include "tavixlog/TavixLog.h"

#include "LogObject.h"

namespace TavixLog {

ILogFn::~ILogFn() = default;
IFilterFn::~IFilterFn() = default;
IFilterOutFn::~IFilterOutFn() = default;
ITavixLog::~ITavixLog() = default;

ITavixLog* Init()
{
    return new LogObject;
}

void Deinit(ITavixLog* log)
{
    // Every object this library hands out is a LogObject.
    delete static_cast<LogObject*>(log);
}

} // namespace TavixLog
