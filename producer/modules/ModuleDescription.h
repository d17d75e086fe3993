#pragma once
// Built-in GenApi descriptions of the producer's own modules (system,
// interface, device): node tables that are turned into GenApi 1.1 XML text,
// and the register facts that the modules' register maps serve.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace GenTL::Description {

// Address at which every module port serves its description document.
constexpr uint64_t kDocumentAddress = 0xF0F00000;

enum class Access { RO, WO, RW };
enum class RegisterKind { Integer, String };

// One register of a module's register space.
struct RegisterInfo {
    constexpr RegisterInfo() = default;
    constexpr RegisterInfo(uint64_t address_, const char* name_, uint32_t length_, Access access_,
                           RegisterKind kind_, bool isUnsigned_ = false, bool noCache_ = false,
                           const char* invalidator_ = nullptr)
        : address(address_), name(name_), length(length_), access(access_), kind(kind_), isUnsigned(isUnsigned_),
          noCache(noCache_), invalidator(invalidator_)
    {
    }

    uint64_t address = 0;
    const char* name = nullptr;
    uint32_t length = 8;
    Access access = Access::RO;
    RegisterKind kind = RegisterKind::Integer;
    bool isUnsigned = false;
    bool noCache = false;
    const char* invalidator = nullptr;  // feature whose change invalidates the register
};

enum class NodeKind { Category, Integer, Enumeration, Command, StringReg, String, Boolean };
enum class Visibility { Beginner, Expert, Guru, Invisible };

struct EnumEntryInfo {
    const char* name;
    int64_t value;
};

// One feature or category node. A StringReg feature is served by the register
// of the same name; every other node points at registers through pValue & co.
struct FeatureInfo {
    NodeKind kind = NodeKind::Integer;
    const char* name = nullptr;
    bool custom = false;
    const char* displayName = nullptr;
    const char* toolTip = nullptr;
    Visibility visibility = Visibility::Beginner;
    const char* imposedAccess = nullptr;  // "RO", "WO" or "RW"
    std::vector<const char*> features;    // pFeature of a category
    const char* pIsImplemented = nullptr;
    const char* pIsAvailable = nullptr;
    const char* pValue = nullptr;
    std::optional<int64_t> value;  // constant value in place of pValue
    const char* pMin = nullptr;
    const char* pMax = nullptr;
    const char* representation = nullptr;
    std::vector<EnumEntryInfo> entries;
    int64_t commandValue = 1;
    // pSelected; the register behind each selected feature gets this feature
    // as a pInvalidator, so that a selector write drops their cached values.
    std::vector<const char*> selected;
};

// Shorthands for the node kinds the module descriptions use most.
FeatureInfo CategoryNode(const char* name, const char* displayName, Visibility visibility, const char* imposed,
                         std::vector<const char*> features, bool custom = false);
// A read-only string feature served by the register of the same name.
FeatureInfo StringRegNode(const char* name, const char* toolTip, const char* available = nullptr);
// A read-only integer over one register.
FeatureInfo ReadOnlyIntegerNode(const char* name, const char* value, const char* toolTip,
                                const char* representation = nullptr, const char* available = nullptr);
// An enumeration over one register (or a constant when value is null).
FeatureInfo EnumerationNode(const char* name, const char* value, const char* toolTip,
                            std::vector<EnumEntryInfo> entries);

struct DocumentInfo {
    const char* fileName;  // without ".xml"
    const char* portName;
    const char* comment;   // shown in an XML comment after the declaration
};

// The GenApi 1.1 XML text of a module description.
std::string BuildDocument(const DocumentInfo& document, const std::vector<FeatureInfo>& features,
                          const std::vector<RegisterInfo>& registers);

// "local:<file>.xml;F0F00000;<length in upper-case hex>?SchemaVersion=1.0.0"
std::string ModulePortUrl(const char* fileName, size_t documentLength);

// Answers a module port URL with size negotiation: the text followed by
// terminatingZeros zero bytes (a null buffer asks for the size; a smaller
// size is refused with GC_ERR_BUFFER_TOO_SMALL, recorded under GetPortURL).
int32_t AnswerPortUrl(const std::string& url, size_t terminatingZeros, char* buffer, size_t* size);

// Copies a description to a caller's buffer: never more than the buffer holds.
// The size keeps its value.
int32_t CopyDocument(const std::string& document, void* buffer, const size_t* size);

} // namespace GenTL::Description
