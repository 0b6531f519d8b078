// Runs travinutil as a child process with a given standard input and
// collects its exit status and outputs.
#pragma once

#include "ComponentTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace component_test {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Files for the streams go into folder. inChild, when given, runs in the
// child just before travinutil starts (false: the child exits 127).
inline ToolRun RunTool(const TempFolder& folder, const std::vector<std::string>& args,
                       const std::string& input = "",
                       const std::function<bool()>& inChild = nullptr) {
    std::string in = folder.write("stdin", input);
    std::string out = folder.file("stdout");
    std::string err = folder.file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0)
            _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (inChild && !inChild())
            _exit(127);
        std::vector<char*> argv;
        std::string tool = TRAVINUTIL_PATH;
        argv.push_back(&tool[0]);
        std::vector<std::string> copy(args);
        for (std::string& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

} // namespace component_test
