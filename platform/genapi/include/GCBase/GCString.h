/*
 * Provides a text value class that keeps its characters in a std::string and forwards to it, so
 * copying, searching and ordering follow the standard string. Its own addition is tolerance of
 * null C strings, which count as empty text wherever a lone pointer is taken. Stream operators and
 * a list type for such texts complete the interface.
 */
#pragma once
// Types of this library keep default visibility in code built with hidden visibility.
#pragma GCC visibility push(default)

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace GenICam_3_3_TAVIX {

// Text type of the GenICam interfaces: a thin value wrapper over std::string that
// converts to const char* where a plain C text is expected.
class gcstring {
public:
    static constexpr size_t npos = std::string::npos;

    gcstring() = default;
    gcstring(const char* text) : m_text(text ? text : "") {}
    // Copies exactly count characters, embedded NULs included; a null pointer gives empty text
    // whatever the count.
    gcstring(const char* text, size_t count) : m_text(text ? std::string(text, count) : std::string()) {}
    gcstring(size_t count, char ch) : m_text(count, ch) {}
    gcstring(const std::string& text) : m_text(text) {}
    gcstring(std::string&& text) : m_text(std::move(text)) {}

    gcstring& operator=(const char* text) { m_text = text ? text : ""; return *this; }
    gcstring& operator+=(const gcstring& other) { m_text += other.m_text; return *this; }
    gcstring& operator+=(const char* text) { if (text) m_text += text; return *this; }
    gcstring& operator+=(char ch) { m_text += ch; return *this; }
    gcstring& append(const gcstring& other) { m_text += other.m_text; return *this; }

    // The pointer refers to this object's storage, so it dangles once the text is modified or
    // destroyed, as when it is taken from a temporary a + b. C functions also stop at an embedded
    // NUL.
    operator const char*() const { return m_text.c_str(); }
    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    size_t size() const { return m_text.size(); }
    size_t length() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }
    void clear() { m_text.clear(); }
    // Growing appends NUL characters: "abc" resized to 5 has size 5 but still reads as "abc"
    // through c_str().
    void resize(size_t count) { m_text.resize(count); }
    // The index is not checked, unlike at(), which throws std::out_of_range, a type outside the
    // GenericException hierarchy.
    char& operator[](size_t index) { return m_text[index]; }
    const char& operator[](size_t index) const { return m_text[index]; }
    char at(size_t index) const { return m_text.at(index); }

    size_t find(char ch, size_t pos = 0) const { return m_text.find(ch, pos); }
    size_t find(const gcstring& what, size_t pos = 0) const { return m_text.find(what.m_text, pos); }
    // Null is searched as empty text, which matches at pos itself while pos is within the size: in
    // "abc", pos 1 gives 1 and pos 4 gives npos.
    size_t find(const char* what, size_t pos = 0) const { return m_text.find(what ? what : "", pos); }
    size_t rfind(char ch, size_t pos = npos) const { return m_text.rfind(ch, pos); }
    size_t find_first_of(const gcstring& chars, size_t pos = 0) const { return m_text.find_first_of(chars.m_text, pos); }
    size_t find_first_not_of(const gcstring& chars, size_t pos = 0) const { return m_text.find_first_not_of(chars.m_text, pos); }
    size_t find_last_of(const gcstring& chars, size_t pos = npos) const { return m_text.find_last_of(chars.m_text, pos); }
    // A pos beyond the size throws std::out_of_range; pos equal to the size gives empty text, and
    // count is cut to what remains.
    gcstring substr(size_t pos = 0, size_t count = npos) const { return gcstring(m_text.substr(pos, count)); }
    int compare(const gcstring& other) const { return m_text.compare(other.m_text); }

    friend bool operator==(const gcstring& a, const gcstring& b) { return a.m_text == b.m_text; }
    // Null equals empty text here. The exact const char* overload also keeps a comparison with a
    // literal from being ambiguous between converting the literal to gcstring and converting the
    // gcstring to a pointer.
    friend bool operator==(const gcstring& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator==(const char* a, const gcstring& b) { return b == a; }
    friend bool operator!=(const gcstring& a, const gcstring& b) { return !(a == b); }
    friend bool operator!=(const gcstring& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const gcstring& b) { return !(b == a); }
    // Ordering goes by character code, not by locale or case, so "Zebra" sorts before "apple".
    friend bool operator<(const gcstring& a, const gcstring& b) { return a.m_text < b.m_text; }
    friend bool operator>(const gcstring& a, const gcstring& b) { return a.m_text > b.m_text; }
    friend bool operator<=(const gcstring& a, const gcstring& b) { return a.m_text <= b.m_text; }
    friend bool operator>=(const gcstring& a, const gcstring& b) { return a.m_text >= b.m_text; }

    friend gcstring operator+(const gcstring& a, const gcstring& b) { return gcstring(a.m_text + b.m_text); }
    friend gcstring operator+(const gcstring& a, const char* b) { return gcstring(a.m_text + (b ? b : "")); }
    friend gcstring operator+(const char* a, const gcstring& b) { return gcstring((a ? a : "") + b.m_text); }
    friend gcstring operator+(const gcstring& a, char b) { return gcstring(a.m_text + b); }

private:
    std::string m_text;
};

std::ostream& operator<<(std::ostream& out, const gcstring& text);
// Reads one whitespace-delimited word, like std::string's extractor.
std::istream& operator>>(std::istream& in, gcstring& text);

// A list of texts.
class gcstring_vector : public std::vector<gcstring> {
public:
    using std::vector<gcstring>::vector;
};

} // namespace GenICam_3_3_TAVIX

namespace GenICam = GenICam_3_3_TAVIX;

#pragma GCC visibility pop
