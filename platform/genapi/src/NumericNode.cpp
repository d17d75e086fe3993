/*
 * Implements the shared behaviour of integer and float nodes, with the role fixed at construction
 * deciding where values are read and written. Public reads and writes take the map lock, check
 * access and then call the raw methods, which expect the lock to be held already. Configuration
 * fills the sources, register or formulas, and Finish links child nodes and marks incomplete ones
 * broken, so it must run before values are used. The Numbers traits carry the differences between
 * int64_t and double, so the role logic is written once.
 */
#include "platform/genapi/src/NumericNode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/genapi/src/NodeMap.h"
#include "platform/genapi/src/NodeMapBuilder.h"

namespace GenApi_3_3_TAVIX::detail {

namespace {

using genapi_formula::Number;

// How each value type reads and writes constants, other nodes and formula numbers.
template <class T>
struct Numbers;

template <>
struct Numbers<int64_t> {
    static constexpr bool kIntegerFormulas = true;
    static constexpr const char* kNotAValue = "' is not an integer";

    static int64_t Of(const ValueSource& source) { return source.Int(); }
    static void Store(ValueSource& source, int64_t value) { source.SetInt(value); }
    static int64_t Read(Node& node, bool ignoreCache) { return node.GetIntRaw(ignoreCache); }
    static void Write(Node& node, int64_t value, bool verify) { node.SetIntRaw(value, verify); }
    static Number Wrap(int64_t value) { return Number::Int(value); }
    static int64_t Unwrap(const Number& number) { return number.AsInt(); }
    // An integer node takes another node's limits as integers.
    static Number Bound(Node& node, bool max) { return Number::Int(max ? node.IntMaxRaw() : node.IntMinRaw()); }
    // A converter result for an integer target: the formula's integer, truncated.
    static int64_t ForIntegerTarget(const Number& number) { return number.AsInt(); }
};

template <>
struct Numbers<double> {
    static constexpr bool kIntegerFormulas = false;
    static constexpr const char* kNotAValue = "' is not a number";

    static double Of(const ValueSource& source) { return source.Float(); }
    static void Store(ValueSource& source, double value) { source.SetFloat(value); }
    static double Read(Node& node, bool ignoreCache) { return node.GetFloatRaw(ignoreCache); }
    static void Write(Node& node, double value, bool verify) { node.SetFloatRaw(value, verify); }
    static Number Wrap(double value) { return Number::Float(value); }
    static double Unwrap(const Number& number) { return number.AsDouble(); }
    // Integer targets hand over their limits as integers, so a large limit such as 2^53+1 is not
    // rounded to a double before the formula sees it.
    static Number Bound(Node& node, bool max)
    {
        if (node.IsFloatValued())
            return Number::Float(max ? node.FloatMaxRaw() : node.FloatMinRaw());
        return Number::Int(max ? node.IntMaxRaw() : node.IntMinRaw());
    }
    // A converter result for an integer target: rounded to the nearest integer.
    static int64_t ForIntegerTarget(const Number& number) { return RoundToInt64(number.AsDouble()); }
};

// The compile-time branch keeps std::isnan away from integers, which can never be NaN.
template <class T>
bool IsNan(T value)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(value);
    else
        return false;
}

} // namespace

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The conversion goes
// through ValueSource because a plain cast of an out-of-range double is undefined.
int64_t RoundToInt64(double value)
{
    ValueSource rounded;
    rounded.SetFloat(std::round(value));
    return rounded.Int();
}

// m_register and m_formulas stay null for roles that do not use them, and later code tests the
// pointers as well as the role.
template <class Interface, class T>
NumericNode<Interface, T>::NumericNode(NodeMap& map, std::string name, pugi::xml_node element, _EInterfaceType type,
                                       Role role)
    : ValueNode<Interface>(map, std::move(name), element, type), m_role(role)
{
    if (role == Role::Register)
        m_register = std::make_unique<RegisterBlock>(*this);
    if (role == Role::Formula || role == Role::Converter)
        m_formulas = std::make_unique<FormulaSet>(*this);
}

