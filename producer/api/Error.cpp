/*
 * Keeps a stack of codes and messages for each thread that has failed, and formats it as the
 * last-error text. An Error holds codes and messages in two parallel sequences, newest at the
 * back, and ErrorCache stores at most one Error per thread id. RecordReplace starts a new stack,
 * RecordChain extends the pending one, and AnswerLastError reads it and removes it once the text
 * is delivered. These functions hold g_cacheLifetime shared while they use the cache, so
 * ReleaseErrorCache, which takes it exclusively, cannot delete it under them.
 */
#include "producer/api/Error.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "producer/api/InfoUtility.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

struct CodeText {
    int code;
    const char* name;
    const char* defaultMessage;
};

// The names carry the numeric value as text, so a changed code must be changed in both places.
// Codes missing here get the fallback texts of NameOf and DefaultMessageOf.
constexpr CodeText kCodeTexts[] = {
    {GC_ERR_SUCCESS, "GenTL::GC_ERR_SUCCESS(0)", "Success treated as err"},
    {GC_ERR_ERROR, "GenTL::GC_ERR_ERROR(-1001)", "Generic error occurred"},
    {GC_ERR_NOT_INITIALIZED, "GenTL::GC_ERR_NOT_INITIALIZED(-1002)", "Not Initialized"},
    {GC_ERR_NOT_IMPLEMENTED, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)", "Not Implemented"},
    {GC_ERR_RESOURCE_IN_USE, "GenTL::GC_ERR_RESOURCE_IN_USE(-1004)", "The Resource is in use"},
    {GC_ERR_ACCESS_DENIED, "GenTL::GC_ERR_ACCESS_DENIED(-1005)", "Access denied"},
    {GC_ERR_INVALID_HANDLE, "GenTL::GC_ERR_INVALID_HANDLE(-1006)", "Invalid Handle"},
    {GC_ERR_INVALID_ID, "GenTL::GC_ERR_INVALID_ID(-1007)", "Invalid Id"},
    {GC_ERR_NO_DATA, "GenTL::GC_ERR_NO_DATA(-1008)", "No Data Available"},
    {GC_ERR_INVALID_PARAMETER, "GenTL::GC_ERR_INVALID_PARAMETER(-1009)", "Invalid Parameter"},
    {GC_ERR_IO, "GenTL::GC_ERR_IO(-1010)", "I//O Error occurred"},
    {GC_ERR_TIMEOUT, "GenTL::GC_ERR_TIMEOUT(-1011)", "Operation Timed Out"},
    {GC_ERR_ABORT, "GenTL::GC_ERR_ABORT(-1012)", "Operation Aborted"},
    {GC_ERR_INVALID_BUFFER, "GenTL::GC_ERR_INVALID_BUFFER(-1013)", "Invalid Buffer"},
    {GC_ERR_NOT_AVAILABLE, "GenTL::GC_ERR_NOT_AVAILABLE(-1014)", "Not Available"},
    {GC_ERR_INVALID_ADDRESS, "GenTL::GC_ERR_INVALID_ADDRESS(-1015)", "Address is invalid"},
    {GC_ERR_BUFFER_TOO_SMALL, "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)", "Buffer is too small"},
    {GC_ERR_INVALID_INDEX, "GenTL::GC_ERR_INVALID_INDEX(-1017)", "Invalid index"},
    {GC_ERR_PARSING_CHUNK_DATA, "GenTL::GC_ERR_PARSING_CHUNK_DATA(-1018)", "Error parsing chunk data"},
    {GC_ERR_INVALID_VALUE, "GenTL::GC_ERR_INVALID_VALUE(-1019)", "Invalid value"},
    {GC_ERR_RESOURCE_EXHAUSTED, "GenTL::GC_ERR_RESOURCE_EXHAUSTED(-1020)", "Resources have been exhausted"},
    {GC_ERR_OUT_OF_MEMORY, "GenTL::GC_ERR_OUT_OF_MEMORY(-1021)", "Out of memory"},
    {GC_ERR_BUSY, "GenTL::GC_ERR_BUSY(-1022)", "Busy"},
    {GC_ERR_CUSTOM_ID, "GenTL::GC_ERR_CUSTOM_ID(-10000)", "Custom id err"},
};

