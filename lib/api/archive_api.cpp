// pt_archive: reading an archive from its files or from memory.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api_boundary.h"
#include "archive_check.h"
#include "archive_format.h"
#include "archive_io.h"
#include "archive_paths.h"
#include "archive_reader.h"
#include "byte_source.h"
#include "packtools/archive.h"
#include "source_decoder.h"

namespace {

using datappend::ArchiveContents;
using datappend::StoredEntry;

// The contents an archive opened from files would have, read from two
// buffers. Nothing in memory is locked, and no journal can be left over.
ArchiveContents contentsInMemory(std::span<const std::uint8_t> data, std::span<const std::uint8_t> directory,
                                 const std::string& name) {
    ArchiveContents contents;
    contents.dataPath = name;
    contents.directoryPath = datappend::directoryPathFor(name);
    contents.dataLength = data.size();
    contents.directoryLength = directory.size();
    const auto start = data.first(std::min<std::size_t>(data.size(), datappend::DATA_FILE_INITIAL_SIZE));
    contents.dataStart.assign(start.begin(), start.end());
    const auto header = directory.first(std::min<std::size_t>(directory.size(), datappend::HEADER_SIZE));
    contents.directoryHeader.assign(header.begin(), header.end());
    const std::uint32_t count = datappend::countEntries(directory.size());
    contents.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = datappend::HEADER_SIZE + std::size_t{i} * datappend::DIR_ENTRY_SIZE;
        contents.entries.push_back(datappend::parseEntry(
            std::span<const std::uint8_t, datappend::DIR_ENTRY_SIZE>(directory.data() + at, datappend::DIR_ENTRY_SIZE)));
    }
    return contents;
}

}  // namespace

struct pt_archive {
    // Opened from a path: the files, locked while the handle lives.
    std::unique_ptr<datappend::ArchiveIo> io;
    std::unique_ptr<datappend::OpenArchive> files;
    // Opened from memory: the caller's buffers and what was read of them.
    std::span<const std::uint8_t> data;
    ArchiveContents inMemory;

    const ArchiveContents& contents() const { return files ? files->contents() : inMemory; }
};

namespace packtools::api {
namespace {

const StoredEntry* entryAt(const pt_archive* archive, std::size_t index) {
    if (archive == nullptr || index >= archive->contents().entries.size()) return nullptr;
    return &archive->contents().entries[index];
}

// An entry whose bytes do not lie inside the data file, in datinfo check's words.
pt_status pastTheEnd(const pt_archive& archive, std::size_t index, const StoredEntry& entry, pt_error* error) {
    return fail(error, PT_ERROR_DATA,
                datappend::describeEntry(index, entry) + ": its " + std::to_string(entry.size) + " bytes at " +
                    std::to_string(entry.dataOffset) + " run past the end of the data file (" +
                    std::to_string(archive.contents().dataLength) + " bytes)");
}

// Decodes, or only checks when output is null, the stored bytes of an entry.
pt_status decodeEntry(const pt_archive* archive, pt_decompressor* decompressor, std::size_t index,
                      std::uint8_t* output, std::size_t capacity, DecodeResult& result, pt_error* error) {
    const StoredEntry* entry = entryAt(archive, index);
    if (entry == nullptr || decompressor == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (!datappend::insideDataFile(*entry, archive->contents().dataLength)) {
        return pastTheEnd(*archive, index, *entry, error);
    }
    DecodeRequest request;
    request.storedEntry = true;
    request.output = output;
    request.capacity = capacity;
    if (archive->files) {
        vorlex::FileSource source(archive->files->dataFile().descriptor(), entry->dataOffset, entry->size);
        return decodeSource(source, buffersOf(*decompressor), request, result, error);
    }
    vorlex::MemorySource source(archive->data.subspan(entry->dataOffset, entry->size));
    return decodeSource(source, buffersOf(*decompressor), request, result, error);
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
        opened->io = std::make_unique<datappend::ArchiveIo>();
        opened->files = std::make_unique<datappend::OpenArchive>(*opened->io);
        std::string failure;
        if (!opened->files->open(data_path, failure)) return fail(error, PT_ERROR_IO, failure);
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
        opened->inMemory = contentsInMemory(opened->data, {static_cast<const std::uint8_t*>(directory), directory_size},
                                            name != nullptr ? name : "memory");
        *archive = opened.release();
        return succeed(error);
    });
}

void pt_archive_close(pt_archive* archive) { delete archive; }

size_t pt_archive_entry_count(const pt_archive* archive) {
    return archive == nullptr ? 0 : archive->contents().entries.size();
}

pt_status pt_archive_entry(const pt_archive* archive, size_t index, pt_entry* entry) {
    const StoredEntry* stored = entryAt(archive, index);
    if (stored == nullptr || entry == nullptr) return PT_ERROR_ARGUMENT;
    std::memcpy(entry->name, stored->nameField.data(), PT_ENTRY_NAME_SIZE);
    entry->size = stored->size;
    entry->data_offset = stored->dataOffset;
    return PT_OK;
}

pt_status pt_archive_find(const pt_archive* archive, const char* name, size_t* index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return PT_ERROR_ARGUMENT;
    // The name as its field would hold it: the first 12 bytes, then spaces.
    std::array<std::uint8_t, PT_ENTRY_NAME_SIZE> field;
    field.fill(' ');
    const std::size_t length = std::min<std::size_t>(std::strlen(name), PT_ENTRY_NAME_SIZE);
    std::memcpy(field.data(), name, length);
    const auto& entries = archive->contents().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].nameField == field) {
            *index = i;
            return PT_OK;
        }
    }
    return PT_ERROR_NOT_FOUND;
}

