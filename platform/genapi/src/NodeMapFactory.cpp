/*
 * Holds a shared, read-only description and produces node maps, smaller descriptions and XML text
 * from it. Copying a factory copies the pointer, so copies share one description, and
 * CreateNodeMap hands the same pointer to the map. A default-constructed factory holds none:
 * IsEmpty reports that, while the methods that need a description throw. ExtractSubtree leaves its
 * source untouched and returns a factory with a description of its own.
 */
#include "GenApi/NodeMapFactory.h"

#include <sstream>
#include <unordered_set>

#include "common/RegularFile.h"
#include "platform/genapi/src/Description.h"
#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX {

class CNodeMapFactoryImpl {
public:
    explicit CNodeMapFactoryImpl(std::shared_ptr<const detail::Description> description)
        : m_description(std::move(description)) {}
    const std::shared_ptr<const detail::Description>& Get() const { return m_description; }

private:
    std::shared_ptr<const detail::Description> m_description;
};

namespace {

// 256 * 2^20 = 268,435,456 bytes, passed to the file reader as its size limit.
constexpr size_t kMaxFileSize = size_t {256} << 20;

bool IsReferenceTag(std::string_view tag)
{
    // Links that would pull in unrelated parts of the description are left out.
    if (tag == "pInvalidator" || tag == "pAlias" || tag == "pCastAlias")
        return false;
    // Asks for a capital after the 'p', so pValue counts as a reference but a tag that merely
    // begins with a lowercase word does not. The size test comes first because tag[1] is read
    // after it.
    return tag.size() > 1 && tag[0] == 'p' && tag[1] >= 'A' && tag[1] <= 'Z';
}

// Walks the descendants with an explicit stack, so deep nesting does not consume the call stack.
// Each entry is the next sibling to visit at one depth, and a null entry means that level is done.
// The collected views point into the document's text.
void CollectReferences(pugi::xml_node element, std::vector<std::string_view>& out)
{
    std::vector<pugi::xml_node> pending{element.first_child()};
    while (!pending.empty()) {
        pugi::xml_node child = pending.back();
        if (!child) {
            pending.pop_back();
            continue;
        }
        // Must advance before the children are pushed, so that the walk resumes at the next
        // sibling once this child's subtree is finished.
        pending.back() = child.next_sibling();
        if (child.type() != pugi::node_element)
            continue;
        if (IsReferenceTag(child.name()))
            out.push_back(detail::TextOf(child));
        // This reference sits in an attribute rather than in a tag of its own, so the tag test
        // above would miss it.
        if (pugi::xml_attribute offset = child.attribute("pOffset"))
            out.push_back(detail::Trimmed(offset.value()));
        pending.push_back(child.first_child());
    }
}

} // namespace

CNodeMapFactory::CNodeMapFactory() = default;

CNodeMapFactory::CNodeMapFactory(EContentType_t, const void* pData, size_t dataSize, ECacheUsage_t, bool)
    : m_pImpl(std::make_shared<CNodeMapFactoryImpl>(detail::Description::FromBytes(pData, dataSize)))
{
}

CNodeMapFactory::CNodeMapFactory(EContentType_t contentType, const gcstring& fileName, ECacheUsage_t cacheUsage,
                                 bool suppressStringsOnLoad)
{
    // Missing, refused and empty files each throw their own message before the content reaches the
    // parser.
    const regularfile::Content file = regularfile::read(fileName.str(), kMaxFileSize);
    if (file.outcome == regularfile::Content::Outcome::Missing)
        GENAPI_THROW(RuntimeException, "Cannot open the description file '" + fileName.str() + "'");
    if (file.outcome == regularfile::Content::Outcome::Refused)
        GENAPI_THROW(RuntimeException, "The description file '" + fileName.str() + "' " + file.problem);
    if (file.text.empty())
        GENAPI_THROW(RuntimeException, "The description file '" + fileName.str() + "' is empty");
    *this = CNodeMapFactory(contentType, file.text.data(), file.text.size(), cacheUsage, suppressStringsOnLoad);
}

