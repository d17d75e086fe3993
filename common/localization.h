#pragma once
// Message templates: "{0}", "{1}", ... in a template are replaced by argument
// texts. Both libraries contain and export this module; the producer's copy
// (built with QUARN_LOC_PRODUCER_COPY) drops the placeholder of an empty
// argument, the SDK's copy shows an empty argument as "-" and has the form
// with a caller-chosen empty-argument text.
//
// A null template or a null argument that is used raises std::logic_error.
// Every function is thread-safe; no dictionary is ever installed, so texts
// come back untranslated.
#include <initializer_list>
#include <string>

#define QUARN_LOC_API __attribute__((visibility("default")))

namespace loc {

QUARN_LOC_API int init(char const* name, int option);
QUARN_LOC_API std::string al(char const* templateText);
QUARN_LOC_API std::string al(char const* templateText, std::initializer_list<char const*> args);
#ifndef QUARN_LOC_PRODUCER_COPY
QUARN_LOC_API std::string al(char const* templateText, std::initializer_list<char const*> args,
                             char const* emptyArgText);
#endif
QUARN_LOC_API void close();

} // namespace loc
