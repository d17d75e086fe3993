/*
 * Lets tests run a GenApi node map without a device. A test wraps its node elements with
 * Description, builds the map with MapFromXml and connects a MemoryPort to it. Register accesses
 * then land in a byte map, which Poke fills and Peek inspects from the test's side.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"

namespace genapi_test {

// A register space in memory: every address reads as zero until written.
class MemoryPort : public GenApi::IPort {
public:
    GenApi::EAccessMode GetAccessMode() const override { return mode; }
    void Read(void* buffer, int64_t address, int64_t length) override
    {
        ++reads;
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) {
            // Looks up with find because operator[] would insert a zero for every address read;
            // memory thus holds only bytes that were written.
            const auto it = memory.find(address + i);
            bytes[i] = it == memory.end() ? 0 : it->second;
        }
    }
    void Write(const void* buffer, int64_t address, int64_t length) override
    {
        ++writes;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i)
            memory[address + i] = bytes[i];
    }
    void Poke(int64_t address, std::vector<uint8_t> bytes)
    {
        // Goes past the counters, so reads and writes count port accesses alone and not the test's
        // own setup.
        for (size_t i = 0; i < bytes.size(); ++i)
            memory[address + static_cast<int64_t>(i)] = bytes[i];
    }
    std::vector<uint8_t> Peek(int64_t address, size_t length) const
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) {
            const auto it = memory.find(address + static_cast<int64_t>(i));
            bytes[i] = it == memory.end() ? 0 : it->second;
        }
        return bytes;
    }

    std::map<int64_t, uint8_t> memory;
    // Only reported through GetAccessMode; Read and Write do not consult it.
    GenApi::EAccessMode mode = GenApi::RW;
    int reads = 0;
    int writes = 0;
};

struct NodeMapDeleter {
    // The map is released through its IDestroy interface instead of delete.
    void operator()(GenApi::INodeMap* map) const
    {
        if (map)
            dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    }
};
using NodeMapPtr = std::unique_ptr<GenApi::INodeMap, NodeMapDeleter>;

inline NodeMapPtr MapFromXml(const std::string& xml)
{
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
    return NodeMapPtr(factory.CreateNodeMap());
}

// Wraps node elements into a complete description with one port named "Device".
inline std::string Description(const std::string& nodes)
{
    // The nodes are pasted in unescaped, so they must be well-formed XML; register nodes reach the
    // port by naming "Device".
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Test" VendorName="Quarn" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="t" ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
)" + nodes + "\n</RegisterDescription>\n";
}

inline std::vector<char> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just like an empty file.
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace genapi_test
