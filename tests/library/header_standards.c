/* Compiled as C and as C++ by header_standards.sh: every public header, and
 * the macros that expand in the user's code. */
#include <packtools/packtools.h>
#include <packtools/append.h>
#include <packtools/archive.h>
#include <packtools/codec.h>
#include <packtools/errors.h>
#include <packtools/files.h>
#include <packtools/sync.h>
#include <packtools/version.h>

int main(void) {
    const size_t largest = PT_MAX_INPUT_SIZE;
    const long forever = PT_WAIT_FOREVER;
    const unsigned flags = PT_EXTRACT_DECODE | PT_EXTRACT_REPLACE | PT_EXTRACT_NO_SYNC;
    const int nameSize = PT_ENTRY_NAME_SIZE;
    const int messageSize = PT_ERROR_MESSAGE_SIZE;
    return largest > 0 && forever < 0 && flags != 0 && nameSize == 12 && messageSize > 0 ? 0 : 1;
}
