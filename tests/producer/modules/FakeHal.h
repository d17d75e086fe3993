/*
 * Answers the GenTL::IHALGev interface from maps and vectors in memory, so a test fills in
 * devices, registers or memory, runs the code under test and then looks at the log. A single
 * register call is logged, checked against failures and applied to the map under the lock, and
 * then passes through answerOnItsWay with the lock released. Registers and memory are separate
 * stores, so a value written with WriteReg does not show up in ReadMem. The register and memory
 * calls ignore their handle, so all devices opened on one instance share the same state.
 */
#pragma once
// An in-process GVCP layer for module tests: one adapter with a list of
// cameras, a 32-bit register space and a byte memory per test, every call
// logged, and chosen operations made to fail.
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "producer/gvcp/IHALGev.h"
#include "quarntl/GenTL.h"

namespace modulestest {

struct Access {
    std::string operation;
    uint32_t address = 0;
    // Bytes for ReadMem and WriteMem, 4 for a single register, but the number of registers for the
    // two block calls.
    size_t size = 0;
    // In the log this stays 0 for a ReadReg, because the entry is pushed before the register is
    // looked up; only the hook gets the value that was read.
    uint32_t value = 0;
};

// Many methods of the interface are const, so the state they change has to be mutable.
class FakeHal : public GenTL::IHALGev {
public:
    std::vector<std::string> interfaces = {"02005e000001"};
    std::vector<GenTL::DiscoveredDevice> devices;
    // Keyed by byte address, so neighbouring registers are 4 apart. Reads go through operator[],
    // so a register never set reads as 0 and gets an entry.
    mutable std::map<uint32_t, uint32_t> registers;
    mutable std::map<uint32_t, char> memory;
    // Entries stand in the order the calls took the lock, and a call that is then made to fail is
    // still in here.
    mutable std::vector<Access> log;
    // Operation name -> failing code; "ReadReg@0x0A00" style keys fail one address.
    std::map<std::string, int32_t> failures;
    mutable std::set<void*> openAdapters;
    mutable std::set<void*> openDevices;
    // The heartbeat thread and the test thread call in at the same time.
    mutable std::recursive_mutex mutex;
    // The connection state of every camera, as the device module last set it.
    mutable bool connected = true;
    // Called after the camera carried out a register read or write and before
    // its answer returns, without the lock: a test may hold the answer there,
    // as the network does, while other calls reach the camera. Set it before
    // any thread calls in.
    std::function<void(const Access&)> answerOnItsWay;

    // Looks for the key with the address first and for the plain name after it, and returns 0 when
    // neither exists. A found code is returned even if it is 0: with "ReadReg" set to -1 and
    // "ReadReg@0x0A00" set to 0, reads fail everywhere but at 0x0A00. It takes no lock itself.
    int32_t Fails(const std::string& operation, uint32_t address = 0, bool byAddress = false) const
    {
        if (byAddress) {
            char key[64];
            // The key has upper-case digits, padded to at least four: address 0xA00 gives
            // "ReadReg@0x0A00". A key written as "0x0a00" or "0xA00" would not match.
            std::snprintf(key, sizeof key, "%s@0x%04X", operation.c_str(), address);
            const auto found = failures.find(key);
            if (found != failures.end())
                return found->second;
        }
        const auto found = failures.find(operation);
        return found == failures.end() ? 0 : found->second;
    }

