#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "GenApi/GenApi.h"
#include "platform/genapi/src/Errors.h"
#include "platform/genapi/src/Guard.h"

namespace GenApi_3_3_TAVIX::detail {

class Node;
class NodeMap;
class NodeMapBuilder;

// A number that the description gives either as a constant or through another node.
struct ValueSource {
    Node* node = nullptr;
    bool present = false;
    bool isFloat = false;
    int64_t i = 0;
    double f = 0.0;

    void SetInt(int64_t value);
    void SetFloat(double value);
    void SetNode(Node* source);
    int64_t Int() const;
    double Float() const;
};

// A value chosen by the current value of a selector node (pIndex with ValueIndexed
// and pValueIndexed entries and a default).
struct IndexedValues {
    Node* index = nullptr;
    std::vector<std::pair<int64_t, ValueSource>> entries;
    ValueSource defaultValue;

    bool Present() const { return index != nullptr; }
    // The entry for the selector's current value, the default, or a throw when neither exists.
    const ValueSource& Select(const Node& owner) const;
};

// The value elements shared by Integer and Float nodes: Value or pValue, selector-indexed
// values, and Min, Max and Inc with their pointer forms.
struct NumericSources {
    ValueSource value;
    IndexedValues indexed;
    ValueSource min;
    ValueSource max;
    ValueSource inc;

    // Takes the element when it is one of these; true when taken.
    bool Configure(NodeMapBuilder& builder, Node& owner, pugi::xml_node child, std::string_view tag, bool asFloat);
    const ValueSource& Select(const Node& owner) const { return indexed.Present() ? indexed.Select(owner) : value; }
};

EAccessMode CombineAccess(EAccessMode base, EAccessMode limit);

// Common part of every node: identity, descriptive texts, access rules, dependencies,
// invalidation and callbacks. Methods named ...Raw assume that the caller holds the
// node map's lock and skip access checks; the public interface methods lock and check.
class Node : public virtual INode {
public:
    Node(NodeMap& map, std::string name, pugi::xml_node element, _EInterfaceType type);
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& Name() const { return m_name; }
    pugi::xml_node Element() const { return m_element; }
    NodeMap& Map() const { return m_map; }

    // Reads the node's own elements. Each element is offered to ConfigureElement.
    void Configure(NodeMapBuilder& builder);
    // Called once every node has been configured.
    virtual void Finish(NodeMapBuilder& builder);
    void MarkBroken(std::string reason);

    virtual int64_t GetIntRaw(bool ignoreCache);
    virtual void SetIntRaw(int64_t value, bool verify);
    virtual double GetFloatRaw(bool ignoreCache);
    virtual void SetFloatRaw(double value, bool verify);
    virtual bool IsFloatValued() const { return false; }
    virtual int64_t IntMinRaw();
    virtual int64_t IntMaxRaw();
    virtual int64_t IntIncRaw();
    virtual double FloatMinRaw();
    virtual double FloatMaxRaw();
    virtual void InvalidateCache() {}
    virtual bool CacheValidRaw() { return true; }
    // Access mode with every rule applied.
    EAccessMode AccessRaw();

