#pragma once
// Node maps of producer modules, built from the description their port URL names.
#include <GenApi/GenApi.h>

#include "sdk/runtime/Port.h"
#include "sdk/runtime/TLBase.h"

namespace Quarn {

// Reads the module's port URL, fetches the description it names (from the
// module's port for "local:" URLs, otherwise from a file, which only the
// producer's own modules may name), builds a node map and connects `port`
// under the port name the description's module kind calls for. The caller
// owns the map, releases it through IDestroy before `port` goes, and gets
// null when the named file cannot be opened.
GenApi_3_3_TAVIX::INodeMap* InitNodeMap(TLBase* pTLBase, Port& port);

// Releases a node map that InitNodeMap or a node-map factory made (through
// IDestroy) and sets the pointer to null; does nothing for null.
void ReleaseNodeMap(GenApi_3_3_TAVIX::INodeMap*& nodeMap);

// Port name for a description name: "TLPort", "InterfacePort", "DevicePort",
// "StreamPort" or "Port".
const char* PortNameForDocument(const std::string& documentName);

} // namespace Quarn
