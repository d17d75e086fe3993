/*
 * Pins down the basic types that calling code relies on: the gcstring text class, the exception
 * classes and the interface pointer. The string checks cover mixing with C strings, searching,
 * comparing and streaming. The exception checks throw each listed class and catch it through the
 * common base, then compare its dynamic type, message, file and line. The last test shows that an
 * empty pointer can be queried freely but throws as soon as it is used.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <typeinfo>
#include <type_traits>

#include "GenApi/GenApi.h"

namespace {

using GenICam::gcstring;

// Callers catch these classes explicitly; they must stay outside the std::exception family.
static_assert(!std::is_base_of_v<std::exception, GenICam::GenericException>);
// Because of this relation a handler for TimeoutException must stand before one for
// GenericException, or it is not reached.
static_assert(std::is_base_of_v<GenICam::GenericException, GenICam::TimeoutException>);

TEST(GcString, BehavesLikeAValueText)
{
    const gcstring node("Width");
    EXPECT_EQ(gcstring("Node ") + node + " not implemented", "Node Width not implemented");
    EXPECT_EQ("x" + node, gcstring("xWidth"));
    EXPECT_STREQ(node.c_str(), "Width");
    EXPECT_EQ(node.size(), 5u);
    EXPECT_FALSE(node.empty());
    EXPECT_TRUE(gcstring().empty());
    // A null pointer gives an empty text here, unlike std::string, where it is undefined
    // behaviour.
    EXPECT_TRUE(gcstring(nullptr).empty());
    EXPECT_EQ(node.find("dt"), 2u);
    EXPECT_EQ(node.find('z'), gcstring::npos);
    EXPECT_LT(gcstring("A"), gcstring("B"));
    EXPECT_NE(node, "width");
    // Relies on the implicit conversion to const char*, which lets the text go straight to code
    // that expects a C string.
    const char* plain = node;
    EXPECT_STREQ(plain, "Width");

    std::ostringstream out;
    out << node;
    EXPECT_EQ(out.str(), "Width");
    // Extraction stops at white space as with std::string, so "rest" stays in the stream.
    std::istringstream in("Height rest");
    gcstring word;
    in >> word;
    EXPECT_EQ(word, "Height");

    GenICam::gcstring_vector list{"a", "b"};
    list.push_back(node);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.back(), "Width");
}

template <class E>
bool IsA(const GenICam::GenericException& e)
{
    // A dynamic_cast to a reference reports a mismatch by throwing std::bad_cast, which is turned
    // into false. Classes derived from E match as well, so the check for GenericException accepts
    // any of the exceptions.
    try {
        (void)dynamic_cast<const E&>(e);
        return true;
    } catch (const std::bad_cast&) {
        return false;
    }
}

TEST(GcException, EveryClassKeepsMessageFileAndLine)
{
    struct Case {
        std::function<void()> raise;
        std::function<bool(const GenICam::GenericException&)> isExpected;
    };
    const Case cases[] = {
        {[] { throw GenICam::GenericException("m", "f.cpp", 1); }, IsA<GenICam::GenericException>},
        {[] { throw GenICam::BadAllocException("m", "f.cpp", 1); }, IsA<GenICam::BadAllocException>},
        {[] { throw GenICam::InvalidArgumentException("m", "f.cpp", 1); }, IsA<GenICam::InvalidArgumentException>},
        {[] { throw GenICam::OutOfRangeException("m", "f.cpp", 1); }, IsA<GenICam::OutOfRangeException>},
        {[] { throw GenICam::RuntimeException("m", "f.cpp", 1); }, IsA<GenICam::RuntimeException>},
        {[] { throw GenICam::LogicalErrorException("m", "f.cpp", 1); }, IsA<GenICam::LogicalErrorException>},
        {[] { throw GenICam::AccessException("m", "f.cpp", 1); }, IsA<GenICam::AccessException>},
        {[] { throw GenICam::TimeoutException("m", "f.cpp", 1); }, IsA<GenICam::TimeoutException>},
        {[] { throw GenICam::DynamicCastException("m", "f.cpp", 1); }, IsA<GenICam::DynamicCastException>},
    };
    for (const Case& c : cases) {
        try {
            // Caught below by reference to the base class, which keeps the dynamic type that
            // isExpected examines; catching by value would slice it off.
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const GenICam::GenericException& e) {
            EXPECT_TRUE(c.isExpected(e));
            EXPECT_STREQ(e.GetDescription(), "m");
            EXPECT_STREQ(e.what(), "m");
            EXPECT_STREQ(e.GetSourceFileName(), "f.cpp");
            EXPECT_EQ(e.GetSourceLine(), 1u);
        }
    }
    // This text already looks fully formatted. It has to come back unchanged, without another
    // class name or location added around it.
    const GenICam::RuntimeException fromText(gcstring("RuntimeException: text (File, Func)"), "File", 77);
    EXPECT_STREQ(fromText.what(), "RuntimeException: text (File, Func)");
    EXPECT_EQ(fromText.GetSourceLine(), 77u);
}

TEST(CPointer, EmptyOrWrongInterfaceThrowsOnUse)
{
    GenApi::CIntegerPtr empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(empty == nullptr);
    try {
        // The throw has to come from operator-> itself, before GetValue is called on a null
        // interface.
        empty->GetValue();
        ADD_FAILURE() << "nothing thrown";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    // Even converting to a raw pointer throws instead of giving null, so callers must test
    // IsValid() or compare with nullptr first.
    EXPECT_THROW((void)static_cast<GenApi::IInteger*>(empty), GenICam::LogicalErrorException);
    EXPECT_THROW(*empty, GenICam::LogicalErrorException);
}

} // namespace
