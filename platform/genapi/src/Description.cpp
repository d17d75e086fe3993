/*
 * Turns the bytes of a camera description into a parsed XML document with an index of its nodes by
 * name. FromBytes unpacks a ZIP archive if it finds one, while FromXml takes plain text; both then
 * run Parse, which fills the index that FindElement reads. Callers get a shared pointer to a const
 * object, so the document is complete before it is handed out. Failures throw.
 */
#include "platform/genapi/src/Description.h"

#include <cstring>
#include <memory>

#include <zip.h>

#include "platform/genapi/src/Errors.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

// An unzipped description larger than this is refused rather than allocated.
constexpr zip_uint64_t kMaxUnzippedSize = 64u << 20;

bool IsZip(const void* data, size_t size)
{
    // The size test comes first so that memcmp cannot read past a shorter input.
    return size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Picks the description inside an archive: the first ".xml" entry that is not resource-fork
// metadata ("__MACOSX/" folder, "._" files), else the largest entry.
zip_int64_t ChooseEntry(zip_t* archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    zip_int64_t largest = -1;
    zip_uint64_t largestSize = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            continue;
        const std::string_view name = stat.name;
        const size_t slash = name.rfind('/');
        const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
        // A directory entry ends in "/", which leaves an empty base name, so it is skipped here
        // too.
        if (name.rfind("__MACOSX/", 0) == 0 || base.rfind("._", 0) == 0 || base.empty())
            continue;
        if (EndsWith(base, ".xml") || EndsWith(base, ".XML"))
            return i;
        // Fallback candidate. The test for largest < 0 lets even an empty entry be the first one.
        // With a 900-byte "readme.txt" before a 500-byte "cam.xml", the loop still returns
        // "cam.xml".
        if ((stat.valid & ZIP_STAT_SIZE) && (largest < 0 || stat.size > largestSize)) {
            largest = i;
            largestSize = stat.size;
        }
    }
    return largest;
}

std::string Unzip(const void* data, size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the data; it reads straight from the caller's buffer, which
    // must stay valid until this function returns.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        GENAPI_THROW(RuntimeException, "Cannot read the zipped description");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // A successful open takes over the source, but after a failed one it still belongs to this
        // function.
        zip_source_free(source);
        GENAPI_THROW(RuntimeException, "The zipped description is not a valid ZIP archive");
    }
    // Discarding closes the archive without writing anything back. The file handle below is
    // declared later, so it is closed before its archive.
    std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, &zip_discard);
    const zip_int64_t index = ChooseEntry(archive);
    zip_stat_t stat;
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE))
        GENAPI_THROW(RuntimeException, "The zipped description holds no description file");
    // Checked before the text is allocated, because the size comes from the archive itself.
    if (stat.size > kMaxUnzippedSize)
        GENAPI_THROW(RuntimeException, "The zipped description is too large");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0),
                                                            &zip_fclose);
    if (!file)
        GENAPI_THROW(RuntimeException, "Cannot open the description inside the ZIP archive");
    std::string text(static_cast<size_t>(stat.size), '\0');
    zip_uint64_t done = 0;
    while (done < stat.size) {
        // One call may return fewer bytes than asked for, so the loop goes on until the stated
        // size is reached. A result of 0 before that means the data ended early.
        const zip_int64_t got = zip_fread(file.get(), text.data() + done, stat.size - done);
        if (got <= 0)
            GENAPI_THROW(RuntimeException, "The description inside the ZIP archive is truncated or corrupt");
        done += static_cast<zip_uint64_t>(got);
    }
    return text;
}

} // namespace

std::shared_ptr<const Description> Description::FromBytes(const void* data, size_t size)
{
    if (!data || size == 0)
        GENAPI_THROW(InvalidArgumentException, "The description is empty");
    auto description = std::make_shared<Description>();
    // Either way m_xml holds its own copy, so the caller's buffer is not needed after this line.
    description->m_xml = IsZip(data, size) ? Unzip(data, size) : std::string(static_cast<const char*>(data), size);
    description->Parse();
    return description;
}

std::shared_ptr<const Description> Description::FromXml(std::string xml)
{
    auto description = std::make_shared<Description>();
    description->m_xml = std::move(xml);
    description->Parse();
    return description;
}

// Needs m_xml to be set. load_buffer parses a private copy, so m_xml keeps the original text.
void Description::Parse()
{
    const pugi::xml_parse_result result =
        m_document.load_buffer(m_xml.data(), m_xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        GENAPI_THROW(RuntimeException, std::string("The description is not well-formed XML: ") + result.description() +
                                           " at offset " + std::to_string(result.offset));
    m_root = m_document.document_element();
    if (std::string_view(m_root.name()) != "RegisterDescription")
        GENAPI_THROW(RuntimeException, "The description's root element is not RegisterDescription");
    ForEachNodeElement(m_root, [this](pugi::xml_node element) {
        // A missing attribute reads as an empty text, so elements without a name stay out of the
        // index.
        const std::string_view name = element.attribute("Name").value();
        if (!name.empty())
            m_index.emplace(name, element);
    });
}

pugi::xml_node Description::FindElement(std::string_view name) const
{
    const auto it = m_index.find(name);
    // An unknown name gives an empty node, which tests as false. A found node is only a handle
    // into m_document and must not outlive this object.
    return it == m_index.end() ? pugi::xml_node() : it->second;
}

} // namespace GenApi_3_3_TAVIX::detail
