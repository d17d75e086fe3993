#pragma once
// The producer's logger for the HAL module name: static entry points that
// build a JSON record and hand its text to the logging library.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "tavixlog/TavixLog.h"

class HLogger : public TavixLog::IFilterOutFn {
public:
    HLogger();
    ~HLogger() override;

    bool OnFilterOut(const char* text) override;

    static void Fatal(const char* userid, const char* message);
    static void Fatal(const char* message);
    static void Fatal(const char* name, int value);
    static void Error(const char* userid, const char* message);
    static void Error(const char* message);
    static void Error(const char* name, int value);
    static void Warn(const char* userid, const char* message);
    static void Warn(const char* message);
    static void Warn(const char* name, int value);
    static void Info(const char* userid, const char* message);
    static void Info(const char* message);
    static void Info(const char* name, int value);
    static void Debug(const char* userid, const char* message);
    static void Debug(const char* message);
    static void Debug(const char* name, int value);
    static void Verbose(const char* userid, const char* message);
    static void Verbose(const char* message);
    static void Verbose(const char* name, int value);

    static void Log(nlohmann::json record);
    static bool SendLog(nlohmann::json record);

private:
    uint16_t m_outPort = 0;
    int32_t m_threshold = 400;
};