// Offers the element to the register, the formulas, the value sources and the derived kind in
// turn, and to the base node last. The first taker ends the search, so the order settles which
// handler gets a shared tag.
template <class Interface, class T>
bool NumericNode<Interface, T>::ConfigureElement(NodeMapBuilder& builder, pugi::xml_node child, std::string_view tag)
{
    if (m_register && m_register->ConfigureElement(builder, child, tag))
        return true;
    if (m_formulas && m_formulas->ConfigureElement(builder, child, tag))
        return true;
    if (m_sources.Configure(builder, *this, child, tag, std::is_floating_point_v<T>)) {
        return true;
    } else if (tag == "Unit") {
        // Stored as a view into the description's text, which therefore has to outlive the node.
        m_unit = TextOf(child);
    } else if (tag == "Formula" && m_formulas) {
        m_formulaSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "FormulaFrom" && m_formulas) {
        m_formulaSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "FormulaTo" && m_formulas) {
        m_formulaToSlot = m_formulas->AddFormula(TextOf(child));
    } else if (tag == "Slope" || tag == "IsLinear") {
        // Accepted without being stored. ConverterRange sorts the converted limits itself, so it
        // does not need a slope to know the direction.
        return true;
    } else if (!ConfigureOwnElement(builder, child, tag)) {
        return Node::ConfigureElement(builder, child, tag);
    }
    return true;
}

template <class Interface, class T>
void NumericNode<Interface, T>::Finish(NodeMapBuilder&)
{
    if (m_register)
        m_register->Finish();
    // The pValue node takes part in both reading and writing, whereas formula variables below are
    // only read.
    if (m_sources.value.node) {
        this->m_readingChildren.push_back(m_sources.value.node);
        this->m_writingChildren.push_back(m_sources.value.node);
    }
    if (m_formulas) {
        m_formulas->Finish(m_role == Role::Converter);
        // Variable entries can be null, hence the test before linking them.
        for (Node* variable : m_formulas->VariableNodes())
            if (variable)
                this->m_readingChildren.push_back(variable);
    }
    if (m_role == Role::Value && !m_sources.value.present && !m_sources.indexed.Present())
        this->MarkBroken("no value");
    // This mark is what lets the converter paths dereference the target without a check: ValueRaw,
    // WriteRaw and LimitRaw throw for a broken node first.
    if (m_role == Role::Converter && !m_sources.value.node)
        this->MarkBroken("converter without pValue");
}

template <class Interface, class T>
const ValueSource& NumericNode<Interface, T>::Source()
{
    return m_sources.Select(*this);
}

// Reads the target in its own type, so an integer reaches the formula without passing through a
// double. The target must not be null.
template <class Interface, class T>
Number NumericNode<Interface, T>::TargetValue(bool ignoreCache)
{
    Node* target = m_sources.value.node;
    return target->IsFloatValued() ? Number::Float(target->GetFloatRaw(ignoreCache))
                                   : Number::Int(target->GetIntRaw(ignoreCache));
}

// The third argument, which WriteRaw fills with the value being written, stays empty here; the
// target's value goes in the fourth.
template <class Interface, class T>
T NumericNode<Interface, T>::Convert(Number target)
{
    return Numbers<T>::Unwrap(m_formulas->Evaluate(m_formulaSlot, Numbers<T>::kIntegerFormulas, {}, target));
}

template <class Interface, class T>
std::pair<T, T> NumericNode<Interface, T>::ConverterRange()
{
    // The converter's range is its target's range converted; a formula that cannot convert
    // the target's limits leaves the range open.
    try {
        Node& target = *m_sources.value.node;
        const T a = Convert(Numbers<T>::Bound(target, false));
        const T b = Convert(Numbers<T>::Bound(target, true));
        // A falling formula swaps the ends: for 100 - x and a target range of 0 to 10, a is 100
        // and b is 90, and minmax returns 90 to 100. Its references to a and b are copied into the
        // returned pair before the locals go away.
        if (!IsNan(a) && !IsNan(b))
            return std::minmax(a, b);
    } catch (const GenICam_3_3_TAVIX::GenericException&) {
    }
    return {std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()};
}

