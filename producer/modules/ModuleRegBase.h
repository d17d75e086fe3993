#pragma once
// What the register maps of the system, interface and device ports share:
// dispatch of register accesses through the map's table, and the built-in
// description document with the port URL that names it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer/modules/ModuleDescription.h"
#include "producer/modules/RegisterTable.h"

namespace GenTL {

// A map's register table and the description built over it.
template <class Map>
struct ModuleRegLayout {
    RegisterTable<Map> registers;  // the description document's register last
    Description::DocumentInfo document;
    std::vector<Description::FeatureInfo> (*features)();
};

// Base of a register map class Map, which supplies its layout through a
// private static Map::Layout() (friend of this base).
template <class Map>
class ModuleRegBase {
public:
    int32_t DispatchRead(uint64_t address, void* buffer, size_t* size);
    int32_t DispatchWrite(uint64_t address, const void* buffer, size_t* size);

    // The register space, the description document served at 0xF0F00000 and
    // the port URL that names it.
    static std::vector<Description::RegisterInfo> Registers();
    static const std::string& Document();
    static const std::string& PortUrl();

    // The description document's register: as much of the document as the buffer holds.
    int32_t GetLocalTLXML_Reg(void* buffer, size_t* size);

protected:
    ~ModuleRegBase() = default;
};

} // namespace GenTL
