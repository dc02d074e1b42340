/* sync ARCHIVE.DAT FILE...: makes the archive hold exactly these files, in
 * this order, each stored as it is under its base name (the text after the
 * last '/' or '\'). A missing archive is created.
 *
 * Afterwards both archive files are byte for byte what appending the files
 * to a new archive would give; the old entries that are gone are gone. The
 * new pair is written beside the old one and put in place at once, so a
 * reader sees the old archive or the new one, never a mix. A file whose
 * bytes are those of its entry already is copied from the old data file,
 * not read again; when the archive already is the result nothing is written
 * at all. A file that cannot be read leaves the old archive as it was.
 * Ctrl-C stops it cleanly too.
 *
 * Build against an installed libpacktools:
 *     cc -std=c11 sync.c $(pkg-config --cflags --libs packtools) -o sync */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <packtools/packtools.h>

static volatile sig_atomic_t stopSignal = 0;

static void noteSignal(int signal) {
    if (stopSignal == 0) stopSignal = signal;
}

/* The sync asks this at its safe points. */
static int interrupted(void* user) {
    (void)user;
    return (int)stopSignal;
}

static void notice(void* user, pt_notice_kind kind, size_t item, const char* path, const char* text) {
    (void)user;
    (void)kind;
    (void)item;
    (void)path;
    fprintf(stderr, "sync: %s\n", text);
}

static const char* baseName(const char* path) {
    const char* base = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') base = at + 1;
    }
    return base;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sync ARCHIVE.DAT FILE...\n");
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

    /* NULL settings: stored as they are, waiting for the locks as long as
     * it takes. */
    pt_error error;
    pt_sync* sync = NULL;
    if (pt_sync_begin(argv[1], &options, NULL, &sync, &error) != PT_OK) {
        fprintf(stderr, "sync: %s\n", error.message);
        return 1;
    }
    /* The files are only named here; the commit reads them. */
    for (int i = 2; i < argc; ++i) {
        if (pt_sync_add_file(sync, argv[i], baseName(argv[i]), &error) != PT_OK) {
            fprintf(stderr, "sync: %s: %s\n", argv[i], error.message);
            pt_sync_abort(sync); /* the archive is not touched */
            return 1;
        }
    }
    pt_sync_report report;
    if (pt_sync_commit(sync, &report, &error) != PT_OK) {
        fprintf(stderr, "sync: %s\n", error.message);
        return 1;
    }
    if (report.up_to_date) {
        printf("%s: up to date (%zu files)\n", argv[1], report.items);
    } else {
        printf("%s: %zu files, %zu copied unchanged\n", argv[1], report.items, report.reused);
    }
    return 0;
}