const CodeText* FindCodeText(int code)
{
    const auto* it = std::find_if(std::begin(kCodeTexts), std::end(kCodeTexts),
                                  [code](const CodeText& entry) { return entry.code == code; });
    return it == std::end(kCodeTexts) ? nullptr : it;
}

constexpr char kIgnorableMark[] = ":IGNORABLE:";
constexpr size_t kIgnorableMarkLength = sizeof(kIgnorableMark) - 1;

// Creation and release of the one cache are serialised with every sequence of
// cache operations: users hold this lock shared, release holds it exclusive.
std::shared_mutex g_cacheLifetime;
// Guards the instance pointer itself: threads that hold g_cacheLifetime only shared can race to
// create the first cache. ReleaseErrorCache takes the lifetime lock first and this one second, the
// same order as the recording functions.
std::mutex g_cacheInstance;

// Length of a leading "Name():123: " prefix, or 0 when the text has none.
size_t OperationPrefixLength(const std::string& text)
{
    // For "ReadPort():12: text" the marker is at 8, the digits start at 11 and end before 13, and
    // the result is 15, where the message begins.
    const size_t marker = text.find("():");
    // A marker at position 0 means there is no operation name, so the text does not count as
    // prefixed.
    if (marker == std::string::npos || marker == 0) {
        return 0;
    }
    size_t pos = marker + 3;
    const size_t digitsStart = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    // At least one digit is required. A text that ends right after the digits compares unequal
    // here and yields 0.
    if (pos == digitsStart || text.compare(pos, 2, ": ") != 0) {
        return 0;
    }
    return pos + 2;
}

void StoreChained(ErrorCache& cache, int code, const std::string& text, bool defaultText, bool ignorable)
{
    // Count, Pop and the later overwrite lock the cache separately, but all three work on the
    // calling thread's own entry, so other threads cannot change it in between.
    if (cache.Count() == 1) {
        Error pending;
        cache.Pop(pending);
        if (defaultText) {
            Error::AppendError(pending, code);
        } else {
            Error::AppendError(pending, code, text);
        }
        cache.OverwriteCachedErrorWith(std::move(pending));
        return;
    }
    // With nothing pending, an ignorable text is dropped. When an error is pending it has already
    // been appended above like any other.
    if (ignorable) {
        return;
    }
    cache.OverwriteCachedErrorWith(defaultText ? Error::GenerateError(code) : Error::GenerateError(code, text));
}

} // namespace

// ---- Error ----

Error& Error::operator=(Error other) noexcept
{
    // The parameter is already a copy or a moved-from temporary, so swapping cannot fail halfway
    // and self-assignment needs no test.
    m_codes.swap(other.m_codes);
    m_messages.swap(other.m_messages);
    return *this;
}

int Error::Code() const
{
    // An Error without entries reads as success; otherwise the newest entry counts.
    return m_codes.empty() ? GC_ERR_SUCCESS : m_codes.back();
}

std::string Error::Message() const
{
    return m_messages.empty() ? std::string() : m_messages.back();
}

std::string Error::CodeName() const
{
    return NameOf(Code());
}

std::string Error::CodeDefaultMessage() const
{
    return CodeName();
}

int Error::PopError(int& code, std::string& name, std::string& message)
{
    // On an empty stack the output arguments stay as they were. Otherwise the newest entry is
    // taken off, so repeated calls walk back to the oldest.
    if (m_codes.empty() || m_messages.empty()) {
        return GC_ERR_NO_DATA;
    }
    code = m_codes.back();
    name = NameOf(code);
    message = m_messages.back();
    m_codes.pop_back();
    m_messages.pop_back();
    return GC_ERR_SUCCESS;
}

