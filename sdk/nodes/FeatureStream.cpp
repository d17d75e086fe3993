/*
 * Saves the features of a node map to a file and restores them, using GenApi's CFeatureBag rather
 * than the SDK's own FeatureBag. A stream made with a node map stores all its features afresh on
 * every Write until the first successful Select; from then on Write puts out just what the bag
 * already holds. Read parses the file into that same bag and then loads the bag into the map.
 * Failures are reported as exceptions that carry the file name and the joined reasons.
 */
#include "Quarn/FeatureStream.h"

#include <sstream>
#include <string>
#include <utility>

#include <GenApi/GenApi.h>

#include "common/AtomicFile.h"
#include "common/RegularFile.h"
#include "sdk/device/OwnThreadCall.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {

namespace ga = GenApi_3_3_TAVIX;
using GenICam_3_3_TAVIX::gcstring;

struct FeatureStream_t {
    virtual ~FeatureStream_t() = default;

    ga::CFeatureBag m_featureBag{""};
    ga::INodeMap* m_pTargetNodeMap = nullptr;
    // True makes Write refill the bag from the whole map first; a successful Select clears it for
    // the rest of the stream's life.
    bool m_persistAll = false;
};

namespace {

constexpr char kSourceFile[] = "FeatureStream";

void RequireNodeMap(const FeatureStream_t& stream, const char* function)
{
    if (stream.m_pTargetNodeMap == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Node map is null", kSourceFile, function, __LINE__);
}

std::string JoinErrors(const GenICam_3_3_TAVIX::gcstring_vector& errors)
{
    std::string list;
    // The separator goes in front of every entry but the first: "a" and "b" give "a; b", and no
    // errors give an empty text.
    for (const gcstring& error : errors)
        list += (list.empty() ? "" : "; ") + error.str();
    return list;
}

} // namespace

FeatureStream::FeatureStream(ga::INodeMap* pNodeMap) : m_pFeatureStream(new FeatureStream_t)
{
    m_pFeatureStream->m_pTargetNodeMap = pNodeMap;
    m_pFeatureStream->m_persistAll = true;
}

// The node map stays null here, so Select and Read are refused, while Write skips that check
// because m_persistAll is false.
FeatureStream::FeatureStream() : m_pFeatureStream(new FeatureStream_t) {}

FeatureStream::~FeatureStream()
{
    delete m_pFeatureStream;
}

void FeatureStream::Select(gcstring featureName)
{
    RequireNodeMap(*m_pFeatureStream, "Select");
    ga::IValue* feature = dynamic_cast<ga::IValue*>(m_pFeatureStream->m_pTargetNodeMap->GetNode(featureName));
    if (feature == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Selected feature " + featureName.str() + " not found");
    if (!feature->GetNode()->IsStreamable())
        QUARN_THROW_ERROR(LogicalError, "Selected feature " + featureName.str() + " not streamable");
    // The value is taken now, not at Write: a later change in the node map reaches the file only
    // if the feature is selected again. Both checks above throw before m_persistAll changes, so a
    // refused name leaves the stream in its previous mode.
    m_pFeatureStream->m_featureBag.PersistFeature(*feature);
    m_pFeatureStream->m_persistAll = false;
}

FeatureStream& FeatureStream::operator<<(gcstring featureName)
{
    Select(featureName);
    return *this;
}

void FeatureStream::Write(gcstring fileName)
{
    GenICam_3_3_TAVIX::gcstring_vector notSaved;
    // The block also limits the lifetime of the OwnThreadCall, which ends before the file is
    // written.
    if (m_pFeatureStream->m_persistAll) {
        RequireNodeMap(*m_pFeatureStream, "Write");
        // Storing walks the selectors through their values, writing them.
        const OwnThreadCall storing(m_pFeatureStream->m_pTargetNodeMap, OwnThreadCall::Kind::FeatureWrite,
                                    "FeatureStream::Write");
        m_pFeatureStream->m_featureBag.StoreToBag(m_pFeatureStream->m_pTargetNodeMap, -1, nullptr, &notSaved);
    }
    std::ostringstream text;
    text << m_pFeatureStream->m_featureBag;
    if (const auto failure = atomicfile::write(fileName.str(), text.str())) {
        if (failure->stage == atomicfile::Failure::Stage::Create)
            QUARN_THROW_ERROR(Runtime,
                              "Unable to open feature file " + fileName.str() + " for writing: " + failure->cause);
        QUARN_THROW_ERROR(Runtime, "Unable to write feature file " + fileName.str() + ": " + failure->cause);
    }
    // Checked last on purpose: the features that could be stored are already in the file when this
    // throws.
    if (!notSaved.empty())
        QUARN_THROW_ERROR(Runtime, "Unable to save every feature to " + fileName.str() + ": " + JoinErrors(notSaved));
}

void FeatureStream::Read(gcstring fileName)
{
    RequireNodeMap(*m_pFeatureStream, "Read");
    regularfile::Content content = regularfile::read(fileName.str(), regularfile::kFeatureFileLimit);
    if (content.outcome == regularfile::Content::Outcome::Refused)
        QUARN_THROW_ERROR(Runtime, "Unable to read feature file " + fileName.str() + ": it " + content.problem);
    // A missing file reads as an empty text, which the bag refuses for its missing marker line.
    std::istringstream file(std::move(content.text));
    // Parsing comes before the first write to the node map, so a file without the marker line
    // throws with the device's features untouched.
    file >> m_pFeatureStream->m_featureBag;
    GenICam_3_3_TAVIX::gcstring_vector errors;
    // Stays in force until the function returns or throws, and so covers every feature write that
    // LoadFromBag makes.
    const OwnThreadCall loading(m_pFeatureStream->m_pTargetNodeMap, OwnThreadCall::Kind::FeatureWrite,
                                "FeatureStream::Read");
    if (m_pFeatureStream->m_featureBag.LoadFromBag(m_pFeatureStream->m_pTargetNodeMap, true, &errors))
        return;
    QUARN_THROW_ERROR(Runtime, "Unable to restore features from " + fileName.str() + ": " + JoinErrors(errors));
}

} // namespace Quarn
