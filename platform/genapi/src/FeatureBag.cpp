#include "GenApi/FeatureBag.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <set>

#include "platform/genapi/src/Errors.h"

namespace GenApi_3_3_TAVIX {

namespace {

// The most steps of one store, each selector value set and each line stored
// counting one. Every value of a selector is walked, and nested selectors
// multiply their values, so the whole walk has one budget. A table of 65,536
// entries under each of four selector values takes about 4 * 3 * 65,536 steps.
constexpr int64_t kMaxStoreSteps = int64_t {1} << 20;
// The longest line that the reader takes.
constexpr size_t kMaxLineLength = size_t {1} << 20;

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// A name goes into a line before a tab: it may hold neither.
bool FitsInALine(const gcstring& name)
{
    return name.str().find_first_of("\t\r\n") == std::string::npos;
}

bool IsStorableType(INode* node)
{
    switch (node->GetPrincipalInterfaceType()) {
    case intfICommand:
    case intfICategory:
    case intfIPort:
    case intfIEnumEntry:
    case intfIBase:
        return false;
    default:
        return dynamic_cast<IValue*>(node) != nullptr;
    }
}

// What a feature file may hold: a streamable feature of a type with a value,
// whose name fits in a line.
bool IsStreamableFeature(INode* node)
{
    return node && node->IsStreamable() && IsStorableType(node) && FitsInALine(node->GetName());
}

// A streamable feature that is readable and writable now.
bool IsStorable(INode* node)
{
    return IsStreamableFeature(node) && IsReadable(node) && IsWritable(node);
}

// The values a selector can be set to, as text, one at a time: an integer
// range may hold up to 2^64 values, so it is counted out as it is walked,
// in unsigned arithmetic so that no range overflows.
class SelectorValues {
public:
    explicit SelectorValues(INode* selector)
    {
        if (auto* enumeration = dynamic_cast<IEnumeration*>(selector)) {
            NodeList_t entries;
            enumeration->GetEntries(entries);
            for (INode* entry : entries)
                if (auto* value = dynamic_cast<IEnumEntry*>(entry); value && IsAvailable(entry))
                    m_listed.push_back(value->GetSymbolic().str());
        } else if (auto* integer = dynamic_cast<IInteger*>(selector)) {
            if (integer->GetIncMode() == listIncrement) {
                for (int64_t value : integer->GetListOfValidValues())
                    m_listed.push_back(std::to_string(value));
            } else {
                SetRange(integer->GetMin(), integer->GetMax(), integer->GetInc());
            }
        } else if (dynamic_cast<IBoolean*>(selector)) {
            m_listed = {"0", "1"};
        }
        if (!m_isRange)
            m_count = m_listed.size();
    }

    // How many values there are, at most UINT64_MAX.
    uint64_t Count() const { return m_count; }

    bool Next(std::string& value)
    {
        if (m_taken == m_count)
            return false;
        value = m_isRange ? std::to_string(static_cast<int64_t>(m_first + m_taken * m_step)) : m_listed[m_taken];
        ++m_taken;
        return true;
    }

private:
    void SetRange(int64_t min, int64_t max, int64_t inc)
    {
        m_isRange = true;
        if (min > max)
            return;
        m_first = static_cast<uint64_t>(min);
        m_step = static_cast<uint64_t>(std::max<int64_t>(inc, 1));
        const uint64_t steps = (static_cast<uint64_t>(max) - m_first) / m_step;
        m_count = steps == UINT64_MAX ? steps : steps + 1;
    }

