/* pack ARCHIVE.DAT FILE...: compresses each FILE into a vorlex container in
 * memory and appends them all to the archive in one batch, each under its
 * base name (the text after the last '/' or '\').
 *
 * The archive ends up byte for byte as after running, for each file in
 * order, `vorlex FILE NAME` and then `datappend ARCHIVE.DAT NAME` in one
 * folder, but with one lock, one journal and one sync round for all of
 * them, and nothing written to the archive until every file is compressed.
 * A file that cannot be read stops the program before the archive is
 * changed. Ctrl-C stops it cleanly too: the batch is rolled back.
 *
 * Build against an installed libpacktools:
 *     cc -std=c11 pack.c $(pkg-config --cflags --libs packtools) -o pack */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <packtools/packtools.h>

static volatile sig_atomic_t stopSignal = 0;

static void noteSignal(int signal) {
    if (stopSignal == 0) stopSignal = signal;
}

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

/* The file at the UTF-8 path, opened for reading bytes. */
static FILE* openForReading(const char* path) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, NULL, 0);
    wchar_t* wide = size > 0 ? malloc((size_t)size * sizeof *wide) : NULL;
    if (wide == NULL) return NULL;
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, size);
    FILE* file = _wfopen(wide, L"rb");
    free(wide);
    return file;
#else
    return fopen(path, "rb");
#endif
}

/* The batch asks this at its safe points. */
static int interrupted(void* user) {
    (void)user;
    return (int)stopSignal;
}

static void notice(void* user, pt_notice_kind kind, size_t item, const char* path, const char* text) {
    (void)user;
    (void)kind;
    (void)item;
    (void)path;
    fprintf(stderr, "pack: %s\n", text);
}

static const char* baseName(const char* path) {
    const char* base = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') base = at + 1;
    }
    return base;
}

/* The whole file at `path`, in a buffer the caller frees; NULL after a
 * message. */
static unsigned char* readWhole(const char* path, size_t* length) {
    FILE* file = openForReading(path);
    if (file == NULL) {
        perror(path);
        return NULL;
    }
    size_t capacity = 65536, used = 0;
    unsigned char* bytes = malloc(capacity);
    while (bytes != NULL) {
        used += fread(bytes + used, 1, capacity - used, file);
        if (used < capacity) break;
        unsigned char* larger = realloc(bytes, capacity * 2);
        if (larger == NULL) {
            free(bytes);
            bytes = NULL;
            break;
        }
        bytes = larger;
        capacity *= 2;
    }
    const int failed = bytes == NULL || ferror(file);
    fclose(file);
    if (failed) {
        fprintf(stderr, "pack: %s: cannot read the file\n", path);
        free(bytes);
        return NULL;
    }
    *length = used;
    return bytes;
}

/* Compresses the file at `path` and adds the container to the batch. */
static int addCompressed(pt_batch* batch, pt_compressor* compressor, const char* path) {
    size_t length = 0;
    unsigned char* input = readWhole(path, &length);
    if (input == NULL) return 0;
    const size_t bound = pt_compress_bound(length, PT_FORM_CONTAINER);
    unsigned char* output = bound == 0 ? NULL : malloc(bound);
    size_t written = 0;
    pt_error error;
    pt_status status = PT_ERROR_NO_MEMORY;
    if (output != NULL) {
        status = pt_compress(compressor, input, length, PT_FORM_CONTAINER, output, bound, &written, &error);
        if (status == PT_OK) status = pt_batch_add_buffer(batch, baseName(path), output, written, &error);
    }
    if (status != PT_OK) {
        fprintf(stderr, "pack: %s: %s\n", path, output == NULL ? pt_status_message(status) : error.message);
    }
    free(input);
    free(output);
    return status == PT_OK;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    argv = utf8Arguments(&argc);
    if (argv == NULL) {
        fprintf(stderr, "pack: out of memory\n");
        return 1;
    }
#endif
    if (argc < 3) {
        fprintf(stderr, "usage: pack ARCHIVE.DAT FILE...\n");
        return 2;
    }
#ifdef _WIN32
    /* Windows has no sigaction; Ctrl-C arrives as SIGINT. */
    signal(SIGINT, noteSignal);
    signal(SIGTERM, noteSignal);
#else
    /* No SA_RESTART: a wait for the archive's locks ends on Ctrl-C too. */
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
#endif

    pt_append_options options;
    memset(&options, 0, sizeof options);
    options.notice = notice;
    options.interrupted = interrupted;

    pt_error error;
    pt_batch* batch = NULL;
    if (pt_batch_begin(argv[1], &options, &batch, &error) != PT_OK) {
        fprintf(stderr, "pack: %s\n", error.message);
        return 1;
    }
    /* One context for every file: its match index is allocated once. */
    pt_compressor* compressor = pt_compressor_create(1);
    int ok = compressor != NULL;
    for (int i = 2; ok && i < argc; ++i) {
        ok = addCompressed(batch, compressor, argv[i]) && stopSignal == 0;
    }
    pt_compressor_free(compressor);
    if (!ok) {
        pt_batch_abort(batch); /* the archive stays as it was */
        return 1;
    }
    if (pt_batch_commit(batch, &error) != PT_OK) {
        fprintf(stderr, "pack: %s\n", error.message);
        return 1;
    }
    return 0;
}
