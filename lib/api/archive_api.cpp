// pt_archive: reading an archive from its files or from memory.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "api_boundary.h"
#include "archive_check.h"
#include "archive_format.h"
#include "archive_io.h"
#include "archive_paths.h"
#include "archive_reader.h"
#include "entry_attribution.h"
#include "byte_source.h"
#include "packtools/archive.h"
#include "source_decoder.h"

struct pt_archive {
    // The files, locked while the handle lives; or the caller's buffers.
    datappend::ArchiveIo io;
    datappend::OpenArchive archive{io};
    // Opened from memory: the data file's bytes.
    std::span<const std::uint8_t> data;

    const datappend::ArchiveContents& contents() const { return archive.contents(); }

    // What may not be handed out, worked out on the first read of an entry
    // and kept: the files do not change while the handle lives. Reads may
    // come from several threads at once, hence the once_flag.
    const datappend::ExtractRefusals* refusals(int& failure) const {
        std::call_once(refusalsOnce_, [this] { refusalsFailure_ = refusals_.compute(archive); });
        failure = refusalsFailure_;
        return failure == 0 ? &refusals_ : nullptr;
    }

private:
    mutable std::once_flag refusalsOnce_;
    mutable datappend::ExtractRefusals refusals_;
    mutable int refusalsFailure_ = 0;
};