    std::vector<std::string> m_listed;
    bool m_isRange = false;
    uint64_t m_first = 0;
    uint64_t m_step = 1;
    uint64_t m_count = 0;
    uint64_t m_taken = 0;
};

// Collects the features of a category tree depth first, each once.
void CollectCategory(INode* node, std::set<INode*>& seen, std::vector<INode*>& out)
{
    std::vector<INode*> stack{node};
    while (!stack.empty()) {
        INode* current = stack.back();
        stack.pop_back();
        if (!current || !seen.insert(current).second)
            continue;
        if (auto* category = dynamic_cast<ICategory*>(current)) {
            FeatureList_t features;
            category->GetFeatures(features);
            for (auto it = features.rbegin(); it != features.rend(); ++it)
                stack.push_back(*it ? (*it)->GetNode() : nullptr);
            continue;
        }
        out.push_back(current);
    }
}

[[noreturn]] void ThrowStreamError(const std::string& text)
{
    GENAPI_THROW(RuntimeException, text);
}

// std::getline, but a line ends at LF, CR LF or a lone CR (values and names
// never hold a CR, so it can only end a line), and a line longer than
// kMaxLineLength is refused rather than held in memory.
bool ReadLine(std::istream& is, std::string& line)
{
    using Traits = std::istream::traits_type;
    line.clear();
    std::streambuf* buffer = is.good() ? is.rdbuf() : nullptr;
    if (!buffer) {
        is.setstate(std::ios::failbit);
        return false;
    }
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            is.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return !line.empty();
        }
        const char ch = Traits::to_char_type(c);
        if (ch == '\n')
            return true;
        if (ch == '\r') {
            if (Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n')))
                buffer->sbumpc();
            return true;
        }
        if (line.size() == kMaxLineLength)
            ThrowStreamError("The stream holds a line longer than " + std::to_string(kMaxLineLength) + " bytes");
        line.push_back(ch);
    }
}

void AddError(gcstring_vector* errors, const std::string& text)
{
    if (errors)
        errors->push_back(gcstring(text));
}

// A node's failure, its name in front unless the description begins with it.
std::string NodeError(const std::string& name, const GenICam_3_3_TAVIX::GenericException& e)
{
    const std::string prefix = "Node '" + name + "'";
    const std::string description = e.GetDescription();
    return description.rfind(prefix, 0) == 0 ? description : prefix + ": " + description;
}

// Why a line could not be written into the map; empty when it was.
std::string LoadLine(INode* node, const std::string& name, const std::string& value, bool verify)
{
    auto* feature = dynamic_cast<IValue*>(node);
    if (!feature)
        return "Node '" + name + "' not existing";
    // Only what a store writes is loaded: never a command, nor a feature that
    // the description keeps out of feature files.
    if (!IsStreamableFeature(node))
        return "Node '" + name + "' not streamable";
    if (!IsWritable(node))
        return "Node '" + name + "' not writable";
    try {
        feature->FromString(gcstring(value), verify);
    } catch (const GenICam_3_3_TAVIX::GenericException& e) {
        return NodeError(name, e);
    }
    return {};
}

// The selectors whose latest line was refused. Until a selector's next line,
// the lines of the features it governs are skipped: written, they would land
// in whatever entry the selector still selects.
class RefusedSelectors {
public:
    // Notes the outcome of a selector's line.
    void Note(INode* selector, bool refused)
    {
        if (refused)
            m_selectors.insert(selector);
        else
            m_selectors.erase(selector);
    }

    // The refused selector that governs the node, directly or through the
    // selectors between them; null when none does.
    INode* Governing(INode* node) const
    {
        if (m_selectors.empty())
            return nullptr;
        std::vector<INode*> pending{node};
        std::set<INode*> seen{node};
        while (!pending.empty()) {
            FeatureList_t selectors;
            pending.back()->GetSelectingFeatures(selectors);
            pending.pop_back();
            for (IValue* value : selectors) {
                INode* selector = value ? value->GetNode() : nullptr;
                if (!selector || !seen.insert(selector).second)
                    continue;
                if (m_selectors.count(selector))
                    return selector;
                pending.push_back(selector);
            }
        }
        return nullptr;
    }

private:
    std::set<INode*> m_selectors;
};

// Walks a node map's features and appends their lines to the bag's entries.
class BagStore {
public:
    BagStore(std::vector<std::pair<std::string, std::string>>& entries, int maxEntries, gcstring_vector* filter,
             gcstring_vector* errors)
        : m_entries(entries), m_maxEntries(maxEntries), m_filter(filter), m_errors(errors)
    {
    }