size_t Error::NumErrors() const
{
    return m_codes.size();
}

Error Error::GenerateError(int code, std::string text)
{
    Error error;
    return AppendError(error, code, std::move(text));
}

Error Error::GenerateError(int code)
{
    return GenerateError(code, DefaultMessageOf(code));
}

Error Error::GenerateSuccess()
{
    return GenerateError(GC_ERR_SUCCESS, "No Error");
}

Error& Error::AppendError(Error& error, int code, std::string text)
{
    error.m_codes.push_back(code);
    error.m_messages.push_back(std::move(text));
    // Beyond kMaxDepth the oldest entries go first, so the newest survive. Both sequences are
    // trimmed together to keep each code beside its message.
    while (error.m_codes.size() > kMaxDepth) {
        error.m_codes.pop_front();
        error.m_messages.pop_front();
    }
    return error;
}

Error& Error::AppendError(Error& error, int code)
{
    return AppendError(error, code, DefaultMessageOf(code));
}

std::string Error::NameOf(int code)
{
    if (const CodeText* entry = FindCodeText(code)) {
        return entry->name;
    }
    // An unlisted code such as -5 becomes "::-::(-5)".
    return "::-::(" + std::to_string(code) + ")";
}

std::string Error::DefaultMessageOf(int code)
{
    if (const CodeText* entry = FindCodeText(code)) {
        return entry->defaultMessage;
    }
    return "Unknown error code";
}

// ---- ErrorCache ----

ErrorCache* ErrorCache::m_pCache = nullptr;

// The caller must hold g_cacheLifetime for as long as it uses the returned pointer, since the lock
// taken here ends with the call.
ErrorCache* ErrorCache::GetErrorCache()
{
    std::lock_guard<std::mutex> lock(g_cacheInstance);
    if (m_pCache == nullptr) {
        m_pCache = new ErrorCache();
    }
    return m_pCache;
}

void ErrorCache::ReleaseErrorCache()
{
    // Waits until no thread is using the cache, and therefore must not be called while the same
    // thread holds this lock shared. The pending errors of every thread are lost; the next
    // GetErrorCache call creates an empty cache.
    std::unique_lock<std::shared_mutex> lifetime(g_cacheLifetime);
    std::lock_guard<std::mutex> lock(g_cacheInstance);
    delete m_pCache;
    m_pCache = nullptr;
}

int ErrorCache::Count()
{
    boost::mutex::scoped_lock lock(m_mutex);
    // Tells whether the thread has a pending Error, so the answer is 0 or 1 however many entries
    // that Error holds.
    return m_errors.count(boost::this_thread::get_id()) != 0 ? 1 : 0;
}

int ErrorCache::Pop(Error& out)
{
    boost::mutex::scoped_lock lock(m_mutex);
    const auto it = m_errors.find(boost::this_thread::get_id());
    if (it == m_errors.end()) {
        return GC_ERR_NO_DATA;
    }
    // Moves the whole stack out and removes the entry, after which the thread counts as having no
    // error.
    out = std::move(it->second);
    m_errors.erase(it);
    return GC_ERR_SUCCESS;
}

int ErrorCache::Peak(Error& out)
{
    boost::mutex::scoped_lock lock(m_mutex);
    const auto it = m_errors.find(boost::this_thread::get_id());
    if (it == m_errors.end()) {
        return GC_ERR_NO_DATA;
    }
    // Copies and leaves the entry in place, unlike Pop.
    out = it->second;
    return GC_ERR_SUCCESS;
}

void ErrorCache::OverwriteCachedErrorWith(Error error)
{
    boost::mutex::scoped_lock lock(m_mutex);
    m_errors.insert_or_assign(boost::this_thread::get_id(), std::move(error));
}

