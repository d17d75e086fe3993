/*
 * Maps integer node values to bit fields of a register, and to and from text such as hex, IP and
 * MAC addresses. Reading shifts and masks the field out of the raw register value and extends its
 * sign if needed; writing a masked field merges it back among the neighbouring bits. Both first
 * call ComputeFieldBits, which turns the configured positions into a low and high bit that the
 * other helpers share. Verify checks range, increment and the list of valid values in turn, and
 * value copies are written after the main value.
 */
#include "platform/genapi/src/IntegerNode.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

uint64_t LowMask(int64_t bits)
{
    // Shifting a 64-bit value by 64 is undefined, so full width has its own case. For 8 bits the
    // result is 0xFF.
    return bits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1);
}

int64_t SignExtend(uint64_t value, int64_t bits)
{
    if (bits >= 64)
        return static_cast<int64_t>(value);
    // Flipping the sign bit and subtracting it again copies it upwards. For 4 bits, 0xF ^ 8 is 7
    // and 7 - 8 gives -1, while 0x5 ^ 8 is 13 and 13 - 8 gives 5. Requires bits to be at least 1.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

// Smallest and largest value of a field of `bits` bits.
std::pair<int64_t, int64_t> FieldRange(int64_t bits, ESign sign)
{
    // Values travel as int64_t, so an unsigned 64-bit field is limited to the signed maximum.
    if (bits >= 64)
        return sign == Signed ? std::pair{kInt64Min, kInt64Max} : std::pair{int64_t{0}, kInt64Max};
    // For 8 bits this gives -128 to 127.
    if (sign == Signed)
        return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1};
    return {0, static_cast<int64_t>(LowMask(bits))};
}

ERepresentation ParseRepresentation(std::string_view text)
{
    static constexpr std::pair<std::string_view, ERepresentation> kNames[] = {
        {"Linear", Linear},         {"Logarithmic", Logarithmic}, {"Boolean", Boolean},
        {"PureNumber", PureNumber}, {"HexNumber", HexNumber},     {"IPV4Address", IPV4Address},
        {"MACAddress", MACAddress},
    };
    for (const auto& [name, value] : kNames)
        if (name == text)
            return value;
    return _UndefinedRepresentation;
}

// Where each kind's value comes from, in the order of IntegerNode::Kind.
NumericNode<IInteger, int64_t>::Role RoleOf(IntegerNode::Kind kind)
{
    using Role = NumericNode<IInteger, int64_t>::Role;
    static constexpr Role kRoles[] = {Role::Value, Role::Register, Role::Register, Role::Formula, Role::Converter};
    return kRoles[static_cast<size_t>(kind)];
}

} // namespace

std::string FormatInteger(int64_t value, ERepresentation representation)
{
    char text[64];
    // Unsigned bits make the shifts well defined for negative values; -1 prints in hex as sixteen
    // F digits.
    const auto bits = static_cast<uint64_t>(value);
    switch (representation) {
    case HexNumber:
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(bits));
        break;
    case IPV4Address:
        // Shows the low 32 bits; anything above them is dropped. The MAC form likewise shows the
        // low 48.
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(bits >> 24 & 0xFF), unsigned(bits >> 16 & 0xFF),
                      unsigned(bits >> 8 & 0xFF), unsigned(bits & 0xFF));
        break;
    case MACAddress:
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(bits >> 40 & 0xFF),
                      unsigned(bits >> 32 & 0xFF), unsigned(bits >> 24 & 0xFF), unsigned(bits >> 16 & 0xFF),
                      unsigned(bits >> 8 & 0xFF), unsigned(bits & 0xFF));
        break;
    default:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        break;
    }
    return text;
}

