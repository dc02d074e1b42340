/* packtools/packtools.h: libpacktools, the formats of vorlex, unvorlex,
 * datappend and datinfo as a C library: compressing and decompressing vorlex
 * files in memory, and reading and appending to archives. Include this one header, or the
 * headers of the areas you use. Every exported name starts with pt_ (types
 * and functions) or PT_ (macros and constants).
 *
 * Every path and name the functions take or give is UTF-8, on every system:
 * on Windows a path is turned into UTF-16 for the system's calls, so a
 * program passes UTF-8 there too, not the ANSI code page of its argv. */
#ifndef PACKTOOLS_PACKTOOLS_H
#define PACKTOOLS_PACKTOOLS_H

#include "packtools/append.h"
#include "packtools/archive.h"
#include "packtools/codec.h"
#include "packtools/errors.h"
#include "packtools/files.h"
#include "packtools/sync.h"
#include "packtools/version.h"

#endif
