// The words of a command: its options, then its operands.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace travinutil {

struct KnownOption {
    const char* name;  // "--cert"
    const char* value; // what its value is, for messages ("a file"); null for a flag
};

class CommandWords {
public:
    // Reads --trace (which turns the trace on), the options of known (one
    // with a value as --NAME VALUE or --NAME=VALUE) and "--", which ends the
    // options; the first other word starts the operands, unless
    // optionsAnywhere. Then checks that there are fewest to most operands,
    // else prints "usage: " and usage. False after a message on standard
    // error: the command then exits with kExitUsage.
    bool Read(const std::vector<std::string>& words, std::initializer_list<KnownOption> known,
              std::size_t fewest, std::size_t most, const std::string& usage,
              bool optionsAnywhere = false);

    bool Has(const char* name) const { return Count(name) != 0; }
    std::size_t Count(const char* name) const;
    // The values given to name, in their order.
    std::vector<std::string> Values(const char* name) const;
    const std::vector<std::string>& operands() const { return m_operands; }

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_operands;
};

// Splits "--name=value" into name and value; false for other words.
bool SplitOptionValue(const std::string& word, std::string& name, std::string& value);

} // namespace travinutil
