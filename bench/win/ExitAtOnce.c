/* The setup program of the benchmark's installer: exits at once, so that
   the loader's run is all extraction, start, wait, pause and deletion. */
#include <windows.h>

void Start(void) { ExitProcess(0); }
