#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstdint>

#include "GenApi/Types.h"

namespace GenApi_3_3_TAVIX {

class CNodeCallback;
class INodeMap;
using CallbackHandleType = intptr_t;

// Root of every node interface and of the port interface.
class IBase {
public:
    virtual EAccessMode GetAccessMode() const = 0;
    virtual ~IBase() = default;
};

// Register space that a node map reads and writes. Implemented by the node map's user.
class IPort : virtual public IBase {
public:
    virtual void Read(void* pBuffer, int64_t address, int64_t length) = 0;
    virtual void Write(const void* pBuffer, int64_t address, int64_t length) = 0;
};

// A node of a node map.
class INode : virtual public IBase {
public:
    virtual gcstring GetName(bool fullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    // Forgets cached values of this node and of the nodes that depend on it.
    virtual void InvalidateNode() = 0;
    virtual bool IsCachable() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual int64_t GetPollingTime() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    virtual gcstring GetDocuURL() const = 0;
    virtual bool IsDeprecated() const = 0;
    virtual bool IsFeature() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual gcstring GetEventID() const = 0;
    virtual _EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const = 0;
    virtual void GetParents(NodeList_t& parents, ELinkType linkType = ctReadingChildren) const = 0;
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;
    // Removes and destroys the callback; false when the handle is not registered here.
    virtual bool DeregisterCallback(CallbackHandleType handle) = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    virtual void GetPropertyNames(gcstring_vector& names) const = 0;
    // Value (and, for references, the referenced node's name) of an XML property.
    virtual bool GetProperty(const gcstring& propertyName, gcstring& valueStr, gcstring& attributeStr) = 0;
    virtual void ImposeAccessMode(EAccessMode mode) = 0;
    virtual void ImposeVisibility(EVisibility visibility) = 0;
    virtual INode* GetAlias() const = 0;
    virtual INode* GetCastAlias() const = 0;
    virtual bool IsSelector() const = 0;
    virtual void GetSelectedFeatures(FeatureList_t& features) const = 0;
    virtual void GetSelectingFeatures(FeatureList_t& features) const = 0;
};

// A node with a value that can be read and written as text.
class IValue : virtual public IBase {
public:
    virtual INode* GetNode() = 0;
    virtual gcstring ToString(bool verify = false, bool ignoreCache = false) = 0;
    virtual void FromString(const gcstring& valueStr, bool verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;
};

class IInteger : virtual public IValue {
public:
    virtual void SetValue(int64_t value, bool verify = true) = 0;
    virtual IInteger& operator=(int64_t value) = 0;
    virtual int64_t GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual int64_t operator()() = 0;
    virtual int64_t operator*() = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    virtual int64_autovector_t GetListOfValidValues(bool bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() = 0;
    virtual void ImposeMin(int64_t value) = 0;
    virtual void ImposeMax(int64_t value) = 0;
};

class IFloat : virtual public IValue {
public:
    virtual void SetValue(double value, bool verify = true) = 0;
    virtual IFloat& operator=(double value) = 0;
    virtual double GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual double operator()() = 0;
    virtual double operator*() = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual double GetInc() = 0;
    virtual double_autovector_t GetListOfValidValues(bool bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;
    virtual void ImposeMin(double value) = 0;
    virtual void ImposeMax(double value) = 0;
};

class IBoolean : virtual public IValue {
public:
    virtual void SetValue(bool value, bool verify = true) = 0;
    virtual IBoolean& operator=(bool value) = 0;
    virtual bool GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual bool operator()() = 0;
};

class ICommand : virtual public IValue {
public:
    virtual void Execute(bool verify = true) = 0;
    virtual void operator()() = 0;
    // True once the device reports the command finished.
    virtual bool IsDone(bool verify = true) = 0;
};

class IString : virtual public IValue {
public:
    virtual void SetValue(const gcstring& value, bool verify = true) = 0;
    virtual IString& operator=(const gcstring& value) = 0;
    virtual gcstring GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual gcstring operator()() = 0;
    virtual gcstring operator*() = 0;
    virtual int64_t GetMaxLength() = 0;
};

class IRegister : virtual public IValue {
public:
    virtual void Set(const uint8_t* pBuffer, int64_t length, bool verify = true) = 0;
    virtual void Get(uint8_t* pBuffer, int64_t length, bool verify = false, bool ignoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

class IEnumEntry : virtual public IValue {
public:
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

class IEnumeration : virtual public IValue {
public:
    virtual void GetSymbolics(StringList_t& symbolics) = 0;
    // Every entry of the enumeration, available or not.
    virtual void GetEntries(NodeList_t& entries) = 0;
    virtual IEnumeration& operator=(const gcstring& valueStr) = 0;
    virtual void SetIntValue(int64_t value, bool verify = true) = 0;
    virtual gcstring operator*() = 0;
    virtual int64_t GetIntValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t intValue) = 0;
    virtual IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) = 0;
};

class ICategory : virtual public IValue {
public:
    virtual void GetFeatures(FeatureList_t& features) const = 0;
};

// Releases an object that the library created.
class IDestroy {
public:
    virtual void Destroy() = 0;

protected:
    virtual ~IDestroy() = default;
};

// A set of nodes built from one description. Safe to use from several threads.
class INodeMap {
public:
    virtual void GetNodes(NodeList_t& nodes) const = 0;
    // The node of that name, or null.
    virtual INode* GetNode(const gcstring& name) const = 0;
    // Forgets every cached value.
    virtual void InvalidateNodes() const = 0;
    // Connects a port to the Port node of that name; false when there is none.
    virtual bool Connect(IPort* pPort, const gcstring& portName) const = 0;
    // Connects a port to the device's main Port node.
    virtual bool Connect(IPort* pPort) const = 0;
    virtual gcstring GetDeviceName() = 0;
    // Lets nodes with a polling time forget their cached values once it has elapsed.
    virtual void Poll(int64_t elapsedTime) = 0;
    virtual uint64_t GetNumNodes() const = 0;

protected:
    virtual ~INodeMap() = default;
};

inline bool IsReadable(EAccessMode mode) { return mode == RO || mode == RW; }
inline bool IsWritable(EAccessMode mode) { return mode == WO || mode == RW; }
inline bool IsImplemented(EAccessMode mode) { return mode != NI; }
inline bool IsAvailable(EAccessMode mode) { return mode != NI && mode != NA; }
inline bool IsReadable(const IBase* p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase* p) { return p && IsWritable(p->GetAccessMode()); }
inline bool IsImplemented(const IBase* p) { return p && IsImplemented(p->GetAccessMode()); }
inline bool IsAvailable(const IBase* p) { return p && IsAvailable(p->GetAccessMode()); }

} // namespace GenApi_3_3_TAVIX

namespace GenApi = GenApi_3_3_TAVIX;

#pragma GCC visibility pop
