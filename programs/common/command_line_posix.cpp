/*
 * Returns argv unchanged and leaves argc as it was.
 */
#include "command_line.h"

namespace programs {

char** commandLine(int&, char** argv) { return argv; }

}  // namespace programs