bool ErrorCache::isIGNORABLEInStartOfErrorMSG(const std::string& message)
{
    // A message shorter than the mark simply compares unequal.
    return message.compare(0, kIgnorableMarkLength, kIgnorableMark) == 0;
}

// ---- Recording rules ----

std::string OperationText(const char* operation, int line, const std::string& message)
{
    return std::string(operation ? operation : "") + "():" + std::to_string(line) + ": " + message;
}

bool IsIgnorableText(const std::string& text)
{
    if (ErrorCache::isIGNORABLEInStartOfErrorMSG(text)) {
        return true;
    }
    const size_t prefix = OperationPrefixLength(text);
    return prefix != 0 && text.compare(prefix, kIgnorableMarkLength, kIgnorableMark) == 0;
}

// Returns the code even if the text was dropped as ignorable, so a caller can record and return in
// one statement.
int RecordChain(int code, const std::string& text)
{
    std::shared_lock<std::shared_mutex> use(g_cacheLifetime);
    StoreChained(*ErrorCache::GetErrorCache(), code, text, false, IsIgnorableText(text));
    return code;
}

int RecordChainDefault(int code)
{
    std::shared_lock<std::shared_mutex> use(g_cacheLifetime);
    // The empty text is not used: the true flag selects the default message of the code.
    StoreChained(*ErrorCache::GetErrorCache(), code, std::string(), true, false);
    return code;
}

int RecordReplace(int code, const std::string& text)
{
    std::shared_lock<std::shared_mutex> use(g_cacheLifetime);
    // Discards whatever the thread had pending. The ignorable mark has no effect here, so a marked
    // text is stored too.
    ErrorCache::GetErrorCache()->OverwriteCachedErrorWith(Error::GenerateError(code, text));
    return code;
}

int RecordReplaceDefault(int code)
{
    std::shared_lock<std::shared_mutex> use(g_cacheLifetime);
    ErrorCache::GetErrorCache()->OverwriteCachedErrorWith(Error::GenerateError(code));
    return code;
}

// ---- GCGetLastError ----

std::string FormatErrorStack(Error error)
{
    // Works on its own copy, so popping it empty leaves the cached error intact. The newest entry
    // is printed first and the original cause last.
    std::string text = "Error Stack:\n";
    int code = 0;
    std::string name;
    std::string message;
    while (error.NumErrors() != 0 && error.PopError(code, name, message) == GC_ERR_SUCCESS) {
        text += "  " + std::to_string(code) + " " + name + " :\n      " + message + "\n";
    }
    return text;
}

int32_t AnswerLastError(int32_t* piErrorCode, char* sErrText, size_t* piSize)
{
    std::shared_lock<std::shared_mutex> use(g_cacheLifetime);
    ErrorCache& cache = *ErrorCache::GetErrorCache();
    const InfoUtility answer;
    int32_t type = 0;

    Error pending;
    if (cache.Peak(pending) != GC_ERR_SUCCESS) {
        *piErrorCode = GC_ERR_SUCCESS;
        // Without a text buffer only the size is answered: 9 is the eight characters of "No Error"
        // plus the NUL.
        if (sErrText == nullptr) {
            *piSize = 9;
            return GC_ERR_SUCCESS;
        }
        return answer.SetInfo(std::string("No Error"), &type, sErrText, piSize, true);
    }

    *piErrorCode = pending.Code();
    const std::string text = FormatErrorStack(pending);
    // A size query leaves the error pending, so the caller can allocate the buffer and call again
    // for the text. The added 1 is for the NUL.
    if (sErrText == nullptr) {
        *piSize = text.size() + 1;
        return GC_ERR_SUCCESS;
    }
    const int32_t result = answer.SetInfo(text, &type, sErrText, piSize, true);
    // The error is removed only after its text was delivered; if SetInfo fails, it stays available
    // for another attempt.
    if (result == GC_ERR_SUCCESS) {
        Error copied;
        cache.Pop(copied);
    }
    return result;
}

} // namespace GenTL
