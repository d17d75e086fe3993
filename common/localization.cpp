#include "common/localization.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace loc {

namespace {

// Room for a translation dictionary; nothing ever installs one.
struct Dictionary {
    std::mutex mtx;
    std::map<std::string, std::string> translations;
};

Dictionary* g_pImpl = nullptr;

std::string placeholder(size_t index)
{
    std::string mark(1, '{');
    mark += std::to_string(index);
    mark += '}';
    return mark;
}

// Replaces every occurrence of the placeholder. After a replacement the search
// starts again at the beginning, so that a placeholder which the replacement
// forms together with its neighbours is replaced too. A replacement that holds
// the placeholder itself would never let that search end; for it the search
// goes on behind the inserted text instead.
void replaceAll(std::string& text, const std::string& mark, const std::string& replacement)
{
    const bool restartFromBeginning = replacement.find(mark) == std::string::npos;
    size_t pos = text.find(mark);
    while (pos != std::string::npos) {
        text.replace(pos, mark.size(), replacement);
        pos = text.find(mark, restartFromBeginning ? 0 : pos + replacement.size());
    }
}

[[noreturn]] void rejectNull(const char* what)
{
    throw std::logic_error(std::string("loc::al: null ") + what);
}

#ifdef QUARN_LOC_PRODUCER_COPY

// An argument is read only where its placeholder occurs; an empty one removes it.
std::string interpolate(char const* templateText, std::initializer_list<char const*> args)
{
    if (templateText == nullptr)
        rejectNull("template");
    std::string text(templateText);
    size_t index = 0;
    for (char const* arg : args) {
        const std::string mark = placeholder(index++);
        if (text.find(mark) == std::string::npos)
            continue;
        if (arg == nullptr)
            rejectNull("argument");
        replaceAll(text, mark, arg);
    }
    return text;
}

#else

std::string interpolate(char const* templateText, std::initializer_list<char const*> args,
                        char const* emptyArgText)
{
    if (templateText == nullptr)
        rejectNull("template");
    std::string text(templateText);
    size_t index = 0;
    for (char const* arg : args) {
        if (arg == nullptr)
            rejectNull("argument");
        if (*arg == '\0' && emptyArgText == nullptr)
            rejectNull("empty-argument text");
        replaceAll(text, placeholder(index++), *arg == '\0' ? emptyArgText : arg);
    }
    return text;
}

#endif

} // namespace

int init(char const*, int)
{
    // A dictionary would be loaded here; it is abandoned before it is installed.
    delete new Dictionary;
    close();
    return 0;
}

void close()
{
    if (g_pImpl == nullptr)
        return;
    {
        std::lock_guard lock(g_pImpl->mtx);
        g_pImpl->translations.clear();
    }
    delete g_pImpl;
    g_pImpl = nullptr;
}

#ifdef QUARN_LOC_PRODUCER_COPY

std::string al(char const* templateText)
{
    return interpolate(templateText, {});
}

std::string al(char const* templateText, std::initializer_list<char const*> args)
{
    return interpolate(templateText, args);
}

#else

std::string al(char const* templateText)
{
    return interpolate(templateText, {}, "-");
}

std::string al(char const* templateText, std::initializer_list<char const*> args)
{
    return interpolate(templateText, args, "-");
}

std::string al(char const* templateText, std::initializer_list<char const*> args, char const* emptyArgText)
{
    return interpolate(templateText, args, emptyArgText);
}

#endif

} // namespace loc
