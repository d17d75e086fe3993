/*
 * Declares the abstract contract between the GenTL modules and the code that talks to cameras over
 * GVCP. Control runs from the outside in: list the interfaces, open one, discover its devices,
 * open a device, then read and write its registers. Results come back through reference or pointer
 * arguments, because the return value carries the error code. Many properties can be asked for in
 * two ways, through a device handle or through an interface handle plus a device ID, and the
 * second form needs no device handle.
 */
#pragma once
// The GVCP layer as modules, streams and the message channel see it. Handles
// are opaque: interface handles from OpenInterface, device handles from
// OpenDevice. Every operation but IsLwfDriverInstalledForMac answers a GenTL
// error code and records its failures for the calling thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace GenTL {

// (serial number, IPv4 address in network order) of one discovered camera.
using DiscoveredDevice = std::pair<std::string, uint32_t>;

class IHALGev {
public:
    // Virtual so that deleting an implementation through an IHALGev pointer runs the derived
    // destructor.
    virtual ~IHALGev() = default;

    virtual int32_t GetInterfaces(std::vector<std::string>& interfaceIds) = 0;
    virtual int32_t OpenInterface(const std::string& interfaceId, void** hInterface) const = 0;
    virtual int32_t CloseInterface(void* hInterface) const = 0;
    // The address in each pair is already in network order, so it fits sin_addr.s_addr without
    // another htonl.
    virtual int32_t GetDevices(void* hInterface, std::vector<DiscoveredDevice>& devices, long timeoutMs) const = 0;
    virtual int32_t OpenDevice(void* hInterface, const std::string& deviceId, void** hDevice) const = 0;
    virtual int32_t SetDeviceTimeout(void* hDevice, int timeoutMs) const = 0;
    virtual int32_t CloseDevice(void* hDevice) const = 0;

    // Register calls move 32-bit values and count them in registers, while the memory calls below
    // count bytes: four registers are count 4 in ReadRegBlock but size 16 in ReadMem.
    virtual int32_t ReadReg(void* hDevice, uint32_t address, uint32_t& value) const = 0;
    virtual int32_t WriteReg(void* hDevice, uint32_t address, uint32_t value) const = 0;
    virtual int32_t ReadRegBlock(void* hDevice, uint32_t address, uint32_t* values, size_t count) const = 0;
    virtual int32_t WriteRegBlock(void* hDevice, uint32_t address, const uint32_t* values, size_t count) const = 0;
    virtual int32_t ReadMem(void* hDevice, uint32_t address, char* data, size_t size) const = 0;
    virtual int32_t WriteMem(void* hDevice, uint32_t address, const char* data, size_t size) const = 0;

    // The overloads differ by the device ID argument alone, and both handle kinds are plain void
    // pointers. The compiler therefore cannot notice an interface handle passed where a device
    // handle belongs; the caller must keep them apart.
    virtual int32_t GetModelName(void* hDevice, std::string& name) const = 0;
    virtual int32_t GetModelName(void* hInterface, std::string deviceId, std::string& name) const = 0;
    virtual int32_t GetVendorName(void* hDevice, std::string& name) const = 0;
    virtual int32_t GetVendorName(void* hInterface, std::string deviceId, std::string& name) const = 0;
    virtual int32_t GetSerialNumber(void* hDevice, std::string& serial) const = 0;
    virtual int32_t GetSerialNumber(void* hInterface, std::string deviceId, std::string& serial) const = 0;
    virtual int32_t GetUserDefinedName(void* hDevice, std::string& name) const = 0;
    virtual int32_t GetUserDefinedName(void* hInterface, std::string deviceId, std::string& name) const = 0;
    virtual int32_t GetDeviceVersion(void* hDevice, std::string& version) const = 0;
    virtual int32_t GetDeviceVersion(void* hInterface, std::string deviceId, std::string& version) const = 0;

