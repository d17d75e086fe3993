/*
 * Declares the operations that can be reached behind each kind of handle, so that callers depend
 * on an interface and not on the concrete class. A handle leads to an IBaseModule, which
 * CastHandleTo turns into one of these types by dynamic_cast; a module of another kind gives null
 * there. Apart from the IsOpen queries the operations return int32_t codes and pass results back
 * through pointer arguments. Opening runs down a chain in which a system opens interfaces, an
 * interface opens devices and a device opens data streams.
 */
#pragma once
// The module interfaces behind the GenTL handles: system, interface, device,
// data stream, buffer, event and message channel. Each derives from
// IBaseModule alone; a concrete module derives from its interface first and
// from BaseModule second, and its handle carries the IBaseModule reached
// through the interface (AllocateHandle(out, static_cast<ISystem*>(module))).
#include <cstddef>
#include <cstdint>

#include "producer/api/BaseModule.h"
#include "quarntl/GenTL.h"

namespace GenTL {

// IHALGvsp and IHALGvmc appear below only as pointers, so a declaration is enough here.
class IHALGev;
class IHALGvsp;
class IHALGvmc;
class DeviceReg;

// Constness differs between these interfaces, even for operations of the same name: GetInfo is
// const in IDevice but not here. An override must repeat it exactly, or it declares a separate
// function and the concrete module stays abstract; writing override makes the compiler report
// this.
class ISystem : public IBaseModule {
public:
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) = 0;
    virtual int32_t GetNumInterfaces(uint32_t* piNumIfaces) = 0;
    // As in GenTL generally, piSize carries the buffer size in and the needed size out, terminator
    // included, so a three-character ID needs 4.
    virtual int32_t GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) = 0;
    virtual int32_t GetInterfaceInfo(const char* sIfaceID, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                     size_t* piSize) = 0;
    // hParentTL is the handle of this system, passed in because the module itself does not know
    // which handle the caller used.
    virtual int32_t OpenInterface(const char* sIfaceID, void* hParentTL, void** phIface) = 0;
    virtual int32_t UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
};

// The const queries can run on a const module, whereas opening, closing and updating the device
// list need a mutable one.
class IInterface : public IBaseModule {
public:
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) = 0;
    virtual int32_t GetParentTL(void** phSystem) const = 0;
    virtual int32_t GetNumDevices(uint32_t* piNumDevices) const = 0;
    virtual int32_t GetDeviceID(uint32_t iIndex, char* buffer, size_t* piSize) const = 0;
    virtual int32_t GetDeviceInfo(const char* sDeviceID, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                  size_t* piSize) const = 0;
    // The parent handle comes after the output pointer here, but before it in
    // ISystem::OpenInterface.
    virtual int32_t OpenDevice(const char* sDeviceID, const int32_t& iOpenFlags, void** phDevice,
                               void* hParentIF) const = 0;
    virtual int32_t ForceIp(uint64_t macAddress, uint32_t ipAddress, uint32_t subnetMask,
                            uint32_t defaultGateway) = 0;
    virtual int32_t AddUnicastDiscoveryDevice(uint32_t ipAddress) = 0;
    virtual int32_t RemoveUnicastDiscoveryDevice(uint32_t ipAddress) = 0;
    virtual int32_t GetUnicastDiscoveryDevices(uint32_t* ipAddresses, uint32_t* count) = 0;
};

// Unlike the system and interface modules, a device receives its own handle in Open, so that
// handle must be allocated before Open is called.
class IDevice : public IBaseModule {
public:
    // hDevice is the device's own new handle.
    virtual int32_t Open(int32_t iOpenFlags, void* hDevice) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const = 0;
    virtual int32_t GetPort(void** phRemoteDevice) = 0;
    virtual int32_t GetNumDataStreams(uint32_t* piNumDataStreams) const = 0;
    virtual int32_t GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) const = 0;
    virtual int32_t OpenDataStream(const char* sDataStreamID, void** phDataStream) const = 0;
    virtual int32_t GetParentIF(void** phIface) const = 0;
    // Here the buffer is input, so the type and size come by value and the data is const, the
    // reverse of GetInfo.
    virtual int32_t SetInfo(int32_t iInfoCmd, int32_t iType, const void* pBuffer, size_t iSize) = 0;
    virtual int32_t SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                      uint64_t actionTime) const = 0;
};

