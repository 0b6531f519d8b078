// Loads the module named by its argument and prints the file that it came
// from; exits 1 when LoadLibraryA finds none. The dynamic loader reads
// LD_LIBRARY_PATH once at start, so its cases run in a process of their own.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        return 1;
    }
    char path[4096];
    if (GetModuleFileNameA(module, path, sizeof path) == 0) {
        return 3;
    }
    std::printf("%s\n", path);
    return 0;
}
