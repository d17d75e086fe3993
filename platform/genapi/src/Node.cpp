/*
 * Implements what all node kinds share: reading common XML elements, working out access, spreading
 * changes and managing callbacks. Building runs Configure on a node, which links it to others;
 * later calls follow those links under the map's lock. Access and indexed values are computed on
 * demand by reading other nodes, with a per-thread guard bounding depth and work. A change walks
 * the dependents, clears their caches and only then fires callbacks. Callbacks for use outside the
 * lock are queued on the map, which runs them when its outermost lock is released.
 */
#include "platform/genapi/src/Node.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

// Thread-local, so evaluations running on different threads, for example on different maps, do not
// use up each other's budget.
thread_local int t_depth = 0;
thread_local uint64_t t_work = 0;

EVisibility ParseVisibility(std::string_view text)
{
    if (text == "Expert")
        return Expert;
    if (text == "Guru")
        return Guru;
    if (text == "Invisible")
        return Invisible;
    // Unknown text falls back to Beginner, the least restrictive level.
    return Beginner;
}

ECachingMode ParseCaching(std::string_view text)
{
    if (text == "NoCache")
        return NoCache;
    if (text == "WriteAround")
        return WriteAround;
    return WriteThrough;
}

} // namespace

// Both checks come before the depth is raised. A constructor that throws gets no destructor call,
// so raising the depth first would leave it too high for the rest of the thread's life.
EvaluationGuard::EvaluationGuard(const Node& node)
{
    if (t_depth >= kMaxDepth)
        GENAPI_THROW(LogicalErrorException,
                     "Node '" + node.Name() + "': references nest too deeply (the description may be cyclic)");
    // Depth alone does not bound the cost: a shallow graph whose nodes each read several others
    // can still multiply into a huge number of steps. The work count therefore grows across the
    // whole evaluation and does not fall when a guard ends.
    if (++t_work > kMaxWork)
        GENAPI_THROW(LogicalErrorException,
                     "Node '" + node.Name() + "': evaluation takes too many steps (the description may be cyclic)");
    ++t_depth;
}

EvaluationGuard::~EvaluationGuard()
{
    // Only the outermost guard clears the work count, so the budget covers one complete top-level
    // evaluation, also when that evaluation ends by an exception.
    if (--t_depth == 0)
        t_work = 0;
}

// Starting from a fresh object drops any earlier node link; Int and Float look at the node first,
// so a leftover link would hide the constant.
void ValueSource::SetInt(int64_t value)
{
    *this = ValueSource();
    present = true;
    i = value;
    f = static_cast<double>(value);
}

void ValueSource::SetFloat(double value)
{
    *this = ValueSource();
    present = true;
    isFloat = true;
    f = value;
}

void ValueSource::SetNode(Node* source)
{
    *this = ValueSource();
    present = true;
    node = source;
}

