/*
 * Converts between the bytes of a float register and a double, and between doubles and text, for
 * nodes whose value is floating point. The kind given to the constructor is mapped to a role for
 * the base class, which is told there whether the value is stored, read from a register or
 * computed. Reads and writes reorder the register's bytes so that memcpy can reinterpret them as a
 * float or double. The integer accessors go through the float ones, and range checks take their
 * bounds from the raw limits.
 */
#include "platform/genapi/src/FloatNode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

// Matching is exact and case-sensitive; any other text leaves the representation undefined instead
// of failing.
ERepresentation ParseFloatRepresentation(std::string_view text)
{
    if (text == "Logarithmic")
        return Logarithmic;
    if (text == "PureNumber")
        return PureNumber;
    if (text == "Linear")
        return Linear;
    return _UndefinedRepresentation;
}

// Where each kind's value comes from, in the order of FloatNode::Kind.
NumericNode<IFloat, double>::Role RoleOf(FloatNode::Kind kind)
{
    using Role = NumericNode<IFloat, double>::Role;
    // Indexed by the numeric value of the kind, so reordering or extending the enum requires the
    // same change here.
    static constexpr Role kRoles[] = {Role::Value, Role::Register, Role::Formula, Role::Converter};
    return kRoles[static_cast<size_t>(kind)];
}

constexpr double kFloatMax = std::numeric_limits<float>::max();

[[noreturn]] void ThrowOutsideRange(const std::string& node, double value, double min, double max)
{
    std::ostringstream text;
    text << "Node '" << node << "': value " << value << " is outside the range " << min << " to " << max;
    GENAPI_THROW(OutOfRangeException, text.str());
}

} // namespace

std::string FormatFloat(double value, EDisplayNotation notation, int64_t precision)
{
    if (notation == fnAutomatic) {
        // The shortest text that reads back as the same value, so that a value written
        // from its text (as feature files do) is not rounded.
        char text[64];
        // to_chars writes no terminating null, so the string's length has to come from result.ptr.
        const auto result = std::to_chars(text, text + sizeof text, value);
        return std::string(text, result.ptr);
    }
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.', whatever global locale the host
    // application has set.
    out.imbue(std::locale::classic());
    if (notation == fnFixed)
        out << std::fixed;
    else if (notation == fnScientific)
        out << std::scientific;
    // Clamping also keeps the narrowing to int harmless: a precision of 25 becomes 17, and -3
    // becomes 0.
    out.precision(static_cast<int>(std::clamp<int64_t>(precision, 0, 17)));
    out << value;
    return out.str();
}

FloatNode::FloatNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind)
    : NumericNode(map, std::move(name), element, intfIFloat, RoleOf(kind))
{
}

bool FloatNode::ConfigureOwnElement(NodeMapBuilder&, pugi::xml_node child, std::string_view tag)
{
    if (tag == "Representation") {
        m_representation = ParseFloatRepresentation(TextOf(child));
    } else if (tag == "DisplayNotation") {
        const std::string_view text = TextOf(child);
        // Any text other than Fixed or Scientific selects automatic notation, for which the
        // precision is ignored.
        m_notation = text == "Fixed" ? fnFixed : text == "Scientific" ? fnScientific : fnAutomatic;
    } else if (tag == "DisplayPrecision") {
        m_precision = ParseInt64(TextOf(child)).value_or(6);
    } else if (tag == "Sign") {
        // Recognised but without effect: float values carry their own sign.
        return true;
    } else {
        return false;
    }
    return true;
}

double FloatNode::ReadRegister(bool ignoreCache)
{
    const std::vector<uint8_t>& bytes = m_register->Read(ignoreCache);
    uint8_t ordered[8] = {};
    if (bytes.size() != 4 && bytes.size() != 8)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': a float register holds 4 or 8 bytes");
    // Puts the least significant byte first whichever way the register is laid out, which is the
    // order memcpy needs on a little-endian host. A big-endian 3F 80 00 00 becomes 00 00 80 3F,
    // which reads as 1.0.
    for (size_t i = 0; i < bytes.size(); ++i)
        ordered[i] = m_register->Endianess() == LittleEndian ? bytes[i] : bytes[bytes.size() - 1 - i];
    if (bytes.size() == 4) {
        float value;
        std::memcpy(&value, ordered, 4);
        return value;
    }
    double value;
    std::memcpy(&value, ordered, 8);
    return value;
}

void FloatNode::WriteRegister(double value)
{
    const int64_t length = m_register->Length();
    uint8_t ordered[8] = {};
    // Infinities and NaN pass the check below, since a float can represent them.
    if (length == 4) {
        // Narrowing a finite value beyond float range is undefined; an unverified
        // write must not reach it either.
        if (std::isfinite(value) && std::abs(value) > kFloatMax)
            ThrowOutsideRange(m_name, value, -kFloatMax, kFloatMax);
        const auto narrow = static_cast<float>(value);
        std::memcpy(ordered, &narrow, 4);
    } else if (length == 8) {
        std::memcpy(ordered, &value, 8);
    } else {
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': a float register holds 4 or 8 bytes");
    }
    uint8_t bytes[8];
    for (int64_t i = 0; i < length; ++i)
        bytes[i] = m_register->Endianess() == LittleEndian ? ordered[i] : ordered[length - 1 - i];
    m_register->Write(bytes, length);
}

int64_t FloatNode::GetIntRaw(bool ignoreCache)
{
    // Rounds instead of truncating, so the integer view of a float may differ from its exact
    // value.
    return RoundToInt64(GetFloatRaw(ignoreCache));
}

void FloatNode::SetIntRaw(int64_t value, bool verify)
{
    SetFloatRaw(static_cast<double>(value), verify);
}

std::optional<double> FloatNode::RegisterLimit(bool max)
{
    // An 8-byte register covers the whole double range, so it imposes no limit.
    if (m_register->Length() != 4)
        return std::nullopt;
    return max ? kFloatMax : -kFloatMax;
}

void FloatNode::Verify(double value)
{
    const double min = FloatMinRaw();
    const double max = FloatMaxRaw();
    // NaN compares false with both bounds and would slip through without its own test.
    if (std::isnan(value) || value < min || value > max)
        ThrowOutsideRange(m_name, value, min, max);
}

std::string FloatNode::FormatValue(double value)
{
    return FormatFloat(value, m_notation, m_precision);
}

std::optional<double> FloatNode::ParseValue(std::string_view text)
{
    return ParseDouble(text);
}

bool FloatNode::HasInc()
{
    return m_sources.inc.present;
}

EIncMode FloatNode::GetIncMode()
{
    return m_sources.inc.present ? fixedIncrement : noIncrement;
}

double FloatNode::GetInc()
{
    MapLock lock(m_map);
    // Throws instead of returning zero, so callers should ask HasInc first.
    if (!m_sources.inc.present)
        GENAPI_THROW(RuntimeException, "Node '" + m_name + "' has no increment");
    EvaluationGuard guard(*this);
    return m_sources.inc.Float();
}

double_autovector_t FloatNode::GetListOfValidValues(bool)
{
    return {};
}

} // namespace GenApi_3_3_TAVIX::detail
