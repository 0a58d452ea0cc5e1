// A stand-in for bcryptprimitives.dll's ProcessPrng: fills what it is given with a counting
// pattern, so that a test can tell its bytes from the system's, and counts its calls.

#include <windows.h>

namespace {
int calls = 0;
unsigned char next = 0;
} // namespace

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    ++calls;
    for (SIZE_T i = 0; i < size; ++i)
        data[i] = next++;
    return TRUE;
}

extern "C" __declspec(dllexport) int process_prng_calls() {
    return calls;
}
