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

#include <packtools/packtools.h>

static volatile sig_atomic_t stopSignal = 0;

static void noteSignal(int signal) {
    if (stopSignal == 0) stopSignal = signal;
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
    FILE* file = fopen(path, "rb");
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

/* SIGINT and SIGTERM are noted for the interrupt check. No SA_RESTART: a
 * wait for the archive's locks ends on Ctrl-C too. Windows' C runtime has
 * signal() alone, whose SIGINT handler Ctrl-C calls. */
static void catchSignals(void) {
#ifdef _WIN32
    signal(SIGINT, noteSignal);
    signal(SIGTERM, noteSignal);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
#endif
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pack ARCHIVE.DAT FILE...\n");
        return 2;
    }
    catchSignals();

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
