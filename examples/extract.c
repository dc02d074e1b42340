/* extract ARCHIVE.DAT NAME: writes the stored file NAME to standard output.
 *
 * A stored vorlex file (a container or a bare chain, told apart as unvorlex
 * tells them) is decoded; anything else is written as it is stored. With
 * no entry of that name, or a damaged one, it prints a message on standard
 * error and ends with status 1.
 *
 * Build against an installed libpacktools:
 *     cc -std=c11 extract.c $(pkg-config --cflags --libs packtools) -o extract */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

#include <packtools/packtools.h>

#ifdef _WIN32
/* Windows hands a program its command line in UTF-16 and its char** argv
 * in the ANSI code page, which cannot hold every name; the library takes
 * every path and name in UTF-8, on every system. So on Windows the
 * arguments come from the UTF-16 command line, turned into UTF-8, never
 * expanded as wildcards: as the packtools programs take them. Returns NULL
 * when memory runs short. */
static char** utf8Arguments(int* argc) {
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), argc);
    if (wide == NULL) return NULL;
    char** args = calloc((size_t)*argc + 1, sizeof *args);
    for (int i = 0; args != NULL && i < *argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
        args[i] = size > 0 ? malloc((size_t)size) : NULL;
        if (args[i] == NULL) {
            args = NULL; /* the program ends at once: nothing to free */
            break;
        }
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, args[i], size, NULL, NULL);
    }
    LocalFree(wide);
    return args;
}
#endif

static int failed(const char* what, const pt_error* error) {
    if (error->has_offset) {
        fprintf(stderr, "extract: %s: offset %llu: %s\n", what, (unsigned long long)error->offset, error->message);
    } else {
        fprintf(stderr, "extract: %s: %s\n", what, error->message);
    }
    return 1;
}

/* The bytes of entry `index`: decoded when it is a vorlex file, else as
 * stored. Returns a buffer the caller frees, or NULL after a message. */
static unsigned char* entryBytes(pt_archive* archive, size_t index, const char* name, size_t* length) {
    pt_error error;
    pt_decompressor* decompressor = pt_decompressor_create();
    if (decompressor == NULL) {
        fprintf(stderr, "extract: out of memory\n");
        return NULL;
    }
    unsigned char* bytes = NULL;
    uint64_t decodedSize = 0;
    pt_status status = pt_archive_entry_info(archive, decompressor, index, NULL, &decodedSize, &error);
    if (status == PT_OK && decodedSize <= SIZE_MAX - 1) {
        /* +1: malloc(0) may return NULL. */
        bytes = malloc((size_t)decodedSize + 1);
        if (bytes != NULL) {
            status = pt_archive_decode_entry(archive, decompressor, index, bytes, (size_t)decodedSize, length, &error);
        }
    } else if (status == PT_ERROR_NOT_COMPRESSED) {
        pt_entry entry;
        pt_archive_entry(archive, index, &entry);
        bytes = malloc((size_t)entry.size + 1);
        if (bytes != NULL) status = pt_archive_read_entry(archive, index, bytes, entry.size, length, &error);
    }
    pt_decompressor_free(decompressor);
    if (status != PT_OK) {
        failed(name, &error);
        free(bytes);
        return NULL;
    }
    if (bytes == NULL) fprintf(stderr, "extract: %s: out of memory\n", name);
    return bytes;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    argv = utf8Arguments(&argc);
    if (argv == NULL) {
        fprintf(stderr, "extract: out of memory\n");
        return 1;
    }
    /* The bytes go out as they are, not in text mode. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 3) {
        fprintf(stderr, "Usage: extract ARCHIVE.DAT NAME\n");
        return 2;
    }
    pt_error error;
    pt_archive* archive = NULL;
    if (pt_archive_open(argv[1], &archive, &error) != PT_OK) return failed(argv[1], &error);

    int status = 1;
    size_t index = 0;
    if (pt_archive_find(archive, argv[2], &index) != PT_OK) {
        fprintf(stderr, "extract: %s: no entry of that name in %s\n", argv[2], argv[1]);
    } else {
        size_t length = 0;
        unsigned char* bytes = entryBytes(archive, index, argv[2], &length);
        if (bytes != NULL) {
            if (fwrite(bytes, 1, length, stdout) == length && fflush(stdout) == 0) {
                status = 0;
            } else {
                fprintf(stderr, "extract: standard output: write failed\n");
            }
            free(bytes);
        }
    }
    pt_archive_close(archive);
    return status;
}
