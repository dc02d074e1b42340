// The arguments a program was started with, as UTF-8 on every system.
#pragma once

namespace programs {

// main's argv on POSIX systems (their arguments are bytes already); on
// Windows the C runtime's split of the command line, without wildcard
// expansion, in UTF-8. Call first thing in main: argc = ..., argv = ...
char** arguments(int& argc, char** argv);

}  // namespace programs
