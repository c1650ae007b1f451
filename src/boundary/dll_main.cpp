// Windows loader entry.  The library has no initialisation or clean-up of its
// own, so every reason (process and thread attach and detach) succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
