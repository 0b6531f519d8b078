#pragma once

// Whether the library file at path, named through VTL_LIBPATH, may be loaded:
// on Linux by the rule that LoadLibraryA applies to a file found through PATH
// (the file and its folder owned by the caller or root, writable by neither
// group nor others); on Windows always.
bool crypto_wrapper_file_trusted(const char* path);
