/* packtools/export.h: marks the functions the shared library exports.
 * Everything else in the library is hidden. A program that links the static
 * library defines nothing: PT_API then only sets default visibility. */
#ifndef PACKTOOLS_EXPORT_H
#define PACKTOOLS_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define PT_API __attribute__((visibility("default")))
#else
#define PT_API
#endif

#endif