std::optional<int64_t> ParseIntegerText(std::string_view text)
{
    text = Trimmed(text);
    const size_t dots = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    if (dots == 3 || colons == 5) {
        const char separator = dots == 3 ? '.' : ':';
        const int base = dots == 3 ? 10 : 16;
        const int limit = dots == 3 ? 255 : 255;
        uint64_t value = 0;
        size_t start = 0;
        // The comparison includes text.size() so that a trailing separator yields one more, empty
        // part: "1.2.3." is rejected instead of being read as three bytes.
        while (start <= text.size()) {
            size_t end = text.find(separator, start);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string part(text.substr(start, end - start));
            if (part.empty() || part.size() > 3)
                return std::nullopt;
            char* stop = nullptr;
            const long byte = std::strtol(part.c_str(), &stop, base);
            if (*stop != '\0' || byte < 0 || byte > limit)
                return std::nullopt;
            // The first part ends up most significant, matching the order FormatInteger prints.
            value = (value << 8) | static_cast<uint64_t>(byte);
            start = end + 1;
        }
        return static_cast<int64_t>(value);
    }
    return ParseInt64(text);
}

IntegerNode::IntegerNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind)
    : NumericNode(map, std::move(name), element, intfIInteger, RoleOf(kind)), m_kind(kind)
{
}

bool IntegerNode::ConfigureOwnElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (tag == "pValueCopy") {
        if (Node* copy = builder.Link(child))
            m_valueCopies.push_back(copy);
    } else if (tag == "ValidValueSet") {
        std::string_view text = TextOf(child);
        while (!text.empty()) {
            // Without a further ';' find returns npos, and min turns that into the end of the
            // text. Items that do not parse are skipped.
            const size_t end = std::min(text.find(';'), text.size());
            if (auto value = ParseInt64(text.substr(0, end)))
                m_validValues.push_back(*value);
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    } else if (tag == "Representation") {
        m_representation = ParseRepresentation(TextOf(child));
    } else if (tag == "Sign") {
        // Anything other than exactly "Signed" counts as unsigned.
        m_sign = TextOf(child) == "Signed" ? Signed : Unsigned;
    } else if (tag == "LSB" || tag == "MSB" || tag == "Bit") {
        const auto bit = ParseInt64(TextOf(child));
        if (!bit || *bit < 0 || *bit > 63)
            MarkBroken("bad bit position");
        // A bad position marks the node broken, but a value from 0 to 63 is still stored.
        const int value = static_cast<int>(std::clamp<int64_t>(bit.value_or(0), 0, 63));
        (tag == "LSB" ? m_xmlLsb : tag == "MSB" ? m_xmlMsb : m_xmlBit) = value;
    } else {
        return false;
    }
    return true;
}

void IntegerNode::Finish(NodeMapBuilder& builder)
{
    NumericNode::Finish(builder);
    // Stored positions are never negative, so a negative one means the element was absent. A
    // single Bit suffices; otherwise both LSB and MSB are needed.
    if (m_kind == Kind::MaskedIntReg && m_xmlBit < 0 && (m_xmlLsb < 0 || m_xmlMsb < 0))
        MarkBroken("masked register without bits");
}

void IntegerNode::ComputeFieldBits()
{
    // Length is asked for each time, so the field follows the register's present size.
    const int64_t bits = m_register->Length() * 8;
    if (m_kind == Kind::IntReg) {
        m_lowBit = 0;
        // A register longer than 8 bytes is treated as a 64-bit field.
        m_highBit = static_cast<int>(std::min<int64_t>(bits, 64)) - 1;
        return;
    }
    int low = m_xmlBit >= 0 ? m_xmlBit : m_xmlLsb;
    int high = m_xmlBit >= 0 ? m_xmlBit : m_xmlMsb;
    if (m_register->Endianess() == BigEndian) {
        // Big-endian descriptions count bits from the most significant end, so positions are
        // mirrored. In a 16-bit register LSB 15 and MSB 8 become bits 0 to 7.
        low = static_cast<int>(bits) - 1 - low;
        high = static_cast<int>(bits) - 1 - high;
    }
    // Accepts the two positions in either order, which keeps the field width positive for the mask
    // and sign helpers.
    if (low > high)
        std::swap(low, high);
    if (low < 0 || high >= bits || high > 63)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': bit field lies outside the register");
    m_lowBit = low;
    m_highBit = high;
}

int64_t IntegerNode::ReadRegister(bool ignoreCache)
{
    const uint64_t raw = m_register->ReadUnsigned(ignoreCache);
    ComputeFieldBits();
    // With raw 0xABCD and bits 4 to 7, the shift gives 0xABC and the mask leaves 0xC: 12 if
    // unsigned, -4 if signed.
    const uint64_t field = (raw >> m_lowBit) & LowMask(FieldBits());
    return m_sign == Signed ? SignExtend(field, FieldBits()) : static_cast<int64_t>(field);
}

