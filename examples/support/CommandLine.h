#pragma once
// The examples' command lines: "--name value" options and "--name" switches,
// declared with their help text, plus "--help". Values are checked as they are
// parsed, so that a mistyped number stops the program with a clear message.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace examples {

class CommandLine {
public:
    // `purpose` is the first line of the help text.
    CommandLine(std::string program, std::string purpose);

    // An option taking a value; `apply` receives the text and throws
    // std::invalid_argument when it is not acceptable.
    void Add(const std::string& name, const std::string& valueName, const std::string& help,
             std::function<void(const std::string&)> apply);
    // An option without a value.
    void AddSwitch(const std::string& name, const std::string& help, std::function<void()> apply);
    // Helpers for the common kinds of value.
    void AddText(const std::string& name, const std::string& valueName, const std::string& help, std::string& value);
    void AddCount(const std::string& name, const std::string& valueName, const std::string& help, uint64_t& value,
                  uint64_t minimum = 0);

    // Applies the options in order. Returns false when the program should end
    // at once: after printing the help (exitCode 0) or an error (exitCode 2).
    bool Parse(int argc, char** argv, int& exitCode) const;
    void PrintHelp() const;

private:
    struct Option {
        std::string name;
        std::string valueName; // empty for a switch
        std::string help;
        std::function<void(const std::string&)> apply;
    };
    const Option* Find(const std::string& name) const;

    std::string m_program;
    std::string m_purpose;
    std::vector<Option> m_options;
};

// A whole decimal number of at least `minimum`; throws std::invalid_argument otherwise.
uint64_t ParseCount(const std::string& text, uint64_t minimum = 0);

} // namespace examples