// A linked node is read anew on each call. A float constant is cut toward zero, so 2.9 gives 2 and
// -2.9 gives -2; NaN gives 0.
int64_t ValueSource::Int() const
{
    if (node)
        return node->GetIntRaw(false);
    if (!isFloat)
        return i;
    if (std::isnan(f))
        return 0;
    // Converting an out-of-range double to an integer is undefined in C++, so such values are
    // clamped first. The bound is 2^63, one above the largest int64_t, which a double cannot hold
    // exactly; hence >= and not >.
    if (f >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (f <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(f);
}

double ValueSource::Float() const
{
    if (node)
        return node->GetFloatRaw(false);
    return isFloat ? f : static_cast<double>(i);
}

// Needs a non-null index, which NumericSources::Select checks through Present. Entries are
// searched in order, so the first of two equal keys wins. The result refers into this object and
// must not outlive it.
const ValueSource& IndexedValues::Select(const Node& owner) const
{
    const int64_t selector = index->GetIntRaw(false);
    for (const auto& [key, value] : entries)
        if (key == selector)
            return value;
    if (defaultValue.present)
        return defaultValue;
    GENAPI_THROW(OutOfRangeException, "Node '" + owner.Name() + "': no value for index " + std::to_string(selector));
}

// Returns the rights both modes grant, so a limit can only take rights away: RW with RO gives RO,
// and RO with WO leaves nothing and gives NA. NI outranks NA, and enum values above RW count as
// NA.
EAccessMode CombineAccess(EAccessMode base, EAccessMode limit)
{
    if (base == NI || limit == NI)
        return NI;
    if (base == NA || limit == NA || base > RW || limit > RW)
        return NA;
    const bool readable = IsReadable(base) && IsReadable(limit);
    const bool writable = IsWritable(base) && IsWritable(limit);
    if (readable && writable)
        return RW;
    if (readable)
        return RO;
    if (writable)
        return WO;
    return NA;
}

Node::Node(NodeMap& map, std::string name, pugi::xml_node element, _EInterfaceType type)
    : m_map(map), m_name(std::move(name)), m_element(element), m_type(type)
{
}

// The node owns its registered callbacks and disposes of them through Destroy, not delete.
Node::~Node()
{
    for (CNodeCallback* callback : m_callbacks)
        callback->Destroy();
}

void Node::Configure(NodeMapBuilder& builder)
{
    if (std::string_view(m_element.attribute("NameSpace").value()) == "Standard")
        m_nameSpace = Standard;
    // Inherited elements go first so that a later single-valued element of the node itself
    // overwrites them, while list entries such as pSelected add up. Nested StructEntry elements
    // are skipped because they describe separate nodes, not shared settings.
    for (pugi::xml_node child = m_inheritFrom.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && std::string_view(child.name()) != "StructEntry")
            ConfigureElement(builder, child, child.name());
    }
    for (pugi::xml_node child = m_element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            ConfigureElement(builder, child, child.name());
    }
}

bool Node::CacheValidLocked() const
{
    MapLock lock(m_map);
    // The cast is needed because CacheValidRaw is a non-const virtual, while the public cache
    // query is const.
    return const_cast<Node*>(this)->CacheValidRaw();
}

void Node::Finish(NodeMapBuilder&) {}

void Node::MarkBroken(std::string reason)
{
    // The first reason is kept; later ones do not replace it.
    if (m_broken.empty())
        m_broken = std::move(reason);
}

// Returns false for a tag that is not common to all nodes. Unparsable values fall back to harmless
// defaults: RW for imposed access, which limits nothing, and -1 for the polling time, which Poll
// skips. Tool tip, description and display name are kept as views, so the XML text must outlive
// the node.
bool Node::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "ToolTip")
        m_toolTip = TextOf(child);
    else if (tag == "Description")
        m_description = TextOf(child);
    else if (tag == "DisplayName")
        m_displayName = TextOf(child);
    else if (tag == "Visibility")
        m_visibility = ParseVisibility(TextOf(child));
    else if (tag == "DocuURL")
        m_docuUrl = std::string(TextOf(child));
    else if (tag == "IsDeprecated")
        m_deprecated = ParseYesNo(TextOf(child)).value_or(false);
    else if (tag == "EventID")
        m_eventId = std::string(TextOf(child));
    else if (tag == "pIsImplemented")
        m_isImplemented = builder.Reference(this, child);
    else if (tag == "pIsAvailable")
        m_isAvailable = builder.Reference(this, child);
    else if (tag == "pIsLocked")
        m_isLocked = builder.Reference(this, child);
    else if (tag == "ImposedAccessMode")
        m_xmlImposedAccess = ParseAccessMode(TextOf(child)).value_or(RW);
    else if (tag == "pAlias")
        m_alias = builder.Link(child);
    else if (tag == "pCastAlias")
        m_castAlias = builder.Link(child);
    else if (tag == "pInvalidator") {
        // The link is stored in both directions: the invalidator needs it to clear this node when
        // it changes, and this node needs it to list its invalidating children.
        if (Node* invalidator = builder.Link(child)) {
            invalidator->AddDependent(this);
            m_invalidators.push_back(invalidator);
        }
    } else if (tag == "pSelected") {
        if (Node* selected = builder.Link(child)) {
            m_selected.push_back(selected);
            selected->AddSelecting(this);
        }
    } else if (tag == "Streamable")
        m_streamable = ParseYesNo(TextOf(child)).value_or(false);
    else if (tag == "PollingTime")
        m_pollingTime = ParseInt64(TextOf(child)).value_or(-1);
    else if (tag == "Cachable")
        m_cachingMode = ParseCaching(TextOf(child));
    else if (tag == "pError" || tag == "pBlockPolling")
        builder.Link(child);
    else
        return false;
    return true;
}

