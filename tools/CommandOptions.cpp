/*
 * Sorts the words of a command into options and operands and answers questions about them
 * afterwards. CommandWords::Read fills both lists in one pass, using SplitOptionValue for the
 * --name=value form, and then checks the number of operands. Count and Values look the results up
 * by name, so Read has to succeed before they are used.
 */
#include "CommandOptions.h"

#include "LateBoundCall.h"
#include "ToolCommands.h"

namespace travinutil {

bool SplitOptionValue(const std::string& word, std::string& name, std::string& value) {
    // The shortest word that splits is --a=, with an empty value. The split is at the first equals
    // sign, so --cert=a=b gives the value a=b. On false, name and value are left untouched.
    if (word.size() < 4 || word.compare(0, 2, "--") != 0)
        return false;
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals < 3)
        return false;
    name = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

bool CommandWords::Read(const std::vector<std::string>& words,
                        std::initializer_list<KnownOption> known, std::size_t fewest,
                        std::size_t most, const std::string& usage, bool optionsAnywhere) {
    m_options.clear();
    m_operands.clear();
    bool optionsEnded = false;
    for (std::size_t next = 0; next < words.size(); ++next) {
        const std::string& word = words[next];
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            m_operands.push_back(word);
            optionsEnded = !optionsAnywhere;
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--trace") {
            EnableTrace();
            continue;
        }
        std::string name = word;
        std::string value;
        const bool inlineValue = SplitOptionValue(word, name, value);
        const KnownOption* match = nullptr;
        for (const KnownOption& option : known) {
            // A flag does not match when it was given a value, so --user=x is reported as unknown.
            if (name == option.name && (option.value != nullptr || !inlineValue))
                match = &option;
        }
        if (match == nullptr) {
            UsageError("unknown option " + word);
            return false;
        }
        if (match->value != nullptr && !inlineValue) {
            if (next + 1 >= words.size()) {
                UsageError(word + " needs " + match->value);
                return false;
            }
            // The next word is taken as the value whatever it looks like: after --cert, even
            // --trace is a file name.
            value = words[++next];
        }
        // Repeated options are kept, flags with an empty value, so that a command can use Count to
        // refuse a second one.
        m_options.emplace_back(name, value);
    }
    if (m_operands.size() < fewest || m_operands.size() > most) {
        UsageError("usage: " + usage);
        return false;
    }
    return true;
}

std::size_t CommandWords::Count(const char* name) const {
    std::size_t count = 0;
    for (const auto& option : m_options)
        count += option.first == name ? 1 : 0;
    return count;
}

std::vector<std::string> CommandWords::Values(const char* name) const {
    std::vector<std::string> values;
    for (const auto& option : m_options) {
        if (option.first == name)
            values.push_back(option.second);
    }
    return values;
}

} // namespace travinutil
