// Linux-only additions to the Win32 layer, for hosts and tests.
//
// OutputDebugStringA hands each line to the process's debug-output sink. By
// default the sink shows nothing unless TRAVINUTILITY_DEBUG_OUTPUT is "stderr"
// or a file path (appended); each line is then written followed by a line feed.
// TravinSetDebugOutputSink installs an in-process sink instead (called once per
// line, serialised, without the line feed) and returns the previous one; a null
// sink restores the default. The sink may not install another sink.
#ifndef TRAVIN_PLATFORM_EXT_H
#define TRAVIN_PLATFORM_EXT_H

#include <windows.h>

typedef void (*TravinDebugSink)(const char* line, void* context);

TRAVIN_WINAPI TravinDebugSink TravinSetDebugOutputSink(TravinDebugSink sink, void* context,
                                                       void** previousContext);

// The registry store's files (reg export and reg import):
// TravinRegExportKey writes the key and everything below it as a version 5
// .reg file in UTF-16LE, as reg export does; TravinRegImportFile applies a
// REGEDIT4 or version 5 file (UTF-8 or UTF-16LE) to the store in one change.
// Both return a Win32 error code.
TRAVIN_WINAPI LONG TravinRegExportKey(HKEY root, LPCSTR subKey, LPCSTR file);
TRAVIN_WINAPI LONG TravinRegImportFile(LPCSTR file);

// The line explaining the last refusal of a registry store on this thread (a
// store or lock file owned by another user or writable by others, a line that
// cannot be kept), also written to the debug output; "" when there was none
// since the last call.
TRAVIN_WINAPI const char* TravinRegistryStoreProblem(void);

// The registry store's files as the registry calls choose them now (from
// TRAVINUTILITY_REGISTRY, TRAVINUTILITY_MACHINE_REGISTRY, XDG_CONFIG_HOME and
// HOME): the machine store's path in *machine, the user's in *user, the same
// path in both when one file holds every hive. The texts stay valid on this
// thread until the next call.
TRAVIN_WINAPI void TravinRegistryStorePaths(const char** machine, const char** user);

// Libraries found through PATH: LoadLibraryA loads a file that a bare name
// finds in a folder of PATH only when the file and its folder (links
// resolved) are each owned by the caller or root and writable by neither group
// nor others, and skips any other. TravinLibraryDistrust gives why it would
// skip path: "" when it would not, else the file's or its folder's owner and
// mode ("owned by user 1000, mode 0644", "its folder /shared is owned by user
// 0, mode 1777"); the text stays valid on this thread until the next call.
// TravinLibrarySearch calls use for every file that LoadLibraryA(name) would
// meet, in its order, with why it would skip it ("" for a file it tries;
// files of the dynamic loader's own places are tried as they are).
TRAVIN_WINAPI const char* TravinLibraryDistrust(LPCSTR path);
typedef void (*TravinLibraryCandidate)(const char* path, const char* skipped, void* context);
TRAVIN_WINAPI void TravinLibrarySearch(LPCSTR name, TravinLibraryCandidate use, void* context);

#endif // TRAVIN_PLATFORM_EXT_H