EAccessMode Node::BaseAccess()
{
    return RO;
}

// A failed read yields whenBroken, so the caller decides which way an unreadable condition counts.
// Only GenICam exceptions are absorbed; others pass through.
bool Node::Truth(Node* node, bool whenBroken)
{
    try {
        return node->GetIntRaw(false) != 0;
    } catch (const GenICam_3_3_TAVIX::GenericException&) {
        return whenBroken;
    }
}

// Applies the rules from strongest to weakest: NI causes first, then NA, then the limits that
// merely remove reading or writing. An unreadable pIsImplemented or pIsAvailable counts as no, and
// an unreadable pIsLocked counts as locked, so failures restrict access.
EAccessMode Node::AccessRaw()
{
    EvaluationGuard guard(*this);
    if (!m_broken.empty())
        return NI;
    if (m_isImplemented && !Truth(m_isImplemented, false))
        return NI;
    if (m_isAvailable && !Truth(m_isAvailable, false))
        return NA;
    EAccessMode mode = BaseAccess();
    // Nothing below can restore access, so the lock node is not read needlessly.
    if (mode == NI || mode == NA)
        return mode;
    // Locking removes only the right to write: RW becomes RO, while a WO node ends up as NA.
    if (m_isLocked && Truth(m_isLocked, true))
        mode = CombineAccess(mode, RO);
    mode = CombineAccess(mode, m_xmlImposedAccess);
    return CombineAccess(mode, m_apiImposedAccess);
}

EAccessMode Node::GetAccessMode() const
{
    MapLock lock(m_map);
    try {
        return const_cast<Node*>(this)->AccessRaw();
    } catch (const GenICam_3_3_TAVIX::GenericException&) {
        // Callers asking for the mode get NA when evaluation fails, for instance when the guard
        // stops a cycle.
        return NA;
    }
}

// Uses AccessRaw directly, so the caller must already hold the map's lock, and an evaluation error
// reaches it unchanged instead of turning into NA. For a broken node the message includes the
// stored reason.
void Node::CheckReadable()
{
    const EAccessMode mode = AccessRaw();
    if (!IsReadable(mode))
        GENAPI_THROW(AccessException, "Node '" + m_name + "' is not readable" +
                                          (m_broken.empty() ? std::string() : " (" + m_broken + ")"));
}

void Node::CheckWritable()
{
    const EAccessMode mode = AccessRaw();
    if (!IsWritable(mode))
        GENAPI_THROW(AccessException, "Node '" + m_name + "' is not writable" +
                                          (m_broken.empty() ? std::string() : " (" + m_broken + ")"));
}

void Node::ThrowNoValue(const char* what) const
{
    GENAPI_THROW(LogicalErrorException, "Node '" + m_name + "' has no " + what);
}

void Node::ThrowIfBroken(const char* action) const
{
    if (!m_broken.empty())
        GENAPI_THROW(LogicalErrorException, "Node '" + m_name + "' cannot be " + action + ": " + m_broken);
}

// Node kinds without an integer value keep this throwing default. The float read below builds on
// it, so overriding the integer read alone serves both.
int64_t Node::GetIntRaw(bool)
{
    ThrowNoValue("integer value");
}

void Node::SetIntRaw(int64_t, bool)
{
    ThrowNoValue("writable integer value");
}

// Integers beyond 2^53 in magnitude may lose their lowest digits in the conversion.
double Node::GetFloatRaw(bool ignoreCache)
{
    return static_cast<double>(GetIntRaw(ignoreCache));
}

void Node::SetFloatRaw(double value, bool verify)
{
    // Going through ValueSource reuses its clamping: 2.5 rounds to 3, -2.5 to -3, 1e30 becomes the
    // largest int64_t and NaN becomes 0.
    ValueSource rounded;
    rounded.SetFloat(std::round(value));
    SetIntRaw(rounded.Int(), verify);
}

