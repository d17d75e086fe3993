#pragma once
// The SDK's logging functions. Every part of the SDK, and any application,
// logs through these static level functions; each builds one record and hands
// it to the SDK's logger, which the open system owns. That logger reads
// "tavix_log.conf" and writes the records of the SDK and the producer to the
// console and to log files.
//
// The functions may be called from any thread at any time; while no system is
// open (and so no logger runs), their records are dropped.
#include "Quarn/Export.h"

namespace Quarn {
class IDevice;
}

class QUARN_API QLogger {
public:
    QLogger() = delete;

    // A record with an empty user id, or with the given user id (a camera
    // serial number). A null text raises std::logic_error.
    static void Fatal(const char* message);
    static void Fatal(const char* userid, const char* message);
    static void Error(const char* message);
    static void Error(const char* userid, const char* message);
    static void Warn(const char* message);
    static void Warn(const char* userid, const char* message);
    static void Info(const char* message);
    static void Info(const char* userid, const char* message);
    static void Debug(const char* message);
    static void Debug(const char* userid, const char* message);
    static void Verbose(const char* message);
    static void Verbose(const char* userid, const char* message);

    // Device forms: the user id is the serial number that the device's
    // transport-layer node map shows ("DeviceSerialNumber"), or empty when the
    // device is null or the number cannot be read; that read never fails the call.
    static void Fatal(Quarn::IDevice* device, const char* message);
    static void Error(Quarn::IDevice* device, const char* message);
    static void Warn(Quarn::IDevice* device, const char* message);
    static void Info(Quarn::IDevice* device, const char* message);
    static void Debug(Quarn::IDevice* device, const char* message);
    static void Verbose(Quarn::IDevice* device, const char* message);
};
