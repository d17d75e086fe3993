/*
 * Turns program arguments into calls on stored callbacks. Options are registered first, with a
 * function that receives the value's text; Parse then walks the arguments, looks up the option and
 * runs its function, which can write into the caller's variable. Exceptions from ParseCount
 * surface in Parse, which reports them with the option's name and sets the exit code.
 */
#include "CommandLine.h"

#include <cstdio>
#include <stdexcept>

namespace examples {

CommandLine::CommandLine(std::string program, std::string purpose)
    : m_program(std::move(program)), m_purpose(std::move(purpose))
{
}

void CommandLine::Add(const std::string& name, const std::string& valueName, const std::string& help,
                      std::function<void(const std::string&)> apply)
{
    m_options.push_back({name, valueName, help, std::move(apply)});
}

void CommandLine::AddSwitch(const std::string& name, const std::string& help, std::function<void()> apply)
{
    // The empty value name marks a switch: Parse then takes no further argument and passes an
    // empty text, which this wrapper drops.
    m_options.push_back({name, "", help, [apply = std::move(apply)](const std::string&) { apply(); }});
}

void CommandLine::AddText(const std::string& name, const std::string& valueName, const std::string& help,
                          std::string& value)
{
    // The variable is captured by reference and must still exist when Parse runs.
    Add(name, valueName, help, [&value](const std::string& text) { value = text; });
}

void CommandLine::AddCount(const std::string& name, const std::string& valueName, const std::string& help,
                           uint64_t& value, uint64_t minimum)
{
    Add(name, valueName, help, [&value, minimum](const std::string& text) { value = ParseCount(text, minimum); });
}

const CommandLine::Option* CommandLine::Find(const std::string& name) const
{
    // With two options of the same name, the one added first is found.
    for (const Option& option : m_options)
        if (option.name == name)
            return &option;
    return nullptr;
}

bool CommandLine::Parse(int argc, char** argv, int& exitCode) const
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            PrintHelp();
            exitCode = 0;
            return false;
        }
        const Option* option = Find(name);
        if (option == nullptr) {
            std::fprintf(stderr, "%s: unknown option %s (see --help)\n", m_program.c_str(), name.c_str());
            exitCode = 2;
            return false;
        }
        std::string value;
        if (!option->valueName.empty()) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", m_program.c_str(), name.c_str());
                exitCode = 2;
                return false;
            }
            // The next argument is taken as it stands, even if it starts with dashes, and ++i
            // keeps the loop from reading it as an option.
            value = argv[++i];
        }
        try {
            // Options before a bad one have already taken effect, and a repeated text or count
            // option keeps its last value.
            option->apply(value);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s %s: %s\n", m_program.c_str(), name.c_str(), value.c_str(), e.what());
            exitCode = 2;
            return false;
        }
    }
    return true;
}

void CommandLine::PrintHelp() const
{
    std::printf("usage: %s [options]\n%s\n\noptions:\n", m_program.c_str(), m_purpose.c_str());
    for (const Option& option : m_options) {
        const std::string left = option.name + (option.valueName.empty() ? "" : " " + option.valueName);
        std::printf("  %-24s %s\n", left.c_str(), option.help.c_str());
    }
    std::printf("  %-24s %s\n", "--help", "show this text");
}

uint64_t ParseCount(const std::string& text, uint64_t minimum)
{
    // Rejects the signs and spaces that stoull would accept; 18 digits stay below 10^18, which
    // fits a uint64_t, so the conversion cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        throw std::invalid_argument("not a whole number");
    const uint64_t value = std::stoull(text);
    if (value < minimum)
        throw std::invalid_argument("must be at least " + std::to_string(minimum));
    return value;
}

} // namespace examples
