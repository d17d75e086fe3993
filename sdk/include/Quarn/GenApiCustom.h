#pragma once
// Typed access to one node of a GenApi node map by its name. Every function
// first checks, in this order, that the node map is not null, that the name is
// not empty, that the node exists and is implemented, that it is available and
// that it is readable (readers) or writable (writers and ExecuteNode); then
// that the node's interface matches the value type. Failures of these checks
// are GenICam exceptions with fixed texts; GenApi's own failures pass through.
// Values are never converted between types. The node callbacks that a write
// fires run inside it, on the calling thread: ISystem::DestroyDevice of the
// device that owns the node map is refused from them (IDevice::StartStream).
#include <GenApi/GenApi.h>

#include <cstdint>

#include "Quarn/Exceptions.h"
#include "Quarn/Export.h"

namespace Quarn {

using GenICam_3_3_TAVIX::gcstring;

// T is bool (IBoolean: true when the text is "1"), int64_t (IInteger), double
// (IFloat) or gcstring (IString, or IEnumeration: the current entry's name).
template <class T>
QUARN_API T GetNodeValue(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName);

// Register read. With pBuffer null, `length` receives the register's length.
// Otherwise `length` (1 or more) is lowered to the register's length and that
// many bytes are read into pBuffer.
QUARN_API void GetNodeValue(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName, uint8_t* pBuffer,
                  int64_t& length);

// Writes with GenApi's verification on. T as for GetNodeValue; an enumeration
// takes only the symbolic name of one of its entries.
template <class T>
QUARN_API void SetNodeValue(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName, const T& value);

// Register write. With pBuffer null, `length` receives the register's length;
// otherwise 1 to the register's length bytes are written.
QUARN_API void SetNodeValue(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName, const uint8_t* pBuffer,
                  int64_t& length);

// Executes a command node; returns without waiting for the command to finish.
QUARN_API void ExecuteNode(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName);

// Limits of integer (T = int64_t) and float (T = double) nodes.
template <class T>
QUARN_API T GetNodeMin(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName);
template <class T>
QUARN_API T GetNodeMax(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName);
template <class T>
QUARN_API T GetNodeInc(GenApi_3_3_TAVIX::INodeMap* pNodeMap, const gcstring& nodeName);

#define QUARN_NODE_ACCESS_INSTANCES(T)                                                            \
    extern template T GetNodeValue<T>(GenApi_3_3_TAVIX::INodeMap*, const gcstring&);              \
    extern template void SetNodeValue<T>(GenApi_3_3_TAVIX::INodeMap*, const gcstring&, const T&);
QUARN_NODE_ACCESS_INSTANCES(bool)
QUARN_NODE_ACCESS_INSTANCES(int64_t)
QUARN_NODE_ACCESS_INSTANCES(double)
QUARN_NODE_ACCESS_INSTANCES(gcstring)
#undef QUARN_NODE_ACCESS_INSTANCES

#define QUARN_NODE_LIMIT_INSTANCES(T)                                              \
    extern template T GetNodeMin<T>(GenApi_3_3_TAVIX::INodeMap*, const gcstring&); \
    extern template T GetNodeMax<T>(GenApi_3_3_TAVIX::INodeMap*, const gcstring&); \
    extern template T GetNodeInc<T>(GenApi_3_3_TAVIX::INodeMap*, const gcstring&);
QUARN_NODE_LIMIT_INSTANCES(int64_t)
QUARN_NODE_LIMIT_INSTANCES(double)
#undef QUARN_NODE_LIMIT_INSTANCES

// Names of GenApi's node interface types ("intfIInteger" ...); unknown values
// are named "intfIUnknown", which FromString does not accept.
class QUARN_API EInterfaceTypeClass {
public:
    static bool FromString(const gcstring& name, GenApi_3_3_TAVIX::_EInterfaceType* value);
    static void ToString(gcstring& name, GenApi_3_3_TAVIX::_EInterfaceType value);
    static gcstring ToString(GenApi_3_3_TAVIX::_EInterfaceType value);
};

// Names of GenApi's increment modes ("noIncrement" ...); unknown values are
// named "unknownIncrement", which FromString does not accept.
class QUARN_API EIncModeClass {
public:
    static bool FromString(const gcstring& name, GenApi_3_3_TAVIX::_EIncMode* value);
    static void ToString(gcstring& name, GenApi_3_3_TAVIX::_EIncMode value);
    static gcstring ToString(GenApi_3_3_TAVIX::_EIncMode value);
};

// Returns when `value` is the symbolic name of one of the enumeration's
// entries; otherwise throws LogicalErrorException listing the valid names.
QUARN_API void _throwLogicExceptionIfNotValidEnumEntry(GenApi_3_3_TAVIX::IEnumeration* enumeration, gcstring value);

} // namespace Quarn
