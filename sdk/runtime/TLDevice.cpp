/*
 * Forwards device operations to the producer's Dev functions with the inherited handle. To open a
 * stream, a caller gets the count, fetches an ID by index and passes that ID to OpenDataStream.
 */
#include "sdk/runtime/TLDevice.h"

namespace Quarn {

TLDevice::~TLDevice()
{
    // Closes nothing; Close must be called before if the device is to be closed.
    m_handle = nullptr;
}

int32_t TLDevice::Close()
{
    return GenTL::DevClose(m_handle);
}

int32_t TLDevice::GetInfo(int32_t infoCmd, int32_t* type, void* buffer, size_t* size)
{
    return GenTL::DevGetInfo(m_handle, infoCmd, type, buffer, size);
}

// In GenTL this yields the remote device's port, distinct from the module handle held here.
int32_t TLDevice::GetPort(void** portHandle)
{
    return GenTL::DevGetPort(m_handle, portHandle);
}

int32_t TLDevice::GetNumDataStreams(uint32_t* num)
{
    return GenTL::DevGetNumDataStreams(m_handle, num);
}

int32_t TLDevice::GetDataStreamID(uint32_t index, char* id, size_t* size)
{
    return GenTL::DevGetDataStreamID(m_handle, index, id, size);
}

int32_t TLDevice::OpenDataStream(const char* id, void** streamHandle)
{
    return GenTL::DevOpenDataStream(m_handle, id, streamHandle);
}

int32_t TLDevice::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime)
{
    return GenTL::DevSendActionCommand(m_handle, deviceKey, groupKey, groupMask, actionTime);
}

} // namespace Quarn