    virtual int32_t GetInterfaceId(void* hInterface, std::string& id) const = 0;
    // A MAC address has 48 bits, so passing it in a long relies on long being 64 bits wide, as on
    // 64-bit Linux.
    virtual int32_t GetMACAddress(void* hInterface, long& mac) const = 0;
    virtual int32_t GetIPAddress(void* hInterface, long& ip) const = 0;
    virtual int32_t GetSubnetMask(void* hInterface, long& mask) const = 0;

    virtual int32_t GetDevMACAddress(void* hInterface, std::string deviceId, long& mac) const = 0;
    virtual int32_t GetDevIPAddress(void* hInterface, std::string deviceId, long& ip) const = 0;
    virtual int32_t GetDevSubnetMask(void* hInterface, std::string deviceId, long& mask) const = 0;
    virtual int32_t GetDevMACAddress(void* hDevice, long& mac) const = 0;
    virtual int32_t GetDevSubnetMask(void* hDevice, long& mask) const = 0;
    virtual int32_t GetDevIPAddress(void* hDevice, long& ip) const = 0;
    virtual int32_t GetDevDefaultGateway(void* hDevice, long& gateway) const = 0;
    virtual int32_t GetDevIpConfigDHCP(void* hDevice, bool& enabled) const = 0;
    virtual int32_t GetDevIpConfigPersistentIp(void* hDevice, bool& enabled) const = 0;
    virtual int32_t GetDevIpConfigLLA(void* hDevice, bool& enabled) const = 0;
    virtual int32_t GetDevDefaultGateway(void* hInterface, std::string deviceId, long& gateway) const = 0;
    virtual int32_t GetDevIpConfigDHCP(void* hInterface, std::string deviceId, bool& enabled) const = 0;
    virtual int32_t GetDevIpConfigPersistentIp(void* hInterface, std::string deviceId, bool& enabled) const = 0;
    virtual int32_t GetDevIpConfigLLA(void* hInterface, std::string deviceId, bool& enabled) const = 0;

    virtual int32_t GetPort(void* handle, uint16_t& port) const = 0;
    virtual int32_t GetDevPort(void* handle, uint16_t& port) const = 0;
    virtual int32_t GetTimestampTickFrequency(void* hInterface, std::string deviceId, uint64_t& frequency) const = 0;

    // The MAC address is split into its upper 16 and lower 32 bits: 00:11:22:33:44:55 becomes
    // macHigh 0x0011 and macLow 0x22334455.
    virtual int32_t ForceIP(void* hInterface, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                            uint32_t gateway) const = 0;
    virtual int32_t SendPacketResend(void* hDevice, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                                     bool extendedIds) const = 0;
    // Takes no handle, so the count cannot be chosen for one device alone.
    virtual int32_t SetGvcpRetries(size_t count) = 0;
    virtual int32_t GetGvcpRetries(size_t& count) const = 0;
    virtual int32_t IsConnected(void* handle, std::string deviceId, bool& connected) const = 0;
    virtual int32_t IsConnected(void* hDevice, bool& connected) const = 0;
    virtual int32_t SetConnected(void* hDevice, bool connected) const = 0;
    virtual int32_t CloseSocket(void* hDevice) const = 0;
    // Under GigE Vision a camera acts when device key and group key equal its own and groupMask
    // shares at least one set bit with its mask. A groupMask of 0x5 reaches a camera with mask 0x4
    // but not one with 0x2.
    virtual int32_t SendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                      uint64_t actionTime) const = 0;
    virtual int32_t AddUnicastDiscoveryDevice(void* hInterface, uint32_t ip) = 0;
    virtual int32_t RemoveUnicastDiscoveryDevice(void* hInterface, uint32_t ip) = 0;
    virtual int32_t GetUnicastDiscoveryDevices(void* hInterface, uint32_t* ips, uint32_t* count) = 0;
    // A plain bool leaves no room for an error code, so a false result cannot say why.
    virtual bool IsLwfDriverInstalledForMac(long mac) = 0;
};

} // namespace GenTL