    // The calls so far, and forgetting them; safe while a heartbeat thread calls in.
    std::vector<Access> Log() const
    {
        // The return value is copied while the lock is held, so the caller can walk through it
        // while other threads go on logging.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return log;
    }
    void ClearLog()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.clear();
    }
    // Replaces the whole map, so codes set earlier are gone and an empty map lets everything
    // succeed again.
    void SetFailures(std::map<std::string, int32_t> chosen)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        failures = std::move(chosen);
    }

    // Counts attempts, failed ones included. A block call counts only at its start address: a
    // WriteRegBlock of 2 registers at 0x100 also changes 0x104, but is not counted there.
    size_t Count(const std::string& operation, uint32_t address) const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        size_t count = 0;
        for (const Access& access : log)
            count += access.operation == operation && access.address == address ? 1 : 0;
        return count;
    }

    int32_t GetInterfaces(std::vector<std::string>& ids) override
    {
        if (int32_t code = Fails("GetInterfaces"))
            return code;
        ids = interfaces;
        return 0;
    }
    // Accepts any id. Each open allocates a byte, whose address serves as a handle distinct from
    // the others still open.
    int32_t OpenInterface(const std::string&, void** handle) const override
    {
        if (int32_t code = Fails("OpenInterface"))
            return code;
        *handle = new char('a');
        openAdapters.insert(*handle);
        return 0;
    }
    int32_t CloseInterface(void* handle) const override
    {
        // Erasing comes first, so that a handle not in the set is refused and never reaches
        // delete.
        if (openAdapters.erase(handle) == 0)
            return GenTL::GC_ERR_INVALID_HANDLE;
        delete static_cast<char*>(handle);
        return 0;
    }
    int32_t GetDevices(void*, std::vector<GenTL::DiscoveredDevice>& found, long) const override
    {
        // The caller gets a copy of the list, whichever adapter handle it passes.
        found = devices;
        return 0;
    }
    int32_t OpenDevice(void*, const std::string&, void** handle) const override
    {
        if (int32_t code = Fails("OpenDevice"))
            return code;
        *handle = new char('d');
        openDevices.insert(*handle);
        return 0;
    }
    int32_t SetDeviceTimeout(void*, int timeoutMs) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A negative timeout is logged wrapped around, -1 as 4294967295.
        log.push_back({"SetDeviceTimeout", 0, 0, static_cast<uint32_t>(timeoutMs)});
        return Fails("SetDeviceTimeout");
    }
    int32_t CloseDevice(void* handle) const override
    {
        // Devices have a set of their own, so an open adapter handle passed in here is refused.
        if (openDevices.erase(handle) == 0)
            return GenTL::GC_ERR_INVALID_HANDLE;
        delete static_cast<char*>(handle);
        return 0;
    }
    int32_t ReadReg(void*, uint32_t address, uint32_t& value) const override
    {
        Access access{"ReadReg", address, 4, 0};
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            log.push_back(access);
            if (int32_t code = Fails("ReadReg", address, true))
                return code;
            // The value is fixed here, under the lock. If the register holds 1 and another thread
            // writes 2 while the hook waits, this read still returns 1.
            access.value = registers[address];
        }
        if (answerOnItsWay)
            answerOnItsWay(access);
        // The caller's variable is set only after the hook returns, and is left alone when the
        // call fails.
        value = access.value;
        return 0;
    }
    int32_t WriteReg(void*, uint32_t address, uint32_t value) const override
    {
        const Access access{"WriteReg", address, 4, value};
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            log.push_back(access);
            if (int32_t code = Fails("WriteReg", address, true))
                return code;
            // The register changes before the hook runs, so other calls already see the new value
            // while the writer still waits for its answer.
            registers[address] = value;
        }
        if (answerOnItsWay)
            answerOnItsWay(access);
        return 0;
    }
    // Neither block call consults failures or the hook, and each holds the lock throughout, so a
    // block is read or written as a whole.
    int32_t ReadRegBlock(void*, uint32_t address, uint32_t* values, size_t count) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.push_back({"ReadRegBlock", address, count, 0});
        // The index counts registers and the address counts bytes: 3 registers from 0x0D00 are
        // 0x0D00, 0x0D04 and 0x0D08.
        for (size_t i = 0; i < count; ++i)
            values[i] = registers[address + 4 * static_cast<uint32_t>(i)];
        return 0;
    }
    int32_t WriteRegBlock(void*, uint32_t address, const uint32_t* values, size_t count) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.push_back({"WriteRegBlock", address, count, 0});
        // 67 registers pass and 68 are refused. The check comes before the loop, so a refused
        // block changes no register, though it is already in the log.
        if (count > 67)
            return GenTL::GC_ERR_INVALID_PARAMETER;
        for (size_t i = 0; i < count; ++i)
            registers[address + 4 * static_cast<uint32_t>(i)] = values[i];
        return 0;
    }
    int32_t ReadMem(void*, uint32_t address, char* data, size_t size) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.push_back({"ReadMem", address, size, 0});
        if (int32_t code = Fails("ReadMem", address, true))
            return code;
        // Bytes never written read as 0, which ends a text stored by PutText if nothing follows
        // it.
        for (size_t i = 0; i < size; ++i)
            data[i] = memory[address + static_cast<uint32_t>(i)];
        return 0;
    }
    int32_t WriteMem(void*, uint32_t address, const char* data, size_t size) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.push_back({"WriteMem", address, size, 0});
        for (size_t i = 0; i < size; ++i)
            memory[address + static_cast<uint32_t>(i)] = data[i];
        return 0;
    }
    // Stores the characters without a terminator and without a log entry. A shorter text leaves
    // the tail of a longer one: "AB" over "WXYZ" reads back as "ABYZ". It takes no lock, so call
    // it before other threads use the memory.
    void PutText(uint32_t address, const std::string& text)
    {
        for (size_t i = 0; i < text.size(); ++i)
            memory[address + static_cast<uint32_t>(i)] = text[i];
    }

    int32_t Text(std::string& out, const char* value) const
    {
        out = value;
        return 0;
    }
    int32_t GetModelName(void*, std::string& name) const override { return Text(name, "M"); }
    int32_t GetModelName(void*, std::string, std::string& name) const override { return Text(name, "M"); }
    int32_t GetVendorName(void*, std::string& name) const override { return Text(name, "V"); }
    int32_t GetVendorName(void*, std::string, std::string& name) const override { return Text(name, "V"); }
    int32_t GetSerialNumber(void*, std::string& serial) const override { return Text(serial, "CAM1"); }
    // Hands the id back as the serial number, so cameras with different ids stay distinguishable;
    // the overload without an id answers "CAM1".
    int32_t GetSerialNumber(void*, std::string id, std::string& serial) const override
    {
        serial = id;
        return 0;
    }
    int32_t GetUserDefinedName(void*, std::string& name) const override { return Text(name, "U"); }
    int32_t GetUserDefinedName(void*, std::string, std::string& name) const override { return Text(name, "U"); }
    int32_t GetDeviceVersion(void*, std::string& version) const override { return Text(version, "1.0"); }
    int32_t GetDeviceVersion(void*, std::string, std::string& version) const override
    {
        return Text(version, "1.0");
    }
    int32_t GetInterfaceId(void*, std::string& id) const override { return Text(id, "02005e000001"); }
    int32_t GetMACAddress(void*, long& mac) const override
    {
        // The same digits as the default interface id, as a number.
        mac = 0x02005E000001;
        return 0;
    }
    int32_t GetIPAddress(void*, long& ip) const override
    {
        // Shares a subnet with the camera's 0xC0000202: under the mask 0xFFFFFFF0 both give
        // 0xC0000200.
        ip = 0xC0000201;
        return 0;
    }
    int32_t GetSubnetMask(void*, long& mask) const override
    {
        mask = 0xFFFFFFF0;
        return 0;
    }
    // The id is ignored, so every camera reports the same hardware address, as it does for IP
    // address and mask.
    int32_t GetDevMACAddress(void*, std::string, long& mac) const override
    {
        mac = 0x02005E0000AA;
        return 0;
    }
    int32_t GetDevIPAddress(void*, std::string, long& ip) const override
    {
        ip = 0xC0000202;
        return 0;
    }
    int32_t GetDevSubnetMask(void*, std::string, long& mask) const override
    {
        mask = 0xFFFFFFF0;
        return 0;
    }
    int32_t GetDevMACAddress(void*, long& mac) const override
    {
        mac = 0x02005E0000AA;
        return 0;
    }
    int32_t GetDevSubnetMask(void*, long& mask) const override
    {
        mask = 0xFFFFFFF0;
        return 0;
    }
    int32_t GetDevIPAddress(void*, long& ip) const override
    {
        ip = 0xC0000202;
        return 0;
    }
    int32_t GetDevDefaultGateway(void*, long& gateway) const override
    {
        gateway = 0;
        return 0;
    }
    int32_t GetDevIpConfigDHCP(void*, bool& on) const override { return Flag(on); }
    int32_t GetDevIpConfigPersistentIp(void*, bool& on) const override { return Flag(on); }
    int32_t GetDevIpConfigLLA(void*, bool& on) const override { return Flag(on); }
    int32_t GetDevDefaultGateway(void*, std::string, long& gateway) const override
    {
        gateway = 0;
        return 0;
    }
    int32_t GetDevIpConfigDHCP(void*, std::string, bool& on) const override { return Flag(on); }
    int32_t GetDevIpConfigPersistentIp(void*, std::string, bool& on) const override { return Flag(on); }
    int32_t GetDevIpConfigLLA(void*, std::string, bool& on) const override { return Flag(on); }
    int32_t GetPort(void*, uint16_t& port) const override
    {
        port = 0;
        return 0;
    }
    int32_t GetDevPort(void*, uint16_t& port) const override
    {
        port = 0;
        return 0;
    }
    int32_t GetTimestampTickFrequency(void*, std::string, uint64_t& frequency) const override
    {
        frequency = 1000;
        return 0;
    }
    // Only the requested ip is recorded, as the value of the entry; GetDevIPAddress goes on giving
    // its fixed answer.
    int32_t ForceIP(void*, uint16_t, uint32_t, uint32_t ip, uint32_t, uint32_t) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        log.push_back({"ForceIP", 0, 0, ip});
        return Fails("ForceIP");
    }
    int32_t SendPacketResend(void*, uint64_t, uint32_t, uint32_t, bool) const override { return 0; }
    int32_t SetGvcpRetries(size_t) override { return 0; }
    int32_t GetGvcpRetries(size_t& count) const override
    {
        // Fixed, whatever was passed to SetGvcpRetries.
        count = 3;
        return 0;
    }
    // Asking by id is refused and leaves the flag untouched; only the overload with just a handle
    // reports the stored state.
    int32_t IsConnected(void*, std::string, bool&) const override { return GenTL::GC_ERR_NOT_AVAILABLE; }
    int32_t IsConnected(void*, bool& answer) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        answer = connected;
        return 0;
    }
    int32_t SetConnected(void*, bool value) const override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A failure set for this call returns before the assignment, so the previous state stays.
        if (int32_t code = Fails("SetConnected"))
            return code;
        connected = value;
        return 0;
    }
    int32_t CloseSocket(void*) const override { return 0; }
    int32_t SendActionCommand(void*, uint32_t, uint32_t, uint32_t, uint64_t) const override { return 0; }
    int32_t AddUnicastDiscoveryDevice(void*, uint32_t) override { return 0; }
    int32_t RemoveUnicastDiscoveryDevice(void*, uint32_t) override { return 0; }
    // Reports an empty list through the count and does not touch the array.
    int32_t GetUnicastDiscoveryDevices(void*, uint32_t*, uint32_t* count) override
    {
        *count = 0;
        return 0;
    }
    bool IsLwfDriverInstalledForMac(long) override { return false; }

private:
    // Shared answer of the IP configuration getters: each option is reported as on.
    static int32_t Flag(bool& out)
    {
        out = true;
        return 0;
    }
};

} // namespace modulestest
