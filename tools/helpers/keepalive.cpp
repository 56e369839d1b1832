// Test helper: keeps the Wine desktop alive for the length of a test run.
#include <windows.h>

int wmain() {
    Sleep(INFINITE);
    return 0;
}
