// QLogger's plain and user-id level functions: each builds one record and
// sends it through the SDK's logger.
#include "Quarn/QLogger.h"

#include "common/LogRecord.h"
#include "sdk/runtime/SdkLogger.h"

using Quarn::SdkLogger;

// No level is checked in these functions: each record is built and sent, and the threshold acts
// later, in SdkLogger::OnFilterOut. Log returns nothing, so a caller does not learn that a record
// was dropped because logging is off.
void QLogger::Fatal(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kFatal)); }
void QLogger::Error(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kError)); }
void QLogger::Warn(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kWarn)); }
void QLogger::Info(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kInfo)); }
void QLogger::Debug(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kDebug)); }
void QLogger::Verbose(const char* userid, const char* message) { SdkLogger::Log(logrecord::make(userid, message, logrecord::kVerbose)); }

// An empty user id stands for none. The literal converts to const char* and not to a device
// pointer, so the call resolves to the user-id form above.
void QLogger::Fatal(const char* message) { Fatal("", message); }
void QLogger::Error(const char* message) { Error("", message); }
void QLogger::Warn(const char* message) { Warn("", message); }
void QLogger::Info(const char* message) { Info("", message); }
void QLogger::Debug(const char* message) { Debug("", message); }
void QLogger::Verbose(const char* message) { Verbose("", message); }