// Consumers may be inside a stream when it is to go, so it is withdrawn with WithdrawHandles
// before it is deleted.
class IDataStream : public IBaseModule {
public:
    virtual int32_t Open(IHALGvsp* pHALGvsp) = 0;
    virtual int32_t Close() = 0;
    // The caller supplies the memory here, while AllocAndAnnounceBuffer takes only a size; both
    // give back a buffer handle through phBuffer.
    virtual int32_t AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, void** phBuffer) = 0;
    virtual int32_t AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer) = 0;
    // Receives the buffer handle itself.
    virtual int32_t QueueBuffer(void* hBuffer) = 0;
    // Receives the buffer handle unchecked and checks it itself.
    virtual int32_t RevokeBuffer(void* hBuffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual int32_t FlushQueue(int32_t iOperation) = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const = 0;
    virtual int32_t GetBufferID(uint32_t iIndex, void** phBuffer) const = 0;
    virtual int32_t GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                  size_t* piSize) const = 0;
    virtual int32_t StartAcquisition(int32_t iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual int32_t StopAcquisition(int32_t iStopFlags) = 0;
    virtual int32_t GetBufferChunkData(void* hBuffer, S_SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual int32_t GetParentDev(void** phDevice) const = 0;
    virtual bool IsOpen() const = 0;
    // A caller can be blocked here for up to timeoutMs milliseconds.
    virtual int32_t WaitForNextLeader(uint64_t timeoutMs) = 0;
    virtual int32_t ResetWaitForNextLeader() = 0;
    virtual int32_t SetupResendRetryParams(uint64_t resendWindowFrameCount, double frameRate,
                                           const char* serialNumber, const char* firmwareVersion, int32_t width,
                                           int32_t height) = 0;
};

// Buffer modules offer only the IBaseModule operations.
class IBuffer : public IBaseModule {};

// GetData takes a timeout, so a thread may be waiting inside when the event is to be deleted;
// DeleteWithdrawn covers that case. Kill cannot be passed to it as endWaits, which must be a
// non-const member returning void.
class IEvent : public IBaseModule {
public:
    virtual int32_t GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    virtual int32_t GetDataInfo(const void* pInBuffer, size_t iInSize, int32_t iInfoCmd, int32_t* piType,
                                void* pOutBuffer, size_t* piOutSize) const = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) = 0;
    // Being const, Flush and Kill can change the module's own state only through mutable members
    // or through objects it points to.
    virtual int32_t Flush() const = 0;
    virtual int32_t Kill() const = 0;
};

// Resembles IDataStream, but has no operation for announcing memory of the caller's own, and so
// RevokeBuffer hands back only the private pointer and no buffer address.
class IMessageChannel : public IBaseModule {
public:
    virtual int32_t Open(IHALGvmc* pHALGvmc, bool multicast) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, void** phBuffer) = 0;
    virtual int32_t QueueBuffer(void* hBuffer) = 0;
    virtual int32_t RevokeBuffer(void* hBuffer, void** ppPrivate) = 0;
    virtual int32_t GetBufferID(uint32_t iIndex, void** phBuffer) = 0;
    virtual int32_t GetBufferInfo(void* hBuffer, int32_t iInfoCmd, int32_t* piType, void* pBuffer,
                                  size_t* piSize) = 0;
    virtual int32_t StartListening() = 0;
    virtual int32_t StopListening() = 0;
    virtual int32_t Flush() = 0;
    virtual bool IsOpen() const = 0;
    virtual int32_t GetInfo(int32_t iInfoCmd, int32_t* piType, void* pBuffer, size_t* piSize) const = 0;
};

} // namespace GenTL