// GetValue already holds a guard on this node when it gets here, so guards on the same node must
// be able to nest.
template <class Interface, class T>
T NumericNode<Interface, T>::ValueRaw(bool ignoreCache)
{
    EvaluationGuard guard(*this);
    this->ThrowIfBroken("read");
    switch (m_role) {
    case Role::Value: {
        const ValueSource& source = Source();
        return source.node ? Numbers<T>::Read(*source.node, ignoreCache) : Numbers<T>::Of(source);
    }
    case Role::Register:
        return ReadRegister(ignoreCache);
    case Role::Formula:
        return Numbers<T>::Unwrap(m_formulas->Evaluate(m_formulaSlot, Numbers<T>::kIntegerFormulas));
    case Role::Converter:
        return Convert(TargetValue(ignoreCache));
    }
    return T{};
}

// Writes to the source that is selected right now, either by passing the value to its node or by
// replacing the constant in place. Changed is called only in the second case, where this node
// holds the value itself.
template <class Interface, class T>
void NumericNode<Interface, T>::WriteValue(T value, bool verify)
{
    auto& source = const_cast<ValueSource&>(Source());
    if (source.node) {
        Numbers<T>::Write(*source.node, value, verify);
    } else {
        Numbers<T>::Store(source, value);
        this->Changed();
    }
}

template <class Interface, class T>
void NumericNode<Interface, T>::WriteRaw(T value, bool verify)
{
    EvaluationGuard guard(*this);
    this->ThrowIfBroken("written");
    // Verification runs before the role's write, so a rejected value changes nothing.
    if (verify)
        Verify(value);
    switch (m_role) {
    case Role::Value:
        WriteValue(value, verify);
        break;
    case Role::Register:
        WriteRegister(value);
        break;
    case Role::Formula:
        // A plain formula has no inverse to write through; this agrees with the RO that BaseAccess
        // reports.
        GENAPI_THROW(AccessException, "Node '" + this->m_name + "' is not writable");
    case Role::Converter: {
        const Number result =
            m_formulas->Evaluate(m_formulaToSlot, Numbers<T>::kIntegerFormulas, Numbers<T>::Wrap(value));
        Node* target = m_sources.value.node;
        // The result is delivered in the target's own type. A float converter whose formula yields
        // 2.6 writes 3 to an integer target, since its trait rounds to the nearest integer.
        if (target->IsFloatValued())
            target->SetFloatRaw(result.AsDouble(), verify);
        else
            target->SetIntRaw(Numbers<T>::ForIntegerTarget(result), verify);
        break;
    }
    }
}

// The first limit available wins: an explicit Min or Max, the register's width, the source node's
// limit, the converted range, and finally the limit of T.
template <class Interface, class T>
T NumericNode<Interface, T>::LimitRaw(bool max)
{
    EvaluationGuard guard(*this);
    this->ThrowIfBroken("used");
    const ValueSource& given = max ? m_sources.max : m_sources.min;
    // lowest() rather than min(), because for double min() is the smallest positive normal value.
    T limit = max ? std::numeric_limits<T>::max() : std::numeric_limits<T>::lowest();
    std::optional<T> registerLimit;
    if (given.present) {
        limit = Numbers<T>::Of(given);
    } else if (m_register && (registerLimit = RegisterLimit(max))) {
        limit = *registerLimit;
    } else if (m_role == Role::Value && Source().node) {
        limit = Numbers<T>::Unwrap(Numbers<T>::Bound(*Source().node, max));
    } else if (m_role == Role::Converter) {
        limit = max ? ConverterRange().second : ConverterRange().first;
    }
    // Imposed limits can only narrow the range: with a maximum of 100, imposing 50 gives 50, while
    // imposing 200 still gives 100.
    if (max)
        return m_imposedMax ? std::min(limit, *m_imposedMax) : limit;
    return m_imposedMin ? std::max(limit, *m_imposedMin) : limit;
}

// Reports the access that follows from the value's origin. It does not throw for a broken node, so
// a converter without a target has to be handled here and reports NI.
template <class Interface, class T>
EAccessMode NumericNode<Interface, T>::BaseAccess()
{
    switch (m_role) {
    case Role::Value:
        // Selecting the source can throw; the node then counts as not available instead of passing
        // the exception to whoever asked for its access mode.
        try {
            const ValueSource& source = Source();
            return source.node ? source.node->AccessRaw() : RW;
        } catch (const GenICam_3_3_TAVIX::GenericException&) {
            return NA;
        }
    case Role::Register:
        return m_register->Access();
    case Role::Formula:
        return RO;
    case Role::Converter:
        return m_sources.value.node ? m_sources.value.node->AccessRaw() : NI;
    }
    return NA;
}