// The default limits span the whole type, so a node that does not override them is unrestricted.
int64_t Node::IntMinRaw()
{
    return std::numeric_limits<int64_t>::min();
}

int64_t Node::IntMaxRaw()
{
    return std::numeric_limits<int64_t>::max();
}

int64_t Node::IntIncRaw()
{
    return 1;
}

double Node::FloatMinRaw()
{
    return -DBL_MAX;
}

double Node::FloatMaxRaw()
{
    return DBL_MAX;
}

void Node::AddDependent(Node* dependent)
{
    // Duplicates are harmless (propagation marks visited nodes) and checking for them
    // would make building quadratic for nodes that invalidate thousands of others.
    if (dependent && dependent != this)
        m_dependents.push_back(dependent);
}

// The caller must hold the map's lock and must already have dealt with this node's own cache,
// which is not cleared here.
void Node::Changed()
{
    // A fresh number per walk makes all older marks stale at once, with no reset pass. If A feeds
    // B and C, and both feed D, D is marked when first reached and skipped the second time; cycles
    // end the same way.
    const uint64_t mark = m_map.NextVisitMark();
    std::vector<Node*> pending{this};
    std::vector<Node*> withCallbacks;
    m_visitMark = mark;
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (node != this)
            node->InvalidateCache();
        if (node->HasCallbacks())
            withCallbacks.push_back(node);
        for (Node* dependent : node->m_dependents) {
            if (dependent->m_visitMark != mark) {
                dependent->m_visitMark = mark;
                pending.push_back(dependent);
            }
        }
    }
    // Callbacks wait until the walk is over, so one that reads another dependent node does not
    // meet a cache this change has yet to clear.
    for (Node* node : withCallbacks) {
        node->FireCallbacks(cbPostInsideLock);
        m_map.QueueOutsideLockCallbacks(node);
    }
}

void Node::FireCallbacks(ECallbackType type)
{
    // Iterates over a copy because a callback may register or deregister callbacks on this node,
    // which would invalidate iterators into the member list. No filtering by type happens here;
    // the type is handed to each callback.
    const std::vector<CNodeCallback*> callbacks = m_callbacks;
    for (CNodeCallback* callback : callbacks) {
        try {
            (*callback)(type);
        } catch (...) {
            // A failing user callback must not undo or interrupt the write that fired it.
        }
    }
}

// Appends without clearing, so MapLock can gather the callbacks of several nodes in one list.
void Node::CollectCallbacks(std::vector<CNodeCallback*>& out, ECallbackType type) const
{
    for (CNodeCallback* callback : m_callbacks)
        if (callback->GetCallbackType() == type)
            out.push_back(callback);
}

gcstring Node::GetName(bool fullQualified) const
{
    if (!fullQualified)
        return gcstring(m_name);
    return gcstring((m_nameSpace == Standard ? "Std::" : "Cust::") + m_name);
}

EVisibility Node::GetVisibility() const
{
    // An imposed visibility can only hide a node further: imposing Guru on an Expert node gives
    // Guru, imposing Beginner leaves Expert. The undefined marker is excluded first so that its
    // numeric value never enters the comparison.
    if (m_imposedVisibility != _UndefinedVisibility && m_imposedVisibility > m_visibility)
        return m_imposedVisibility;
    return m_visibility;
}

void Node::InvalidateNode()
{
    MapLock lock(m_map);
    // Both calls are needed, since Changed clears the caches of the dependents but not of the node
    // it starts from.
    InvalidateCache();
    Changed();
}

bool Node::IsCachable() const
{
    return m_cachingMode != NoCache;
}

gcstring Node::GetToolTip() const
{
    return gcstring(std::string(m_toolTip));
}

gcstring Node::GetDescription() const
{
    return gcstring(std::string(m_description));
}

gcstring Node::GetDisplayName() const
{
    // Without a display name of its own, the node shows its plain name.
    return gcstring(m_displayName.empty() ? m_name : std::string(m_displayName));
}

gcstring Node::GetDeviceName() const
{
    return gcstring(m_map.DeviceNameText());
}

bool Node::IsFeature() const
{
    return m_isFeature;
}

