/*
 * Carries feature values between a GenApi node map and text. Storing walks the map, drops the
 * nodes whose value could not be restored later and passes each remaining one to Store, which
 * keeps one entry per name. Loading replays the entries in their stored order over repeated
 * rounds, and Write and Read turn the same entries into lines and back.
 */
#include "sdk/nodes/FeatureBag.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <set>

namespace Quarn {
namespace {

namespace ga = GenApi_3_3_TAVIX;
using GenICam_3_3_TAVIX::GenericException;

bool IsStorable(ga::INode* node)
{
    if (node == nullptr || !node->IsStreamable())
        return false;
    const ga::EInterfaceType type = node->GetPrincipalInterfaceType();
    if (type == ga::intfICommand || type == ga::intfICategory || type == ga::intfIPort ||
        type == ga::intfIEnumEntry)
        return false;
    // Readable lets PersistFeature take the text now, writable lets LoadFromBag put it back later;
    // StoreToBag relies on this cast having succeeded.
    return dynamic_cast<ga::IValue*>(node) != nullptr && ga::IsReadable(node) && ga::IsWritable(node);
}

// Value features in category order, each once.
void CollectFeatures(ga::INode* node, std::set<ga::INode*>& seen, std::vector<ga::INode*>& features)
{
    // Marking the node before descending keeps a feature listed in two categories from being
    // collected twice, and ends the recursion if categories refer back to each other. A null child
    // arrives here as a null node.
    if (node == nullptr || !seen.insert(node).second)
        return;
    if (auto* category = dynamic_cast<ga::ICategory*>(node)) {
        ga::FeatureList_t children;
        category->GetFeatures(children);
        for (ga::IValue* child : children)
            CollectFeatures(child != nullptr ? child->GetNode() : nullptr, seen, features);
        return;
    }
    features.push_back(node);
}

std::vector<ga::INode*> FeaturesOf(ga::INodeMap* pNodeMap)
{
    std::vector<ga::INode*> features;
    if (ga::INode* root = pNodeMap->GetNode("Root")) {
        std::set<ga::INode*> seen;
        CollectFeatures(root, seen, features);
    } else {
        // Unlike the walk from "Root", this flat list can also hold categories and enumeration
        // entries; IsStorable filters them out afterwards.
        pNodeMap->GetNodes(features);
    }
    return features;
}

} // namespace

void FeatureBag::Store(const std::string& name, const std::string& value)
{
    // A replaced value keeps its old position, so storing a feature again does not change the
    // order in which LoadFromBag writes it.
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == name; });
    if (entry != m_entries.end())
        entry->second = value;
    else
        m_entries.emplace_back(name, value);
}

void FeatureBag::PersistFeature(ga::IValue& feature)
{
    Store(feature.GetNode()->GetName(false).str(), feature.ToString(false, false).str());
}

int64_t FeatureBag::StoreToBag(ga::INodeMap* pNodeMap, int64_t maxEntries)
{
    int64_t stored = 0;
    for (ga::INode* node : FeaturesOf(pNodeMap)) {
        // Skipped nodes do not count: with maxEntries 2 and a second node that is not storable,
        // the first and third are stored. 0 stores nothing.
        if (maxEntries >= 0 && stored >= maxEntries)
            break;
        if (!IsStorable(node))
            continue;
        PersistFeature(*dynamic_cast<ga::IValue*>(node));
        ++stored;
    }
    return stored;
}

bool FeatureBag::LoadFromBag(ga::INodeMap* pNodeMap, bool verify, GenICam_3_3_TAVIX::gcstring_vector& errors) const
{
    std::vector<size_t> pending(m_entries.size());
    for (size_t i = 0; i < pending.size(); ++i)
        pending[i] = i;
    std::vector<std::string> lastErrors;
    // With entries A, B and C where A needs B set first, round one fails A only (1 of 3), so round
    // two retries A. If it fails again, 1 of 1 failed and the loop stops. Clearing lastErrors each
    // round leaves only the final round's failures to report; an empty bag succeeds at once.
    while (!pending.empty()) {
        std::vector<size_t> failed;
        lastErrors.clear();
        for (size_t index : pending) {
            const auto& [name, value] = m_entries[index];
            ga::IValue* feature = dynamic_cast<ga::IValue*>(pNodeMap->GetNode(name));
            if (feature == nullptr) {
                lastErrors.push_back(name + ": no such feature");
                failed.push_back(index);
                continue;
            }
            try {
                feature->FromString(value, verify);
            } catch (const GenericException& e) {
                lastErrors.push_back(name + ": " + e.GetDescription());
                failed.push_back(index);
            }
        }
        if (failed.size() == pending.size())
            break;
        pending = std::move(failed);
    }
    for (const std::string& error : lastErrors)
        errors.push_back(error);
    return lastErrors.empty();
}

void FeatureBag::Write(std::ostream& out) const
{
    out << kMarkerLine << '\n';
    for (const auto& [name, value] : m_entries)
        out << name << '\t' << value << '\n';
}

void FeatureBag::Read(std::istream& in)
{
    m_entries.clear();
    std::string line;
    // Only the start of the line has to match, so a trailing carriage return is accepted. The bag
    // has been emptied by now and stays empty when this throws.
    if (!std::getline(in, line) || line.rfind(kMarkerLine, 0) != 0)
        throw GenICam_3_3_TAVIX::RuntimeException(
            "The stream is not a GenApi feature stream since it is missing the magic GUID in the first line",
            "FeatureBag", __LINE__);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first tab separates, so "A<TAB>1<TAB>2" gives the value "1<TAB>2". A line
        // without a tab becomes a name with an empty value.
        const size_t tab = line.find('\t');
        Store(line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1));
    }
}

} // namespace Quarn