pt_status pt_archive_read_entry(const pt_archive* archive, size_t index, void* output, size_t output_capacity,
                                size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    const StoredEntry* entry = entryAt(archive, index);
    if (entry == nullptr || written == nullptr || (output == nullptr && output_capacity != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        if (!datappend::insideDataFile(*entry, archive->contents().dataLength)) {
            return pastTheEnd(*archive, index, *entry, error);
        }
        if (entry->size > output_capacity) {
            return fail(error, PT_ERROR_OUTPUT_TOO_SMALL, "the stored bytes do not fit the output buffer");
        }
        const std::span<std::uint8_t> into(static_cast<std::uint8_t*>(output), entry->size);
        if (archive->files) {
            const int failure = archive->files->dataFile().readExactAt(entry->dataOffset, into);
            if (failure != 0) {
                return fail(error, PT_ERROR_IO, "reading the data file failed: " + datappend::describeError(failure));
            }
        } else if (entry->size > 0) {
            std::memcpy(into.data(), archive->data.data() + entry->dataOffset, entry->size);
        }
        *written = entry->size;
        return succeed(error);
    });
}

pt_status pt_archive_entry_info(const pt_archive* archive, pt_decompressor* decompressor, size_t index,
                                pt_form* form, uint64_t* decoded_size, pt_error* error) {
    return guarded(error, [&] {
        DecodeResult result;
        const pt_status status = decodeEntry(archive, decompressor, index, nullptr, 0, result, error);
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
            decodeEntry(archive, decompressor, index, output != nullptr ? static_cast<std::uint8_t*>(output) : &none,
                        output_capacity, result, error);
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
        const ArchiveContents& contents = archive->contents();
        std::vector<datappend::Problem> problems = datappend::checkArchive(contents);
        for (std::size_t i = 0; decode_entries != 0 && i < contents.entries.size(); ++i) {
            const StoredEntry& entry = contents.entries[i];
            if (entry.size == 0 || !datappend::insideDataFile(entry, contents.dataLength)) continue;
            DecodeResult result;
            pt_error failure;
            const pt_status status = decodeEntry(archive, decompressor, i, nullptr, 0, result, &failure);
            const std::string name = datappend::describeEntry(i, entry);
            if (status == PT_ERROR_IO) {
                problems.push_back({datappend::Severity::Error, name + ": " + failure.message});
            } else if (status == PT_ERROR_DATA) {
                problems.push_back({datappend::Severity::Error, name + ": damaged vorlex container (offset " +
                                                                    std::to_string(failure.offset) + ": " +
                                                                    failure.message + ")"});
            } else if (status == PT_ERROR_NO_MEMORY) {
                return PT_ERROR_NO_MEMORY;
            }
        }
        for (const datappend::Problem& problem : problems) {
            const bool isError = problem.severity == datappend::Severity::Error;
            if (isError && errors != nullptr) ++*errors;
            if (!isError && warnings != nullptr) ++*warnings;
            if (report != nullptr) {
                report(user, isError ? PT_SEVERITY_ERROR : PT_SEVERITY_WARNING, problem.text.c_str());
            }
        }
        return PT_OK;
    });
}

}  // extern "C"
