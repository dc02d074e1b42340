/*
 * Gives the programs' own text for FILE_IN_USE, and strerror's text for any other value.
 */
#include "error_text.h"

#include <cstring>

namespace programs {

std::string errorText(int error) {
    if (error == FILE_IN_USE) return "File is in use by another program";
    return std::strerror(error);
}

}  // namespace programs
