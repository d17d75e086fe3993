#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstddef>
#include <memory>

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

class CNodeMapFactoryImpl;

// Builds node maps from a camera description (GenApi XML, plain or zipped). The
// description is parsed once; every CreateNodeMap makes a new, independent node map
// that the caller owns and releases through IDestroy. Copies share the parsed description.
class CNodeMapFactory {
public:
    CNodeMapFactory();
    // Parses the description at once; the caller's buffer may be freed afterwards.
    // Throws a GenICam exception for a description that cannot be read.
    CNodeMapFactory(EContentType_t contentType, const void* pData, size_t dataSize,
                    ECacheUsage_t cacheUsage = CacheUsage_Automatic, bool suppressStringsOnLoad = false);
    // Reads the description from a file.
    CNodeMapFactory(EContentType_t contentType, const gcstring& fileName,
                    ECacheUsage_t cacheUsage = CacheUsage_Automatic, bool suppressStringsOnLoad = false);
    CNodeMapFactory(const CNodeMapFactory& other);
    CNodeMapFactory& operator=(const CNodeMapFactory& other);
    ~CNodeMapFactory();

    // A new node map, owned by the caller. Throws for an empty factory or a broken description.
    INodeMap* CreateNodeMap(const gcstring& deviceName = "Device", bool doReleaseCameraDescriptionFileData = true);
    // A factory over the named node and everything it refers to. Throws GenericException
    // when the description has no node of that name.
    CNodeMapFactory ExtractSubtree(const gcstring& subTreeRootName, bool doReleaseCameraDescriptionFileData = true);
    void Preprocess();
    bool IsPreprocessed() const;
    bool IsEmpty() const;
    void ReleaseCameraDescriptionFileData();
    // The description as XML text.
    gcstring ToXml() const;

private:
    std::shared_ptr<const CNodeMapFactoryImpl> m_pImpl;
    bool m_preprocessed = false;
};

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