    // Throws RuntimeException, naming the selectors being walked, when the
    // store runs out of steps.
    int64_t Run(INodeMap& map)
    {
        std::vector<INode*> order;
        std::set<INode*> seen;
        if (INode* root = map.GetNode("Root"))
            CollectCategory(root, seen, order);
        NodeList_t all;
        map.GetNodes(all);
        for (INode* node : all)
            if (!seen.count(node) && node->IsStreamable())
                order.push_back(node);
        for (INode* node : order)
            StoreFeature(node);
        if (!m_exhaustedIn.empty())
            GENAPI_THROW(RuntimeException, "Saving the features takes more than " + std::to_string(kMaxStoreSteps) +
                                               " steps: " + m_exhaustedIn + "; save selected features instead");
        return m_stored;
    }

private:
    uint64_t StepsLeft() const { return static_cast<uint64_t>(std::max<int64_t>(kMaxStoreSteps - m_steps, 0)); }
    bool Full() const { return !m_exhaustedIn.empty() || (m_maxEntries >= 0 && m_stored >= m_maxEntries); }

    // Counts one step; false once the budget is spent, after noting where.
    bool Step()
    {
        if (!m_exhaustedIn.empty())
            return false;
        if (++m_steps <= kMaxStoreSteps)
            return true;
        m_exhaustedIn = WhatExhausted();
        return false;
    }

    // Why the steps ran out, from the selectors being walked.
    std::string WhatExhausted() const
    {
        if (m_walking.empty())
            return "the node map holds too many features";
        if (m_walking.size() == 1)
            return "the selector " + m_walking.front()->GetName().str() + " has too many values";
        std::string names;
        for (INode* selector : m_walking)
            names += (names.empty() ? "" : ", ") + selector->GetName().str();
        return "the values of the selectors " + names + " multiply";
    }

    bool Allowed(INode* node) const
    {
        return !m_filter || std::find(m_filter->begin(), m_filter->end(), node->GetName()) != m_filter->end();
    }

    bool Walkable(INode* selector) const { return IsStorable(selector) && Allowed(selector); }

    bool SelectedByWalkableSelector(INode* node) const
    {
        FeatureList_t selectors;
        node->GetSelectingFeatures(selectors);
        return std::any_of(selectors.begin(), selectors.end(),
                           [this](IValue* selector) { return selector && Walkable(selector->GetNode()); });
    }

    // A feature of the map's own list: one that cannot be read is reported,
    // and the store goes on with the next.
    void StoreFeature(INode* node)
    {
        try {
            if (!SelectedByWalkableSelector(node))
                Store(node);
        } catch (const GenICam_3_3_TAVIX::GenericException& e) {
            AddError(m_errors, NodeError(node->GetName().str(), e));
        }
    }

    void Append(const std::string& name, const std::string& value)
    {
        if (Full() || !Step())
            return;
        m_entries.emplace_back(name, value);
        ++m_stored;
    }

    void Store(INode* node)
    {
        if (Full() || !IsStorable(node) || !Allowed(node))
            return;
        auto* value = dynamic_cast<IValue*>(node);
        const std::string text = value->ToString().str();
        if (HasLineBreak(text))
            return;
        if (node->IsSelector() && std::find(m_walking.begin(), m_walking.end(), node) == m_walking.end())
            Walk(node, *value, text);
        else
            Append(node->GetName().str(), text);
    }

    // Stores the selected features for each value of the selector, then sets it back.
    void Walk(INode* selector, IValue& value, const std::string& original)
    {
        SelectorValues options(selector);
        FeatureList_t selected;
        selector->GetSelectedFeatures(selected);
        const std::string name = selector->GetName().str();
        m_walking.push_back(selector);
        // Each value takes a step: a selector with more values than steps left
        // fails now rather than after walking all it can.
        if (m_maxEntries < 0 && options.Count() > StepsLeft())
            m_exhaustedIn = WhatExhausted();
        for (std::string option; options.Next(option);) {
            if (Full() || !Step())
                break;
            try {
                value.FromString(option);
            } catch (const GenICam_3_3_TAVIX::GenericException&) {
                continue;
            }
            Append(name, option);
            for (IValue* feature : selected)
                if (feature)
                    StoreSelected(feature->GetNode());
        }
        m_walking.pop_back();
        try {
            value.FromString(original);
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
            // The original value was read a moment ago; a device that refuses it now
            // still gets the line, so that loading ends on that value.
        }
        Append(name, original);
    }

