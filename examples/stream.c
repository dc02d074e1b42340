/* stream ARCHIVE.DAT NAME: writes the stored file NAME to standard output,
 * the way an engine reads its packs.
 *
 * Both archive files are mapped into memory and the archive is opened from
 * there, so nothing is read until it is needed. NAME is found exactly as
 * the directory stores it, and its bytes are pulled through an entry reader
 * 4 KB at a time: a stored vorlex file is decoded as it goes, anything else
 * comes out as stored. Memory stays one block whatever the entry's size. A
 * damaged vorlex file is written up to its fault, then a message goes to
 * standard error and it ends with status 1, as for a missing entry.
 *
 * The pack must not be appended to while it is mapped (an append writes
 * its counts and slot table in place); engines ship packs read-only. On
 * Windows the files are read into memory whole instead of mapped.
 *
 * Build against an installed libpacktools:
 *     cc -std=c11 stream.c $(pkg-config --cflags --libs packtools) -o stream */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <packtools/packtools.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* A file's bytes in memory: mapped, or read whole on Windows. */
typedef struct mapped_file {
    void* bytes;
    size_t size;
} mapped_file;

#ifdef _WIN32
static int mapFile(const char* path, mapped_file* file) {
    FILE* in = fopen(path, "rb");
    if (in == NULL) return 0;
    int ok = fseek(in, 0, SEEK_END) == 0;
    const long size = ok ? ftell(in) : -1;
    ok = size >= 0 && fseek(in, 0, SEEK_SET) == 0;
    file->size = ok ? (size_t)size : 0;
    file->bytes = ok ? malloc(file->size + 1) : NULL;
    ok = file->bytes != NULL && fread(file->bytes, 1, file->size, in) == file->size;
    fclose(in);
    if (!ok) free(file->bytes);
    return ok;
}

static void unmapFile(mapped_file* file) { free(file->bytes); }
#else
static int mapFile(const char* path, mapped_file* file) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return 0;
    struct stat status;
    int ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (uintmax_t)status.st_size <= SIZE_MAX;
    file->size = ok ? (size_t)status.st_size : 0;
    file->bytes = NULL;
    /* An empty file cannot be mapped, and needs no bytes. */
    if (ok && file->size > 0) {
        file->bytes = mmap(NULL, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
        ok = file->bytes != MAP_FAILED;
        if (!ok) file->bytes = NULL;
    }
    close(fd);
    return ok;
}

static void unmapFile(mapped_file* file) {
    if (file->bytes != NULL) munmap(file->bytes, file->size);
}
#endif

static int failed(const char* what, const pt_error* error) {
    if (error->has_offset) {
        fprintf(stderr, "stream: %s: offset %llu: %s\n", what, (unsigned long long)error->offset, error->message);
    } else {
        fprintf(stderr, "stream: %s: %s\n", what, error->message);
    }
    return 1;
}

/* Writes entry `index` to standard output through a reader. */
static int streamEntry(const pt_archive* archive, size_t index, const char* name) {
    pt_error error;
    pt_entry_reader* reader = NULL;
    if (pt_entry_reader_open(archive, index, PT_ENTRY_DECODED_OR_STORED, &reader, &error) != PT_OK) {
        return failed(name, &error);
    }
    unsigned char piece[4096];
    int status = 0;
    for (;;) {
        size_t written = 0;
        if (pt_entry_reader_read(reader, piece, sizeof piece, &written, &error) != PT_OK) {
            status = failed(name, &error);
            break;
        }
        if (written == 0) break;
        if (fwrite(piece, 1, written, stdout) != written) {
            fprintf(stderr, "stream: standard output: write failed\n");
            status = 1;
            break;
        }
    }
    pt_entry_reader_close(reader);
    if (fflush(stdout) != 0 && status == 0) {
        fprintf(stderr, "stream: standard output: write failed\n");
        status = 1;
    }
    return status;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "Usage: stream ARCHIVE.DAT NAME\n");
        return 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char directoryPath[4096];
    size_t length = 0;
    if (pt_directory_path_for(argv[1], directoryPath, sizeof directoryPath, &length) != PT_OK) {
        fprintf(stderr, "stream: %s: not a data file's path\n", argv[1]);
        return 1;
    }
    mapped_file data;
    mapped_file directory;
    if (!mapFile(argv[1], &data)) {
        fprintf(stderr, "stream: cannot map %s\n", argv[1]);
        return 1;
    }
    if (!mapFile(directoryPath, &directory)) {
        fprintf(stderr, "stream: cannot map %s\n", directoryPath);
        unmapFile(&data);
        return 1;
    }

    int status = 1;
    pt_error error;
    pt_archive* archive = NULL;
    size_t index = 0;
    if (pt_archive_open_memory(data.bytes, data.size, directory.bytes, directory.size, argv[1], &archive, &error) !=
        PT_OK) {
        failed(argv[1], &error);
    } else if (pt_archive_find(archive, argv[2], &index) != PT_OK) {
        fprintf(stderr, "stream: %s: no entry of that name in %s\n", argv[2], argv[1]);
    } else {
        status = streamEntry(archive, index, argv[2]);
    }
    pt_archive_close(archive);
    unmapFile(&directory);
    unmapFile(&data);
    return status;
}