void IntegerNode::WriteRegister(int64_t value)
{
    ComputeFieldBits();
    if (m_kind == Kind::IntReg) {
        m_register->WriteUnsigned(static_cast<uint64_t>(value) & LowMask(FieldBits()));
        return;
    }
    const uint64_t mask = LowMask(FieldBits()) << m_lowBit;
    // The other bits of the register must survive, so the current value is read first, with
    // ignoreCache false. Writing 5 to bits 4 to 7 of 0xABCD clears them to 0xAB0D and yields
    // 0xAB5D. Excess high bits of the value are masked off, not reported.
    const uint64_t current = m_register->ReadUnsigned(false);
    m_register->WriteUnsigned((current & ~mask) | ((static_cast<uint64_t>(value) << m_lowBit) & mask));
}

std::optional<int64_t> IntegerNode::RegisterLimit(bool max)
{
    // Must come first, since FieldBits depends on the bits it computes.
    ComputeFieldBits();
    const auto [min, maxValue] = FieldRange(FieldBits(), m_sign);
    return max ? maxValue : min;
}

void IntegerNode::WriteValue(int64_t value, bool verify)
{
    // If this throws, no copy has been written. The copies receive the value without verification.
    NumericNode::WriteValue(value, verify);
    for (Node* copy : m_valueCopies)
        copy->SetIntRaw(value, false);
}

void IntegerNode::Verify(int64_t value)
{
    const int64_t min = IntMinRaw();
    const int64_t max = IntMaxRaw();
    if (value < min)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': value " + std::to_string(value) +
                                              " must be greater than or equal to the minimum " + std::to_string(min));
    if (value > max)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': value " + std::to_string(value) +
                                              " must be smaller than or equal to the maximum " + std::to_string(max));
    const int64_t inc = IntIncRaw();
    // Unsigned subtraction avoids signed overflow when min is very low and value very high. The
    // increment counts from the minimum, not from zero: with min 10 and increment 4, 18 passes and
    // 19 throws.
    const uint64_t steps = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
    if (inc > 1 && steps % static_cast<uint64_t>(inc) != 0)
        GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': value " + std::to_string(value) +
                                              " does not match the increment " + std::to_string(inc));
    if (!m_validValues.empty() && std::find(m_validValues.begin(), m_validValues.end(), value) == m_validValues.end())
        GENAPI_THROW(OutOfRangeException,
                     "Node '" + m_name + "': value " + std::to_string(value) + " is not in the set of valid values");
}

int64_t IntegerNode::IntIncRaw()
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("used");
    int64_t inc = 1;
    if (m_sources.inc.present)
        inc = m_sources.inc.Int();
    else if (m_kind == Kind::Integer && Source().node)
        inc = Source().node->IntIncRaw();
    // Zero or a negative increment counts as 1, so callers can divide by the result.
    return inc > 0 ? inc : 1;
}

std::string IntegerNode::FormatValue(int64_t value)
{
    return FormatInteger(value, GetRepresentation());
}

std::optional<int64_t> IntegerNode::ParseValue(std::string_view text)
{
    return ParseIntegerText(text);
}

EIncMode IntegerNode::GetIncMode()
{
    // Even without an explicit increment the mode is fixed, as GetInc then returns 1.
    return m_validValues.empty() ? fixedIncrement : listIncrement;
}

int64_t IntegerNode::GetInc()
{
    MapLock lock(m_map);
    return IntIncRaw();
}

int64_autovector_t IntegerNode::GetListOfValidValues(bool bounded)
{
    MapLock lock(m_map);
    // Unbounded, the list is returned as declared, without evaluating the limits; bounded, values
    // outside the present minimum and maximum are left out and the order is kept.
    if (!bounded)
        return m_validValues;
    const int64_t min = IntMinRaw();
    const int64_t max = IntMaxRaw();
    int64_autovector_t values;
    for (int64_t value : m_validValues)
        if (value >= min && value <= max)
            values.push_back(value);
    return values;
}

} // namespace GenApi_3_3_TAVIX::detail