CNodeMapFactory::CNodeMapFactory(const CNodeMapFactory& other) = default;
CNodeMapFactory& CNodeMapFactory::operator=(const CNodeMapFactory& other) = default;
CNodeMapFactory::~CNodeMapFactory() = default;

// The caller receives ownership of the returned map.
INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& deviceName, bool)
{
    if (!m_pImpl)
        GENAPI_THROW(RuntimeException, "The node map factory holds no description");
    // The unique_ptr frees the half-built map if Build throws; it is released only after the build
    // succeeds.
    auto map = std::make_unique<detail::NodeMap>(m_pImpl->Get(), deviceName.str());
    detail::NodeMapBuilder(*map, *m_pImpl->Get()).Build();
    m_preprocessed = true;
    return map.release();
}

// Collects the names reachable from the root through references, then copies those elements into a
// new description. An unknown root throws, but a dangling reference found on the way is skipped.
CNodeMapFactory CNodeMapFactory::ExtractSubtree(const gcstring& subTreeRootName, bool)
{
    if (!m_pImpl)
        GENAPI_THROW(GenericException, "The node map factory holds no description");
    const detail::Description& description = *m_pImpl->Get();
    if (!description.FindElement(subTreeRootName.str()))
        GENAPI_THROW(GenericException, "The description has no node '" + subTreeRootName.str() + "'");

    std::unordered_set<std::string_view> included;
    std::vector<std::string_view> pending{std::string_view(subTreeRootName.str())};
    std::vector<std::string_view> references;
    while (!pending.empty()) {
        const std::string_view name = pending.back();
        pending.pop_back();
        const pugi::xml_node element = description.FindElement(name);
        // The failed insert of a known name is what ends circular references: if A refers to B and
        // B to A, A is popped a second time, not inserted and not expanded again.
        if (!element || !included.insert(element.attribute("Name").value()).second)
            continue;
        references.clear();
        CollectReferences(element, references);
        pending.insert(pending.end(), references.begin(), references.end());
    }

    pugi::xml_document subtree;
    pugi::xml_node root = subtree.append_child("RegisterDescription");
    for (pugi::xml_attribute attribute : description.Root().attributes())
        root.append_attribute(attribute.name()) = attribute.value();
    // Walking the source again keeps the copied elements in their original order, not in the order
    // the search found them.
    detail::Description::ForEachNodeElement(description.Root(), [&](pugi::xml_node element) {
        if (included.count(element.attribute("Name").value()))
            root.append_copy(element);
    });
    // Saving and parsing again gives the result a description independent of this factory's
    // document.
    std::ostringstream xml;
    subtree.save(xml, "  ");

    CNodeMapFactory result;
    result.m_pImpl = std::make_shared<CNodeMapFactoryImpl>(detail::Description::FromXml(xml.str()));
    return result;
}

// Does no parsing; it checks that a description is present and records the call. CreateNodeMap
// sets the same flag.
void CNodeMapFactory::Preprocess()
{
    if (!m_pImpl)
        GENAPI_THROW(RuntimeException, "The node map factory holds no description");
    m_preprocessed = true;
}

bool CNodeMapFactory::IsPreprocessed() const
{
    return m_preprocessed;
}

bool CNodeMapFactory::IsEmpty() const
{
    return !m_pImpl;
}

void CNodeMapFactory::ReleaseCameraDescriptionFileData()
{
    // The description is copied when the factory is built; the caller's buffer is never kept.
}

gcstring CNodeMapFactory::ToXml() const
{
    if (!m_pImpl)
        GENAPI_THROW(RuntimeException, "The node map factory holds no description");
    return gcstring(m_pImpl->Get()->Xml());
}

} // namespace GenApi_3_3_TAVIX
