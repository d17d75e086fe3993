#pragma once
// Message templates: "{0}", "{1}", ... in a template are replaced by argument texts.
#include <initializer_list>
#include <string>

namespace loc {

int init(char const* name, int option);
std::string al(char const* templateText);
std::string al(char const* templateText, std::initializer_list<char const*> args);
#ifndef QUARN_LOC_PRODUCER_COPY
std::string al(char const* templateText, std::initializer_list<char const*> args, char const* emptyArgText);
#endif
void close();

} // namespace loc