    void AddDependent(Node* dependent);
    void AddSelecting(Node* selector) { m_selecting.push_back(selector); }
    // The node's value changed: forget what depends on it and fire callbacks of this
    // node and of its dependents.
    void Changed();
    void FireCallbacks(ECallbackType type);
    void CollectCallbacks(std::vector<CNodeCallback*>& out, ECallbackType type) const;
    bool HasCallbacks() const { return !m_callbacks.empty(); }
    const std::vector<Node*>& Dependents() const { return m_dependents; }
    uint64_t& VisitMark() { return m_visitMark; }
    int64_t PollingTimeRaw() const { return m_pollingTime; }
    void MarkFeature() { m_isFeature = true; }
    bool CacheValidLocked() const;
    // Elements of another element read before the node's own (a StructReg for its entries).
    void InheritFrom(pugi::xml_node element) { m_inheritFrom = element; }

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool fullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return m_nameSpace; }
    EVisibility GetVisibility() const override;
    void InvalidateNode() override;
    bool IsCachable() const override;
    ECachingMode GetCachingMode() const override { return m_cachingMode; }
    int64_t GetPollingTime() const override { return m_pollingTime; }
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    gcstring GetDocuURL() const override { return m_docuUrl; }
    bool IsDeprecated() const override { return m_deprecated; }
    bool IsFeature() const override;
    bool IsStreamable() const override { return m_streamable; }
    gcstring GetEventID() const override { return m_eventId; }
    _EInterfaceType GetPrincipalInterfaceType() const override { return m_type; }
    void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& parents, ELinkType linkType = ctReadingChildren) const override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;
    bool DeregisterCallback(CallbackHandleType handle) override;
    INodeMap* GetNodeMap() const override;
    void GetPropertyNames(gcstring_vector& names) const override;
    bool GetProperty(const gcstring& propertyName, gcstring& valueStr, gcstring& attributeStr) override;
    void ImposeAccessMode(EAccessMode mode) override;
    void ImposeVisibility(EVisibility visibility) override;
    INode* GetAlias() const override;
    INode* GetCastAlias() const override;
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(FeatureList_t& features) const override;
    void GetSelectingFeatures(FeatureList_t& features) const override;

protected:
    // Returns true when the element was understood.
    virtual bool ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag);
    // Access before pIsImplemented, pIsAvailable, pIsLocked and imposed access are applied.
    virtual EAccessMode BaseAccess();

    void CheckReadable();
    void CheckWritable();
    [[noreturn]] void ThrowNoValue(const char* what) const;
    // Throws when a reference or element of the description could not be resolved.
    void ThrowIfBroken(const char* action) const;
    // Value of a reference node that answers a yes/no question.
    static bool Truth(Node* node, bool whenBroken);
    // Takes the references of the children in the order they appear.
    void CollectChildren(NodeList_t& out, const std::vector<Node*>& nodes) const;

    NodeMap& m_map;
    std::string m_name;
    pugi::xml_node m_element;
    _EInterfaceType m_type;
    ENameSpace m_nameSpace = Custom;
    EVisibility m_visibility = Beginner;
    EVisibility m_imposedVisibility = _UndefinedVisibility;
    ECachingMode m_cachingMode = WriteThrough;
    int64_t m_pollingTime = -1;
    std::string_view m_toolTip;
    std::string_view m_description;
    std::string_view m_displayName;
    std::string m_docuUrl;
    std::string m_eventId;
    bool m_deprecated = false;
    bool m_streamable = false;
    bool m_isFeature = false;
    std::string m_broken; // why a reference of the description cannot be resolved
    EAccessMode m_xmlImposedAccess = RW;
    EAccessMode m_apiImposedAccess = RW;
    Node* m_isImplemented = nullptr;
    Node* m_isAvailable = nullptr;
    Node* m_isLocked = nullptr;
    Node* m_alias = nullptr;
    Node* m_castAlias = nullptr;
    std::vector<Node*> m_readingChildren;
    std::vector<Node*> m_writingChildren;
    std::vector<Node*> m_invalidators;
    std::vector<Node*> m_selected;
    std::vector<Node*> m_selecting;
    std::vector<Node*> m_dependents;
    std::vector<CNodeCallback*> m_callbacks;
    uint64_t m_visitMark = 0;
    pugi::xml_node m_inheritFrom;
};

// Base of the nodes that implement IValue: IValue::GetNode and the cache query.
template <class Interface>
class ValueNode : public Node, public Interface {
public:
    using Node::Node;
    INode* GetNode() override { return this; }
    bool IsValueCacheValid() const override { return CacheValidLocked(); }
    EAccessMode GetAccessMode() const override { return Node::GetAccessMode(); }
};

} // namespace GenApi_3_3_TAVIX::detail
