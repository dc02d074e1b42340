/* Every public header, included from C11 with -Wall -Wextra -Wpedantic
 * -Werror, and a round trip through the static library. */
#include <packtools/packtools.h>
#include <packtools/archive.h>
#include <packtools/codec.h>
#include <packtools/errors.h>
#include <packtools/version.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    if (strcmp(pt_version(), PT_VERSION_STRING) != 0 || pt_version_number() != PT_VERSION_NUMBER) {
        fprintf(stderr, "version mismatch: %s\n", pt_version());
        return 1;
    }
    static const char text[] = "a line, a line, a line, a line of text";
    unsigned char packed[256];
    char unpacked[sizeof text];
    size_t packedSize = 0, unpackedSize = 0;
    pt_error error;
    pt_compressor* compressor = pt_compressor_create(1);
    pt_decompressor* decompressor = pt_decompressor_create();
    int ok = compressor != NULL && decompressor != NULL && pt_compress_bound(sizeof text, PT_FORM_CONTAINER) <= sizeof packed &&
             pt_compress(compressor, text, sizeof text, PT_FORM_CONTAINER, packed, sizeof packed, &packedSize, &error) == PT_OK &&
             pt_decompress(decompressor, packed, packedSize, PT_DETECT, unpacked, sizeof unpacked, &unpackedSize, NULL,
                           &error) == PT_OK &&
             unpackedSize == sizeof text && memcmp(text, unpacked, sizeof text) == 0 &&
             /* C may pass any int as an enum: an unknown form or choice is an
              * argument error (in C++ it could not even be passed soundly). */
             pt_compress_file(compressor, "in", "out", (pt_form)7, NULL, NULL) == PT_ERROR_ARGUMENT &&
             pt_decompress_file(decompressor, "in", "out", (pt_form_choice)7, NULL, NULL, NULL, NULL) ==
                 PT_ERROR_ARGUMENT &&
             pt_compress_bound(1, (pt_form)-1) == 0;
    pt_compressor_free(compressor);
    pt_decompressor_free(decompressor);
    if (!ok) fprintf(stderr, "round trip failed: %s\n", pt_status_message(error.status));
    return ok ? 0 : 1;
}