    void StoreSelected(INode* node)
    {
        try {
            Store(node);
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
            // A feature that cannot be read for this selector value is left out.
        }
    }

    std::vector<std::pair<std::string, std::string>>& m_entries;
    int m_maxEntries;
    gcstring_vector* m_filter;
    gcstring_vector* m_errors;
    int64_t m_stored = 0;
    int64_t m_steps = 0;
    std::vector<INode*> m_walking;  // the selectors being walked, outermost first
    std::string m_exhaustedIn;      // why the steps ran out; empty while they last
};

} // namespace

CFeatureBag::CFeatureBag(const gcstring& bagName) : m_bagName(bagName) {}

bool CFeatureBag::PersistFeature(IValue& item)
{
    INode* node = item.GetNode();
    if (!node || !FitsInALine(node->GetName()) || !IsReadable(node))
        return false;
    const std::string text = item.ToString().str();
    if (HasLineBreak(text))
        return false;
    m_entries.emplace_back(node->GetName().str(), text);
    return true;
}

int64_t CFeatureBag::StoreToBag(INodeMap* pNodeMap, int maxEntries, gcstring_vector* pFeatureFilter,
                                gcstring_vector* pErrorList)
{
    if (!pNodeMap)
        GENAPI_THROW(InvalidArgumentException, "StoreToBag needs a node map");
    std::vector<std::pair<std::string, std::string>> entries;
    const int64_t stored = BagStore(entries, maxEntries, pFeatureFilter, pErrorList).Run(*pNodeMap);
    m_entries = std::move(entries);
    return stored;
}

bool CFeatureBag::LoadFromBag(INodeMap* pNodeMap, bool verify, gcstring_vector* pErrorList)
{
    if (!pNodeMap)
        GENAPI_THROW(InvalidArgumentException, "LoadFromBag needs a node map");
    bool allWritten = true;
    RefusedSelectors refused;
    for (const auto& [name, value] : m_entries) {
        INode* node = pNodeMap->GetNode(gcstring(name));
        std::string error;
        if (INode* selector = node ? refused.Governing(node) : nullptr) {
            error = "Node '" + name + "' skipped: its selector " + selector->GetName().str() + " was not set";
        } else {
            error = LoadLine(node, name, value, verify);
            if (node && node->IsSelector())
                refused.Note(node, !error.empty());
        }
        if (!error.empty()) {
            AddError(pErrorList, error);
            allWritten = false;
        }
    }
    return allWritten;
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag)
{
    os << "# " << GENAPI_PERSISTENCE_MAGIC << '\n';
    if (!bag.m_bagName.empty())
        os << "# GenApi persistence file, bag " << bag.m_bagName.str() << '\n';
    for (const auto& [name, value] : bag.m_entries)
        os << name << '\t' << value << '\n';
    return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag)
{
    bag.m_entries.clear();
    if (is.eof())
        ThrowStreamError("The stream is eof");
    std::string line;
    if (!ReadLine(is, line) || line.find(GENAPI_PERSISTENCE_MAGIC) == std::string::npos)
        ThrowStreamError(
            "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line");
    std::vector<std::pair<std::string, std::string>> entries;
    while (ReadLine(is, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // A multi-bag file opens each bag with a "[name]" section line.
        if (line.front() == '[' && line.back() == ']')
            ThrowStreamError("The stream has been created using the CFeatureBagger class thus must be restored "
                             "using the CFeatureBagger class as well");
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            entries.emplace_back(line, std::string());
        else
            entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    bag.m_entries = std::move(entries);
    return is;
}

} // namespace GenApi_3_3_TAVIX
