#pragma once
// Per-thread error stacks of the producer and the rules by which failing
// operations record them (read back by GCGetLastError).
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace GenTL {

// One error stack: (code, text) entries, the newest at the back. A stack
// keeps at most kMaxDepth entries: appending to a full stack drops the oldest
// entry, so a thread that never fetches its errors cannot grow without bound.
class Error {
public:
    static constexpr size_t kMaxDepth = 64;

    Error() = default;
    Error(const Error& other) = default;
    Error& operator=(Error other) noexcept;
    virtual ~Error() = default;

    virtual int Code() const;
    virtual std::string Message() const;
    virtual std::string CodeName() const;
    virtual std::string CodeDefaultMessage() const;
    virtual int PopError(int& code, std::string& name, std::string& message);
    virtual size_t NumErrors() const;

    static Error GenerateError(int code, std::string text);
    static Error GenerateError(int code);
    static Error GenerateSuccess();
    static Error& AppendError(Error& error, int code, std::string text);
    static Error& AppendError(Error& error, int code);

    // Name text ("GenTL::GC_ERR_INVALID_HANDLE(-1006)") and default message of a code.
    static std::string NameOf(int code);
    static std::string DefaultMessageOf(int code);

private:
    std::deque<int32_t> m_codes;
    std::deque<std::string> m_messages;
};

// The process-wide store of pending errors, one per thread.
class ErrorCache {
public:
    virtual ~ErrorCache() = default;

    static ErrorCache* GetErrorCache();
    static void ReleaseErrorCache();

    int Count();
    int Pop(Error& out);
    int Peak(Error& out);
    void OverwriteCachedErrorWith(Error error);

    static bool isIGNORABLEInStartOfErrorMSG(const std::string& message);

    static ErrorCache* m_pCache;

private:
    ErrorCache() = default;
    boost::mutex m_mutex;
    std::map<boost::thread::id, Error> m_errors;
};

// "Operation():line: message"
std::string OperationText(const char* operation, int line, const std::string& message);

// True when the message of a recorded text begins with ":IGNORABLE:", the text
// being either a bare message or an operation text ("Op():12: message").
bool IsIgnorableText(const std::string& text);

// The text GCGetLastError reports for an error stack: "Error Stack:\n", then
// per entry, newest first, "  <code> <name> :\n      <text>\n".
std::string FormatErrorStack(Error error);

// GCGetLastError's answer for the calling thread (arguments already checked):
// the newest code and the stack's text through the string answer (silent);
// the pending error is dropped only once its text has been copied out.
int32_t AnswerLastError(int32_t* piErrorCode, char* sErrText, size_t* piSize);

// Chain rule: append to the thread's pending error, or open a new one unless
// the text is ignorable. Returns code unchanged.
int RecordChain(int code, const std::string& text);
// Chain rule with the code's default message as text.
int RecordChainDefault(int code);
// Replace rule: the text becomes the thread's only pending entry. Returns code.
int RecordReplace(int code, const std::string& text);
// Replace rule with the code's default message as text.
int RecordReplaceDefault(int code);

} // namespace GenTL

// Record under the enclosing function's name (a constructor records under its
// class name) and the current source line.
#define GENTL_CHAIN(code, message) \
    ::GenTL::RecordChain((code), ::GenTL::OperationText(__func__, __LINE__, (message)))
#define GENTL_REPLACE(code, message) \
    ::GenTL::RecordReplace((code), ::GenTL::OperationText(__func__, __LINE__, (message)))
