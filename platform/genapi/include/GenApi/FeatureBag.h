#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "GenApi/Interfaces.h"

namespace GenApi_3_3_TAVIX {

// Marker that opens every feature-persistence text.
constexpr const char* GENAPI_PERSISTENCE_MAGIC = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";

// Feature names and values of a node map kept as text, in the order they were stored,
// and written and read as the feature-persistence text: the marker line
// "# {05D8C294-F295-4dfb-9D01-096BD04049F4}", then one "name<TAB>value" line each.
class CFeatureBag {
public:
    explicit CFeatureBag(const gcstring& bagName = "");

    // Appends the feature's current value. False (nothing stored) when the value cannot
    // be read or holds a line break, or the name holds a tab or a line break, which
    // would break the line structure of the text.
    bool PersistFeature(IValue& item);

    // Replaces the bag's content with every streamable feature of the map that can be
    // read and written (storing twice gives the same bag, not every line twice), in the
    // order of the category tree from "Root" and then any streamable node outside it.
    // A selector that can be walked is set to each of its values in turn, each value
    // stored before the features it selects, and set back to the value it had, which is
    // stored last. maxEntries < 0 means no limit; a filter, when given, names the only
    // features that may be stored. Returns the number of lines stored.
    // A feature that claims to be readable but fails to read is described in pErrorList
    // (when given) and the store goes on with the next. Every value of a selector is
    // walked, and nested selectors multiply their values: the whole store has a budget of
    // steps (1048576 selector values set and lines stored, enough for a 65,536-entry
    // table under each of four selector values), and a store that needs more throws
    // RuntimeException naming the selectors it was walking, leaving the bag unchanged.
    // Features whose names hold a tab or a line break are left out.
    int64_t StoreToBag(INodeMap* pNodeMap, int maxEntries = -1, gcstring_vector* pFeatureFilter = nullptr,
                       gcstring_vector* pErrorList = nullptr);

    // Writes the stored values into the map in their order, but only into what a store
    // writes: streamable features of a type with a value (never a command). Each entry
    // that names anything else, or whose value cannot be written, is described in
    // pErrorList (when given) and loading goes on with the next. After a selector's
    // entry that cannot be written, the entries of the features it governs (directly or
    // through other selectors) are skipped until the selector's next entry, each
    // described in pErrorList, since they would land in another entry of the feature.
    // True when every value was written.
    bool LoadFromBag(INodeMap* pNodeMap, bool verify = true, gcstring_vector* pErrorList = nullptr);

    const gcstring& GetBagName() const { return m_bagName; }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

    friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
    // Empties the bag, then reads the text, whose lines may end in LF, CR LF or CR.
    // Throws RuntimeException when the stream is at its end, lacks the marker line,
    // holds the sections of a multi-bag file, or holds a line longer than 1 MiB.
    friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

private:
    gcstring m_bagName;
    std::vector<std::pair<std::string, std::string>> m_entries;
};

} // namespace GenApi_3_3_TAVIX

#pragma GCC visibility pop
