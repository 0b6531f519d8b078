// travinutil: uses the component as a script host would.
#include "LateBoundCall.h"
#include "ToolCommands.h"
#include "ToolOutput.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Whether --help (or -h) comes among the leading options of a command.
bool AsksForHelp(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h")
            return true;
        // The scan ends at "--", an empty word, a lone "-" or the first word without a dash. A
        // --help after that belongs to the command's own arguments.
        if (word == "--" || word.empty() || word[0] != '-' || word == "-")
            return false;
    }
    return false;
}

int Run(std::vector<std::string> words) {
    using namespace travinutil;
    // --trace may also come before the command.
    while (!words.empty() && words[0] == "--trace") {
        EnableTrace();
        words.erase(words.begin());
    }
    if (words.empty())
        return Usage(std::cerr, kExitUsage);
    if (words[0] == "--version" || words[0] == "version") {
        std::cout << "travinutil " << TRAVINUTIL_VERSION << "\n";
        return kExitOk;
    }
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        if (words.size() == 1)
            return Usage(std::cout, kExitOk);
        const ToolCommand* command = FindHelpTopic(words[1]);
        if (command == nullptr || words.size() > 2) {
            std::cerr << "travinutil: no command " << words[1] << "\n";
            return Usage(std::cerr, kExitUsage);
        }
        return CommandHelp(*command);
    }
    const std::string name = words[0];
    words.erase(words.begin());
    const ToolCommand* command = FindCommand(name);
    if (command == nullptr) {
        std::cerr << "travinutil: unknown command " << name << "\n";
        return Usage(std::cerr, kExitUsage);
    }
    if (AsksForHelp(words))
        return CommandHelp(*command);
    return command->run(words);
}

} // namespace

int main(int argc, char** argv) {
    travinutil::CheckStandardOutput();
    // Run finishes first, and its exit code then passes through FinishStandardOutput, which
    // supplies the process's exit code. argv[0] is skipped, so words starts at the first argument.
    return travinutil::FinishStandardOutput(Run(std::vector<std::string>(argv + 1, argv + argc)));
}
