#pragma once
// Feature names and values of a node map, kept as text and written and read
// in GenApi's feature-persistence form: a marker line, then one
// "name<TAB>value" line per feature.
#include <GenApi/GenApi.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace Quarn {

class FeatureBag {
public:
    static constexpr const char* kMarkerLine = "# {05D8C294-F295-4dfb-9D01-096BD04049F4}";

    // Stores the feature's current value; a feature stored before takes the new value.
    void PersistFeature(GenApi_3_3_TAVIX::IValue& feature);
    // Stores every streamable, readable and writable value feature reachable
    // from the map's "Root" category (every node when there is none), commands
    // excepted; at most maxEntries when it is not negative. Returns the number stored.
    int64_t StoreToBag(GenApi_3_3_TAVIX::INodeMap* pNodeMap, int64_t maxEntries = -1);
    // Writes the stored values into the map in their order. A value that fails
    // is tried again after the others as long as a round sets at least one,
    // since features may depend on each other. Each feature that could not be
    // set is described in `errors`; true when there is none.
    bool LoadFromBag(GenApi_3_3_TAVIX::INodeMap* pNodeMap, bool verify,
                     GenICam_3_3_TAVIX::gcstring_vector& errors) const;

    void Write(std::ostream& out) const;
    // Empties the bag, then reads it; throws RuntimeException when the first
    // line is not the marker line.
    void Read(std::istream& in);

    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

private:
    void Store(const std::string& name, const std::string& value);

    std::vector<std::pair<std::string, std::string>> m_entries;
};

} // namespace Quarn
