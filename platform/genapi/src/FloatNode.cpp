#include "platform/genapi/src/FloatNode.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

using genapi_formula::Number;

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

} // namespace

std::string FormatFloat(double value, EDisplayNotation notation, int64_t precision)
{
    if (notation == fnAutomatic) {
        // The shortest text that reads back as the same value, so that a value written
        // from its text (as feature files do) is not rounded.
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, value);
        return std::string(text, result.ptr);
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (notation == fnFixed)
        out << std::fixed;
    else if (notation == fnScientific)
        out << std::scientific;
    out.precision(static_cast<int>(std::clamp<int64_t>(precision, 0, 17)));
    out << value;
    return out.str();
}

FloatNode::FloatNode(NodeMap& map, std::string name, pugi::xml_node element, Kind kind)
    : ValueNode<IFloat>(map, std::move(name), element, intfIFloat), m_kind(kind)
{
    if (kind == Kind::FloatReg)
        m_register = std::make_unique<RegisterBlock>(*this);
    if (kind == Kind::SwissKnife || kind == Kind::Converter)
        m_formulas = std::make_unique<FormulaSet>(*this);
}

bool FloatNode::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (m_register && m_register->ConfigureElement(builder, child, tag))
        return true;
    if (m_formulas && m_formulas->ConfigureElement(builder, child, tag))
        return true;
    if (m_sources.Configure(builder, *this, child, tag, true)) {
        return true;
    } else if (tag == "Representation") {
        m_representation = ParseFloatRepresentation(TextOf(child));
    } else if (tag == "Unit") {
        m_unit = TextOf(child);
    } else if (tag == "DisplayNotation") {
        const std::string_view text = TextOf(child);
        m_notation = text == "Fixed" ? fnFixed : text == "Scientific" ? fnScientific : fnAutomatic;
    } else if (tag == "DisplayPrecision") {
        m_precision = ParseInt64(TextOf(child)).value_or(6);
    } else if (tag == "Formula" && m_formulas) {
        m_formulaSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "FormulaFrom" && m_formulas) {
        m_formulaSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "FormulaTo" && m_formulas) {
        m_formulaToSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "Slope" || tag == "IsLinear" || tag == "Sign") {
        return true;
    } else {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

void FloatNode::Finish(NodeMapBuilder&)
{
    if (m_register)
        m_register->Finish();
    if (m_sources.value.node) {
        m_readingChildren.push_back(m_sources.value.node);
        m_writingChildren.push_back(m_sources.value.node);
    }
    if (m_formulas) {
        m_formulas->Finish(m_kind == Kind::Converter);
        for (Node* variable : m_formulas->VariableNodes())
            if (variable)
                m_readingChildren.push_back(variable);
    }
    if (m_kind == Kind::Float && !m_sources.value.present && !m_sources.indexed.Present())
        MarkBroken("no value");
    if (m_kind == Kind::Converter && !m_sources.value.node)
        MarkBroken("converter without pValue");
}

const ValueSource& FloatNode::Source()
{
    return m_sources.Select(*this);
}

std::pair<double, double> FloatNode::ConverterRange()
{
    // The converter's range is its target's range converted; a formula that cannot convert
    // the target's limits leaves the range open.
    try {
        Node* target = m_sources.value.node;
        const bool isFloat = target->IsFloatValued();
        const double a = ConvertFrom(isFloat ? Number::Float(target->FloatMinRaw()) : Number::Int(target->IntMinRaw()));
        const double b = ConvertFrom(isFloat ? Number::Float(target->FloatMaxRaw()) : Number::Int(target->IntMaxRaw()));
        if (!std::isnan(a) && !std::isnan(b))
            return std::minmax(a, b);
    } catch (const GenICam_3_3_TAVIX::GenericException&) {
    }
    return {-DBL_MAX, DBL_MAX};
}

double FloatNode::TargetLimit(bool max)
{
    Node* target = Source().node;
    if (target->IsFloatValued())
        return max ? target->FloatMaxRaw() : target->FloatMinRaw();
    return static_cast<double>(max ? target->IntMaxRaw() : target->IntMinRaw());
}

Number FloatNode::TargetValue(bool ignoreCache)
{
    Node* target = m_sources.value.node;
    return target->IsFloatValued() ? Number::Float(target->GetFloatRaw(ignoreCache))
                                   : Number::Int(target->GetIntRaw(ignoreCache));
}

double FloatNode::ConvertFrom(Number target)
{
    return m_formulas->Evaluate(m_formulaSlot, false, {}, target).AsDouble();
}

double FloatNode::GetFloatRaw(bool ignoreCache)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("read");
    switch (m_kind) {
    case Kind::Float: {
        const ValueSource& source = Source();
        return source.node ? source.node->GetFloatRaw(ignoreCache) : source.Float();
    }
    case Kind::FloatReg: {
        const std::vector<uint8_t>& bytes = m_register->Read(ignoreCache);
        uint8_t ordered[8] = {};
        if (bytes.size() != 4 && bytes.size() != 8)
            GENAPI_THROW(OutOfRangeException, "Node '" + m_name + "': a float register holds 4 or 8 bytes");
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
    case Kind::SwissKnife:
        return m_formulas->Evaluate(m_formulaSlot, false).AsDouble();
    case Kind::Converter:
        return ConvertFrom(TargetValue(ignoreCache));
    }
    return 0.0;
}

int64_t FloatNode::GetIntRaw(bool ignoreCache)
{
    ValueSource rounded;
    rounded.SetFloat(std::round(GetFloatRaw(ignoreCache)));
    return rounded.Int();
}

void FloatNode::SetIntRaw(int64_t value, bool verify)
{
    SetFloatRaw(static_cast<double>(value), verify);
}

void FloatNode::Verify(double value)
{
    const double min = FloatMinRaw();
    const double max = FloatMaxRaw();
    if (std::isnan(value) || value < min || value > max) {
        std::ostringstream text;
        text << "Node '" << m_name << "': value " << value << " is outside the range " << min << " to " << max;
        GENAPI_THROW(OutOfRangeException, text.str());
    }
}

void FloatNode::SetFloatRaw(double value, bool verify)
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("written");
    if (verify)
        Verify(value);
    switch (m_kind) {
    case Kind::Float: {
        auto& source = const_cast<ValueSource&>(Source());
        if (source.node) {
            source.node->SetFloatRaw(value, verify);
        } else {
            source.SetFloat(value);
            Changed();
        }
        break;
    }
    case Kind::FloatReg: {
        const int64_t length = m_register->Length();
        uint8_t ordered[8] = {};
        if (length == 4) {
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
        break;
    }
    case Kind::SwissKnife:
        GENAPI_THROW(AccessException, "Node '" + m_name + "' is not writable");
    case Kind::Converter: {
        const Number result = m_formulas->Evaluate(m_formulaToSlot, false, Number::Float(value));
        if (m_sources.value.node->IsFloatValued()) {
            m_sources.value.node->SetFloatRaw(result.AsDouble(), verify);
        } else {
            ValueSource rounded;
            rounded.SetFloat(std::round(result.AsDouble()));
            m_sources.value.node->SetIntRaw(rounded.Int(), verify);
        }
        break;
    }
    }
}

double FloatNode::FloatMinRaw()
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("used");
    double min = -DBL_MAX;
    if (m_sources.min.present) {
        min = m_sources.min.Float();
    } else if (m_kind == Kind::Float && Source().node) {
        min = TargetLimit(false);
    } else if (m_kind == Kind::Converter) {
        min = ConverterRange().first;
    }
    return m_imposedMin ? std::max(min, *m_imposedMin) : min;
}

