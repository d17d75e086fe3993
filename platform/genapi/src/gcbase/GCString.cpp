/*
 * Streams gcstring by way of std::string.
 */
#include "GCBase/GCString.h"

#include <istream>
#include <ostream>

namespace GenICam_3_3_TAVIX {

std::ostream& operator<<(std::ostream& out, const gcstring& text)
{
    return out << text.str();
}

std::istream& operator>>(std::istream& in, gcstring& text)
{
    // Extraction skips leading whitespace and stops at the next, so only one word is read.
    std::string word;
    in >> word;
    text = gcstring(std::move(word));
    return in;
}

} // namespace GenICam_3_3_TAVIX
