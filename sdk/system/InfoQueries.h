#pragma once
// Typed queries of one value of an interface module (IFGetInfo) or of a device
// that the interface lists (IFGetDeviceInfo). Each makes one producer call
// through the interface's wrapper and turns a failure into the status check's
// exception.
#include <GCBase/GCString.h>

#include <cstring>

#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/TLInterface.h"

namespace Quarn::info {

inline constexpr char kSourceFile[] = "System";
inline constexpr size_t kTextSize = 256;

// A device value; answers narrower than T fill its low bytes.
template <class T>
T GetInfo(TLInterface* tlInterface, const char* pDevId, int command)
{
    if (tlInterface == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Interface is null");
    if (pDevId == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "pDevId is null");
    T value{};
    size_t size = sizeof value;
    int32_t type = 0;
    const int32_t code = tlInterface->GetDeviceInfo(pDevId, command, &type, &value, &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get buffer information", "IFGetDeviceInfo");
    return value;
}

// A value of the interface itself.
template <class T>
T GetInfo(TLInterface* tlInterface, int command)
{
    if (tlInterface == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Interface is null");
    T value{};
    size_t size = sizeof value;
    int32_t type = 0;
    const int32_t code = tlInterface->GetInfo(command, &type, &value, &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get buffer information", "IFGetInfo");
    return value;
}

// A device text of at most 255 characters; the answer must be typed as a string.
inline GenICam_3_3_TAVIX::gcstring GetInfoString(TLInterface* tlInterface, const char* pDevId, int command)
{
    if (tlInterface == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Interface is null");
    if (pDevId == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "pDevId is null");
    char text[kTextSize] = {};
    size_t size = sizeof text;
    int32_t type = 0;
    const int32_t code = tlInterface->GetDeviceInfo(pDevId, command, &type, text, &size);
    if (code != 0)
        QUARN_THROW_GENTL_ERROR(code, "Unable to get device information", "IFGetDeviceInfo");
    if (type != GenTL::INFO_DATATYPE_STRING)
        QUARN_THROW_ERROR(LogicalError, "Incorrect datatype returned (string expected)");
    return GenICam_3_3_TAVIX::gcstring(text, strnlen(text, sizeof text));
}

} // namespace Quarn::info
