// Calls as a script host makes them: activation through the registry,
// GetIDsOfNames and Invoke.
#pragma once

#include "ArgumentText.h"

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

namespace travinutil {

// Activates PROGID or {CLSID} through the registry, looks METHOD up with
// GetIDsOfNames and calls it with Invoke. On success result holds the
// returned string (UTF-8; empty for a method without a result) and hasResult
// whether there was one. Returns an exit status; failures are printed. The
// texts of args are released once they are BSTRs, before the call.
int CallMethod(const std::string& progId, const std::string& method, std::vector<CallArgument> args,
               std::string& result, bool& hasResult);

// CallMethod that hands a string result to use while it is alive instead of
// converting it; hasResult tells whether use was called.
typedef std::function<void(BSTR result)> ResultUser;
int CallMethodUsing(const std::string& progId, const std::string& method,
                    std::vector<CallArgument> args, const ResultUser& use, bool& hasResult);

// CallMethod, then the result and one line feed on standard output.
int CallAndPrint(const std::string& progId, const std::string& method,
                 std::vector<CallArgument> args);

// Each debug-output line on standard error as it is written.
void EnableTrace();

// UTF-8 and UTF-16 for the command line and the results.
std::vector<OLECHAR> WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const OLECHAR* text, size_t length);

} // namespace travinutil