namespace packtools::api {
namespace {

using datappend::StoredEntry;

std::string directoryReadFailure(const pt_archive& archive, int failure) {
    return "cannot read the directory file " + archive.contents().directoryPath + ": " +
           datappend::describeError(failure);
}

// Reads entry `index`: PT_OK, PT_ERROR_ARGUMENT past the count, PT_ERROR_IO.
pt_status readEntry(const pt_archive* archive, std::size_t index, StoredEntry& entry, pt_error* error) {
    if (archive == nullptr || index >= archive->contents().entryCount) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    if (const int failure = archive->archive.readEntry(index, entry); failure != 0) {
        return fail(error, PT_ERROR_IO, directoryReadFailure(*archive, failure));
    }
    return PT_OK;
}

// An entry whose bytes do not lie inside the data file, in datinfo check's words.
pt_status pastTheEnd(const pt_archive& archive, std::size_t index, const StoredEntry& entry, pt_error* error) {
    return fail(error, PT_ERROR_DATA,
                datappend::describeEntry(index, entry) + ": its " + std::to_string(entry.size) + " bytes at " +
                    std::to_string(entry.dataOffset) + " run past the end of the data file (" +
                    std::to_string(archive.contents().dataLength) + " bytes)");
}

// What may be handed out as the entry's bytes.
enum class Trust {
    Checked,     // as datinfo extract: none that check reports an error for,
                 // nor one that may be another data file's
    Attributed,  // as datinfo list: none that may be another data file's
};

// PT_OK when the entry's bytes may be handed out at the given trust, else
// PT_ERROR_DATA with the reason.
pt_status mayHandOut(const pt_archive& archive, std::size_t index, const StoredEntry& entry, Trust trust,
                     pt_error* error) {
    if (!datappend::insideDataFile(entry, archive.contents().dataLength)) {
        return pastTheEnd(archive, index, entry, error);
    }
    // With one data file every entry is this file's; only a shared
    // directory file holds entries that are not.
    if (trust == Trust::Attributed && !archive.contents().sharedDirectory()) return PT_OK;
    int failure = 0;
    const datappend::ExtractRefusals* refusals = archive.refusals(failure);
    if (refusals == nullptr) return fail(error, PT_ERROR_IO, directoryReadFailure(archive, failure));
    if (trust == Trust::Attributed) {
        const datappend::Attribution at = refusals->attribution().of(index, entry);
        if (at.place != datappend::EntryPlace::Elsewhere && at.place != datappend::EntryPlace::Undecided) {
            return PT_OK;
        }
    }
    if (const auto refusal = refusals->of(archive.archive, index, entry)) {
        return fail(error, PT_ERROR_DATA, *refusal);
    }
    return PT_OK;
}

// Decodes, or only checks when output is null, the stored bytes of an entry.
pt_status decodeEntry(const pt_archive& archive, pt_decompressor* decompressor, const StoredEntry& entry,
                      std::uint8_t* output, std::size_t capacity, DecodeResult& result, pt_error* error) {
    DecodeRequest request;
    request.storedEntry = true;
    request.output = output;
    request.capacity = capacity;
    if (!archive.archive.inMemory()) {
        vorlex::FileSource source(archive.archive.dataFile().descriptor(), entry.dataOffset, entry.size);
        return decodeSource(source, buffersOf(*decompressor), request, result, error);
    }
    vorlex::MemorySource source(archive.data.subspan(entry.dataOffset, entry.size));
    return decodeSource(source, buffersOf(*decompressor), request, result, error);
}

// Reads entry `index`, sees that it may be handed out, and decodes it.
pt_status decodeEntryAt(const pt_archive* archive, pt_decompressor* decompressor, std::size_t index, Trust trust,
                        std::uint8_t* output, std::size_t capacity, DecodeResult& result, pt_error* error) {
    if (decompressor == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    StoredEntry entry;
    pt_status status = readEntry(archive, index, entry, error);
    if (status == PT_OK) status = mayHandOut(*archive, index, entry, trust, error);
    if (status != PT_OK) return status;
    return decodeEntry(*archive, decompressor, entry, output, capacity, result, error);
}

}  // namespace
}  // namespace packtools::api

using namespace packtools::api;

extern "C" {

pt_status pt_archive_open(const char* data_path, pt_archive** archive, pt_error* error) {
    if (archive != nullptr) *archive = nullptr;
    if (data_path == nullptr || archive == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        auto opened = std::make_unique<pt_archive>();
        std::string failure;
        if (!opened->archive.open(data_path, failure)) return fail(error, PT_ERROR_IO, failure);
        *archive = opened.release();
        return succeed(error);
    });
}

pt_status pt_archive_open_memory(const void* data, size_t data_size, const void* directory, size_t directory_size,
                                 const char* name, pt_archive** archive, pt_error* error) {
    if (archive != nullptr) *archive = nullptr;
    if (archive == nullptr || (data == nullptr && data_size != 0) || (directory == nullptr && directory_size != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        auto opened = std::make_unique<pt_archive>();
        opened->data = {static_cast<const std::uint8_t*>(data), data_size};
        opened->archive.openInMemory(opened->data, {static_cast<const std::uint8_t*>(directory), directory_size},
                                     name != nullptr ? name : "memory");
        *archive = opened.release();
        return succeed(error);
    });
}

void pt_archive_close(pt_archive* archive) { delete archive; }

size_t pt_archive_entry_count(const pt_archive* archive) {
    return archive == nullptr ? 0 : static_cast<size_t>(archive->contents().entryCount);
}

pt_status pt_archive_entry(const pt_archive* archive, size_t index, pt_entry* entry) {
    if (entry == nullptr) return PT_ERROR_ARGUMENT;
    StoredEntry stored;
    const pt_status status = readEntry(archive, index, stored, nullptr);
    if (status != PT_OK) return status;
    std::memcpy(entry->name, stored.nameField.data(), PT_ENTRY_NAME_SIZE);
    entry->size = stored.size;
    entry->data_offset = stored.dataOffset;
    return PT_OK;
}

pt_status pt_archive_find(const pt_archive* archive, const char* name, size_t* index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return PT_ERROR_ARGUMENT;
    return guarded(nullptr, [&] {
        // The name as its field would hold it: the first 12 bytes, then spaces.
        std::array<std::uint8_t, PT_ENTRY_NAME_SIZE> field;
        field.fill(' ');
        const std::size_t length = std::min<std::size_t>(std::strlen(name), PT_ENTRY_NAME_SIZE);
        std::memcpy(field.data(), name, length);
        bool found = false;
        const int failure = archive->archive.forEachEntry([&](std::uint64_t i, const StoredEntry& entry) {
            if (entry.nameField != field) return true;
            *index = static_cast<size_t>(i);
            found = true;
            return false;
        });
        if (found) return PT_OK;
        return failure != 0 ? PT_ERROR_IO : PT_ERROR_NOT_FOUND;
    });
}

pt_status pt_archive_read_entry(const pt_archive* archive, size_t index, void* output, size_t output_capacity,
                                size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (written == nullptr || (output == nullptr && output_capacity != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readEntry(archive, index, entry, error);
        if (status == PT_OK) status = mayHandOut(*archive, index, entry, Trust::Checked, error);
        if (status != PT_OK) return status;
        if (entry.size > output_capacity) {
            return fail(error, PT_ERROR_OUTPUT_TOO_SMALL, "the stored bytes do not fit the output buffer");
        }
        const std::span<std::uint8_t> into(static_cast<std::uint8_t*>(output), entry.size);
        if (!archive->archive.inMemory()) {
            const int failure = archive->archive.dataFile().readExactAt(entry.dataOffset, into);
            if (failure != 0) {
                return fail(error, PT_ERROR_IO, "reading the data file failed: " + datappend::describeError(failure));
            }
        } else if (entry.size > 0) {
            std::memcpy(into.data(), archive->data.data() + entry.dataOffset, entry.size);
        }
        *written = entry.size;
        return succeed(error);
    });
}

pt_status pt_archive_entry_info(const pt_archive* archive, pt_decompressor* decompressor, size_t index,
                                pt_form* form, uint64_t* decoded_size, pt_error* error) {
    return guarded(error, [&] {
        DecodeResult result;
        const pt_status status =
            decodeEntryAt(archive, decompressor, index, Trust::Attributed, nullptr, 0, result, error);
        if (status != PT_OK) return status;
        if (form != nullptr) *form = result.form;
        if (decoded_size != nullptr) *decoded_size = result.decodedLength;
        return PT_OK;
    });
}

pt_status pt_archive_decode_entry(const pt_archive* archive, pt_decompressor* decompressor, size_t index,
                                  void* output, size_t output_capacity, size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (written == nullptr || (output == nullptr && output_capacity != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        std::uint8_t none = 0;
        DecodeResult result;
        const pt_status status =
            decodeEntryAt(archive, decompressor, index, Trust::Checked,
                          output != nullptr ? static_cast<std::uint8_t*>(output) : &none, output_capacity, result,
                          error);
        if (status != PT_OK) return status;
        *written = static_cast<std::size_t>(result.decodedLength);
        return PT_OK;
    });
}

pt_status pt_archive_check(const pt_archive* archive, int decode_entries, pt_decompressor* decompressor,
                           pt_problem_callback report, void* user, size_t* errors, size_t* warnings) {
    if (errors != nullptr) *errors = 0;
    if (warnings != nullptr) *warnings = 0;
    if (archive == nullptr || (decode_entries != 0 && decompressor == nullptr)) return PT_ERROR_ARGUMENT;
    return guarded(nullptr, [&] {
        const auto tell = [&](datappend::Severity severity, const std::string& text) {
            const bool isError = severity == datappend::Severity::Error;
            if (isError && errors != nullptr) ++*errors;
            if (!isError && warnings != nullptr) ++*warnings;
            if (report != nullptr) report(user, isError ? PT_SEVERITY_ERROR : PT_SEVERITY_WARNING, text.c_str());
        };
        datappend::checkArchive(archive->archive,
                                [&](const datappend::Problem& problem) { tell(problem.severity, problem.text); });
        if (decode_entries == 0) return PT_OK;
        // As datinfo check -d: every stored file that is this data file's
        // and lies inside it is decoded.
        const datappend::ArchiveContents& contents = archive->contents();
        datappend::EntryAttribution attribution;
        bool outOfMemory = false;
        int failure = attribution.compute(archive->archive);
        if (failure == 0) {
            failure = archive->archive.forEachEntry([&](std::uint64_t i, const StoredEntry& entry) {
                const datappend::EntryPlace place = attribution.of(i, entry).place;
                if (place == datappend::EntryPlace::Elsewhere || place == datappend::EntryPlace::Undecided ||
                    entry.size == 0 || !datappend::insideDataFile(entry, contents.dataLength)) {
                    return true;
                }
                DecodeResult result;
                pt_error problem;
                const pt_status status = decodeEntry(*archive, decompressor, entry, nullptr, 0, result, &problem);
                const std::string name = datappend::describeEntry(i, entry);
                if (status == PT_ERROR_IO) {
                    tell(datappend::Severity::Error, name + ": " + problem.message);
                } else if (status == PT_ERROR_DATA) {
                    tell(datappend::Severity::Error, name + ": damaged vorlex container (offset " +
                                                         std::to_string(problem.offset) + ": " + problem.message +
                                                         ")");
                } else if (status == PT_ERROR_NO_MEMORY) {
                    outOfMemory = true;
                    return false;
                }
                return true;
            });
        }
        if (outOfMemory) return PT_ERROR_NO_MEMORY;
        if (failure != 0) tell(datappend::Severity::Error, directoryReadFailure(*archive, failure));
        return PT_OK;
    });
}

}  // extern "C"
