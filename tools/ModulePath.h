// Where travinutil and the module it registers by default are.
#pragma once

#include <string>

namespace travinutil {

// The folder of the travinutil executable, without a final separator.
std::string ExecutableFolder();

// The module travinutil registers by default: beside the executable (a build
// tree), else in the installed tree's lib/travinutility.
std::string DefaultModulePath();

// Why LoadLibraryA of module just failed with error (its GetLastError): no
// such file, a folder, or what the loader says (not a module, a missing
// dependency).
std::string ModuleLoadProblem(const std::string& module, unsigned long error);

} // namespace travinutil
