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

#endif // TRAVIN_PLATFORM_EXT_H
