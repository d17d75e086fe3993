#pragma once
// A node map for the GenApi fuzz targets, built from the nodes a target needs
// inside a minimal register description with a "Device" port.
#include <initializer_list>
#include <string>

#include "GenApi/GenApi.h"

namespace fuzz {

inline GenApi::INodeMap* MapFromNodes(const std::string& nodes)
{
    const std::string xml =
        R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fuzz" VendorName="Quarn" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ToolTip="t" ProductGuid="00000000-0000-0000-0000-000000000000" VersionGuid="00000000-0000-0000-0000-000000000000" xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
)" + nodes + "</RegisterDescription>\n";
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.c_str(), xml.size());
    return factory.CreateNodeMap();
}

// Reads every named feature that is readable; refusals are expected and ignored.
inline void ReadEach(GenApi::INodeMap& map, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        try {
            GenApi::CValuePtr value(map.GetNode(name));
            if (GenApi::IsReadable(value))
                value->ToString();
        } catch (const GenICam::GenericException&) {
        }
    }
}

} // namespace fuzz
