// The registration scripts, embedded into the module at build time from
// component/scripts (the same files are REGISTRY resources on Windows).
#pragma once

namespace travin {
namespace embedded {

struct Script {
    unsigned id;      // REGISTRY resource number
    const char* text; // NUL-terminated
    unsigned long size;
};

extern const Script kScripts[];
extern const unsigned kScriptCount;

} // namespace embedded
} // namespace travin
