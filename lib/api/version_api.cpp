/*
 * Reports the library version, as text and as a number, from compile-time constants.
 */
#include "packtools/version.h"

extern "C" const char* pt_version(void) { return PT_VERSION_STRING; }

extern "C" unsigned pt_version_number(void) { return PT_VERSION_NUMBER; }
