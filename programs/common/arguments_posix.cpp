/*
 * POSIX arguments are bytes already, so argv is returned as it is and argc is left untouched.
 */
#include "arguments.h"

namespace programs {

char** arguments(int&, char** argv) { return argv; }

}  // namespace programs