void Node::CollectChildren(NodeList_t& out, const std::vector<Node*>& nodes) const
{
    out.clear();
    out.reserve(nodes.size());
    for (Node* node : nodes)
        out.push_back(node);
}

void Node::GetChildren(NodeList_t& children, ELinkType linkType) const
{
    MapLock lock(m_map);
    switch (linkType) {
    case ctWritingChildren:
        CollectChildren(children, m_writingChildren);
        break;
    case ctInvalidatingChildren:
        CollectChildren(children, m_invalidators);
        break;
    // All other link types, including the default one, get the reading children.
    default:
        CollectChildren(children, m_readingChildren);
        break;
    }
}

void Node::GetParents(NodeList_t& parents, ELinkType) const
{
    MapLock lock(m_map);
    // AddDependent lets duplicates in, so they are removed here, on a copy. Sorting is by address,
    // so the order of parents carries no meaning. The link type is not used.
    std::vector<Node*> unique = m_dependents;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    CollectChildren(parents, unique);
}

// The node takes ownership: the callback is destroyed on deregistration or with the node. The
// handle is simply the pointer's value.
CallbackHandleType Node::RegisterCallback(CNodeCallback* pCallback)
{
    if (!pCallback)
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': null callback");
    MapLock lock(m_map);
    m_callbacks.push_back(pCallback);
    return reinterpret_cast<CallbackHandleType>(pCallback);
}

bool Node::DeregisterCallback(CallbackHandleType handle)
{
    MapLock lock(m_map);
    // The handle is only compared until it matches a stored pointer, so an unknown one yields
    // false without being dereferenced.
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), reinterpret_cast<CNodeCallback*>(handle));
    if (it == m_callbacks.end())
        return false;
    CNodeCallback* callback = *it;
    m_callbacks.erase(it);
    callback->Destroy();
    return true;
}

INodeMap* Node::GetNodeMap() const
{
    return &m_map;
}

// Lists each tag once, in document order after Name. Only the node's own element is searched, so
// inherited elements do not appear.
void Node::GetPropertyNames(gcstring_vector& names) const
{
    names.clear();
    names.push_back("Name");
    for (pugi::xml_node child = m_element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const gcstring name(child.name());
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
}

bool Node::GetProperty(const gcstring& propertyName, gcstring& valueStr, gcstring& attributeStr)
{
    valueStr.clear();
    attributeStr.clear();
    if (propertyName == "Name") {
        valueStr = gcstring(m_name);
        return true;
    }
    bool found = false;
    // Repeated elements are joined with tabs: two with the texts A and B give A, a tab, then B.
    // The attribute string comes from the first match alone and stays empty if that one has none.
    for (pugi::xml_node child = m_element.child(propertyName.c_str()); child;
         child = child.next_sibling(propertyName.c_str())) {
        if (found)
            valueStr += "\t";
        valueStr += gcstring(std::string(TextOf(child)));
        if (!found && child.first_attribute())
            attributeStr = gcstring(child.first_attribute().value());
        found = true;
    }
    return found;
}

void Node::ImposeAccessMode(EAccessMode mode)
{
    MapLock lock(m_map);
    // AccessRaw combines this with the other limits, so it can restrict but not widen access; RW
    // lifts the restriction. No cache is cleared and no callback fires.
    m_apiImposedAccess = mode;
}

void Node::ImposeVisibility(EVisibility visibility)
{
    MapLock lock(m_map);
    m_imposedVisibility = visibility;
}

INode* Node::GetAlias() const
{
    return m_alias;
}

INode* Node::GetCastAlias() const
{
    return m_castAlias;
}

namespace {

void CollectValues(FeatureList_t& out, const std::vector<Node*>& nodes)
{
    out.clear();
    for (Node* node : nodes)
        if (auto* value = dynamic_cast<IValue*>(node))
            out.push_back(value);
}

} // namespace

void Node::GetSelectedFeatures(FeatureList_t& features) const
{
    MapLock lock(m_map);
    CollectValues(features, m_selected);
}

void Node::GetSelectingFeatures(FeatureList_t& features) const
{
    MapLock lock(m_map);
    CollectValues(features, m_selecting);
}

} // namespace GenApi_3_3_TAVIX::detail
