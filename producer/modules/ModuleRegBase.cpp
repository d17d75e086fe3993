/*
 * Builds a module's description document and port URL from its map's layout and sends port reads
 * and writes through the same layout's register table. The URL contains the document's length, so
 * PortUrl builds Document first, and Registers reports that same length for the last register.
 */
#include "producer/modules/ModuleRegBase.h"

#include "producer/modules/DeviceReg.h"
#include "producer/modules/InterfaceReg.h"
#include "producer/modules/SystemReg.h"

namespace GenTL {

template <class Map>
const std::string& ModuleRegBase<Map>::Document()
{
    // Built on the first call and then kept; each Map has its own copy, and the language makes
    // concurrent first calls wait for one initialisation.
    static const std::string document = Description::BuildDocument(
        Map::Layout().document, Map::Layout().features(), RegisterInfos(Map::Layout().registers));
    return document;
}

template <class Map>
const std::string& ModuleRegBase<Map>::PortUrl()
{
    static const std::string url = Description::ModulePortUrl(Map::Layout().document.fileName, Document().size());
    return url;
}

template <class Map>
std::vector<Description::RegisterInfo> ModuleRegBase<Map>::Registers()
{
    std::vector<Description::RegisterInfo> registers = RegisterInfos(Map::Layout().registers);
    // The document is built from this table, so its length is known only afterwards. The last slot
    // must be the document's register.
    registers.back().length = static_cast<uint32_t>(Document().size());
    return registers;
}

template <class Map>
int32_t ModuleRegBase<Map>::GetLocalTLXML_Reg(void* buffer, size_t* size)
{
    return Description::CopyDocument(Document(), buffer, size);
}

template <class Map>
int32_t ModuleRegBase<Map>::DispatchRead(uint64_t address, void* buffer, size_t* size)
{
    return DispatchRegisterRead(Map::Layout().registers, static_cast<Map&>(*this), address, buffer, size);
}

template <class Map>
int32_t ModuleRegBase<Map>::DispatchWrite(uint64_t address, const void* buffer, size_t* size)
{
    return DispatchRegisterWrite(Map::Layout().registers, static_cast<Map&>(*this), address, buffer, size);
}

// A further map needs its own instantiation here, or its calls fail to link.
template class ModuleRegBase<SystemReg>;
template class ModuleRegBase<InterfaceReg>;
template class ModuleRegBase<DeviceReg>;

} // namespace GenTL