double FloatNode::FloatMaxRaw()
{
    EvaluationGuard guard(*this);
    ThrowIfBroken("used");
    double max = DBL_MAX;
    if (m_sources.max.present) {
        max = m_sources.max.Float();
    } else if (m_kind == Kind::Float && Source().node) {
        max = TargetLimit(true);
    } else if (m_kind == Kind::Converter) {
        max = ConverterRange().second;
    }
    return m_imposedMax ? std::min(max, *m_imposedMax) : max;
}

EAccessMode FloatNode::BaseAccess()
{
    switch (m_kind) {
    case Kind::Float:
        try {
            const ValueSource& source = Source();
            return source.node ? source.node->AccessRaw() : RW;
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
            return NA;
        }
    case Kind::FloatReg:
        return m_register->Access();
    case Kind::SwissKnife:
        return RO;
    case Kind::Converter:
        return m_sources.value.node ? m_sources.value.node->AccessRaw() : NI;
    }
    return NA;
}

void FloatNode::InvalidateCache()
{
    if (m_register)
        m_register->Invalidate();
}

bool FloatNode::CacheValidRaw()
{
    if (m_register)
        return m_register->CacheValid() && GetCachingMode() != NoCache;
    if (m_kind == Kind::Float && m_sources.value.node)
        return m_sources.value.node->CacheValidRaw();
    return m_kind == Kind::Float;
}

gcstring FloatNode::ToString(bool verify, bool ignoreCache)
{
    MapLock lock(m_map);
    return gcstring(FormatFloat(GetValue(verify, ignoreCache), m_notation, m_precision));
}

void FloatNode::FromString(const gcstring& valueStr, bool verify)
{
    const auto value = ParseDouble(valueStr.str());
    if (!value)
        GENAPI_THROW(InvalidArgumentException, "Node '" + m_name + "': '" + valueStr.str() + "' is not a number");
    SetValue(*value, verify);
}

void FloatNode::SetValue(double value, bool verify)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckWritable();
    SetFloatRaw(value, verify);
}

IFloat& FloatNode::operator=(double value)
{
    SetValue(value);
    return *this;
}

double FloatNode::GetValue(bool verify, bool ignoreCache)
{
    MapLock lock(m_map);
    EvaluationGuard guard(*this);
    CheckReadable();
    const double value = GetFloatRaw(ignoreCache);
    if (verify)
        Verify(value);
    return value;
}

double FloatNode::GetMin()
{
    MapLock lock(m_map);
    return FloatMinRaw();
}

double FloatNode::GetMax()
{
    MapLock lock(m_map);
    return FloatMaxRaw();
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
    if (!m_sources.inc.present)
        GENAPI_THROW(RuntimeException, "Node '" + m_name + "' has no increment");
    EvaluationGuard guard(*this);
    return m_sources.inc.Float();
}

double_autovector_t FloatNode::GetListOfValidValues(bool)
{
    return {};
}

ERepresentation FloatNode::GetRepresentation()
{
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

void FloatNode::ImposeMin(double value)
{
    MapLock lock(m_map);
    m_imposedMin = value;
}

void FloatNode::ImposeMax(double value)
{
    MapLock lock(m_map);
    m_imposedMax = value;
}

} // namespace GenApi_3_3_TAVIX::detail