// Only the register block holds cached data here; the other roles have nothing to drop.
template <class Interface, class T>
void NumericNode<Interface, T>::InvalidateCache()
{
    if (m_register)
        m_register->Invalidate();
}

// A register also needs a caching mode other than NoCache, and a pValue node passes the question
// on to its target. Formulas and converters answer false, while a plain constant is valid.
template <class Interface, class T>
bool NumericNode<Interface, T>::CacheValidRaw()
{
    if (m_register)
        return m_register->CacheValid() && this->GetCachingMode() != NoCache;
    if (m_role == Role::Value && m_sources.value.node)
        return m_sources.value.node->CacheValidRaw();
    return m_role == Role::Value;
}

template <class Interface, class T>
gcstring NumericNode<Interface, T>::ToString(bool verify, bool ignoreCache)
{
    // GetValue locks the same map again, so the lock has to be reentrant. Taking it here keeps
    // reading and formatting in one locked step.
    MapLock lock(this->m_map);
    return gcstring(FormatValue(GetValue(verify, ignoreCache)));
}

template <class Interface, class T>
void NumericNode<Interface, T>::FromString(const gcstring& valueStr, bool verify)
{
    // Text that cannot be parsed throws before SetValue is called, so the node keeps its value.
    const std::optional<T> value = ParseValue(valueStr.str());
    if (!value)
        GENAPI_THROW(InvalidArgumentException,
                     "Node '" + this->m_name + "': '" + valueStr.str() + Numbers<T>::kNotAValue);
    SetValue(*value, verify);
}

template <class Interface, class T>
void NumericNode<Interface, T>::SetValue(T value, bool verify)
{
    MapLock lock(this->m_map);
    EvaluationGuard guard(*this);
    // Access is checked here and not in WriteRaw, so callers of the raw method bypass it.
    this->CheckWritable();
    WriteRaw(value, verify);
}

// Assignment uses SetValue's default and therefore verifies the value.
template <class Interface, class T>
Interface& NumericNode<Interface, T>::operator=(T value)
{
    SetValue(value);
    return *this;
}

template <class Interface, class T>
T NumericNode<Interface, T>::GetValue(bool verify, bool ignoreCache)
{
    MapLock lock(this->m_map);
    EvaluationGuard guard(*this);
    this->CheckReadable();
    const T value = ValueRaw(ignoreCache);
    // Verification applies to the value just read and throws instead of returning one outside the
    // accepted range.
    if (verify)
        Verify(value);
    return value;
}

// No access check is made, so limits can be asked for even when the value is not readable; a
// broken node still throws.
template <class Interface, class T>
T NumericNode<Interface, T>::GetMin()
{
    MapLock lock(this->m_map);
    return LimitRaw(false);
}

template <class Interface, class T>
T NumericNode<Interface, T>::GetMax()
{
    MapLock lock(this->m_map);
    return LimitRaw(true);
}

template <class Interface, class T>
ERepresentation NumericNode<Interface, T>::GetRepresentation()
{
    return m_representation == _UndefinedRepresentation ? PureNumber : m_representation;
}

// Kept apart from the description's own limit, which LimitRaw combines with it on each query. A
// second call replaces the first.
template <class Interface, class T>
void NumericNode<Interface, T>::ImposeMin(T value)
{
    MapLock lock(this->m_map);
    m_imposedMin = value;
}

template <class Interface, class T>
void NumericNode<Interface, T>::ImposeMax(T value)
{
    MapLock lock(this->m_map);
    m_imposedMax = value;
}

// The header declares these two instantiations extern, so they must be defined here for other
// sources to link; a further value type would need both lines.
template class NumericNode<IInteger, int64_t>;
template class NumericNode<IFloat, double>;

} // namespace GenApi_3_3_TAVIX::detail
