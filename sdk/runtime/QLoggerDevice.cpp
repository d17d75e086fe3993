// The logger's device forms. They live apart from the rest of the logger
// because they read the serial number through the node access functions,
// which the logger's own object library does not carry.
#include "Quarn/QLogger.h"

#include "Quarn/GenApiCustom.h"
#include "Quarn/IDevice.h"
#include "common/LogRecord.h"
#include "sdk/runtime/SdkLogger.h"

namespace {

// Logs with the device's serial number as user id. Whatever fails on the way
// (no device, no node map, no readable "DeviceSerialNumber", even the send
// itself) makes the record go out once more without a user id.
void LogForDevice(Quarn::IDevice* device, const char* message, logrecord::Level level)
{
    if (device != nullptr) {
        try {
            const Quarn::gcstring serial =
                Quarn::GetNodeValue<Quarn::gcstring>(device->GetTLDeviceNodeMap(), "DeviceSerialNumber");
            Quarn::SdkLogger::Log(logrecord::make(serial.c_str(), message, level));
            return;
        } catch (...) {
        }
    }
    Quarn::SdkLogger::Log(logrecord::make("", message, level));
}

} // namespace

void QLogger::Fatal(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kFatal); }
void QLogger::Error(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kError); }
void QLogger::Warn(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kWarn); }
void QLogger::Info(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kInfo); }
void QLogger::Debug(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kDebug); }
void QLogger::Verbose(Quarn::IDevice* device, const char* message) { LogForDevice(device, message, logrecord::kVerbose); }
