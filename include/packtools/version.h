/* packtools/version.h: which release of libpacktools this is.
 *
 * The macros give the version of the headers a program was compiled with,
 * pt_version() the version of the library it runs with; the two differ when
 * a program built against one release loads the shared library of another.
 * The shared library's soname (libpacktools.so.1) changes only when the ABI
 * does. */
#ifndef PACKTOOLS_VERSION_H
#define PACKTOOLS_VERSION_H

#include "packtools/export.h"

#define PT_VERSION_MAJOR 1
#define PT_VERSION_MINOR 3
#define PT_VERSION_PATCH 0
/* "1.3.0" */
#define PT_VERSION_STRING "1.3.0"
/* One number that grows with each release: 10300 for 1.3.0. */
#define PT_VERSION_NUMBER (PT_VERSION_MAJOR * 10000 + PT_VERSION_MINOR * 100 + PT_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library in use, as PT_VERSION_STRING spells it.
 * Takes nothing; returns a static string (never NULL); allocates nothing;
 * thread-safe. */
PT_API const char* pt_version(void);

/* The same as PT_VERSION_NUMBER computes, for the library in use.
 * Allocates nothing; thread-safe. */
PT_API unsigned pt_version_number(void);

#ifdef __cplusplus
}
#endif

#endif
