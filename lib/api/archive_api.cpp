// pt_archive: reading an archive from its files, from memory or through the
// caller's functions.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api_boundary.h"
#include "append_support.h"
#include "archive_check.h"
#include "archive_format.h"
#include "archive_io.h"
#include "archive_paths.h"
#include "archive_reader.h"
#include "entry_attribution.h"
#include "file_status.h"
#include "name_index.h"
#include "byte_source.h"
#include "caller_files.h"
#include "decode_to_new_memory.h"
#include "output_file.h"
#include "packtools/archive.h"
#include "source_decoder.h"
#include "source_stream.h"
#include "system_errors.h"

struct pt_output_folder {
    packtools::OutputFolder folder;
};

struct pt_archive {
    // The files, locked while the handle lives; or the caller's buffers.
    // (The io bounds the wait for the locks at the open.)
    packtools::api::CallbackIo io{nullptr};
    datappend::OpenArchive archive{io};
    // Opened from memory or through callbacks: the two files' bytes as the
    // caller gives them, and for memory the data file's buffer itself.
    std::unique_ptr<datappend::CallerBytes> dataBytes;
    std::unique_ptr<datappend::CallerBytes> directoryBytes;
    std::span<const std::uint8_t> data;
    bool inMemory = false;
    // Told every message of a failure in full (pt_archive_open_whole_message).
    pt_failure_callback failure = nullptr;
    void* failureUser = nullptr;

    const datappend::ArchiveContents& contents() const { return archive.contents(); }

    // What may not be handed out, worked out on the first read of an entry
    // and kept: the files do not change while the handle lives. Reads may
    // come from several threads at once, hence the once_flag.
    const datappend::ExtractRefusals* refusals(int& failure) const {
        std::call_once(refusalsOnce_, [this] { refusalsFailure_ = refusals_.compute(archive); });
        failure = refusalsFailure_;
        return failure == 0 ? &refusals_ : nullptr;
    }

    // The index of the entries' names that lookups use, built on the first
    // lookup and kept; `failure` as for refusals(), the index then holding
    // the entries read before the failed read.
    const datappend::NameIndex& names(int& failure) const {
        std::call_once(namesOnce_, [this] { namesFailure_ = names_.build(archive); });
        failure = namesFailure_;
        return names_;
    }

private:
    mutable std::once_flag refusalsOnce_;
    mutable datappend::ExtractRefusals refusals_;
    mutable int refusalsFailure_ = 0;

    mutable std::once_flag namesOnce_;
    mutable datappend::NameIndex names_;
    mutable int namesFailure_ = 0;
};

namespace packtools::api {
namespace {

using datappend::StoredEntry;

// Tells the handle's failure callback, when it has one, the whole message.
void tell(const pt_archive* archive, std::string_view message) {
    if (archive == nullptr || archive->failure == nullptr) return;
    const std::string text(message);
    archive->failure(archive->failureUser, text.c_str());
}

// fail() for a call on a handle: the callback hears the message uncut.
pt_status failOn(const pt_archive* archive, pt_error* error, pt_status status, std::string_view message) {
    tell(archive, message);
    return fail(error, status, message);
}

pt_status failOnAt(const pt_archive* archive, pt_error* error, pt_status status, std::uint64_t offset,
                   std::string_view message) {
    tell(archive, message);
    return failAt(error, status, offset, message);
}

std::string directoryReadFailure(const pt_archive& archive, int failure) {
    return "cannot read the directory file " + archive.contents().directoryPath + ": " +
           datappend::describeError(failure);
}

// Reads entry `index`: PT_OK, PT_ERROR_ARGUMENT past the count, PT_ERROR_IO.
// `prefix` goes before the message of a failed read.
pt_status readEntry(const pt_archive* archive, std::size_t index, StoredEntry& entry, pt_error* error,
                    const std::string& prefix = "") {
    if (archive == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (index >= archive->contents().entryCount) return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    if (const int failure = archive->archive.readEntry(index, entry); failure != 0) {
        return failOn(archive, error, PT_ERROR_IO, prefix + directoryReadFailure(*archive, failure));
    }
    return PT_OK;
}

// An entry whose bytes do not lie inside the data file, in datinfo check's words.
pt_status pastTheEnd(const pt_archive& archive, std::size_t index, const StoredEntry& entry, pt_error* error,
                     const std::string& prefix) {
    return failOn(&archive, error, PT_ERROR_DATA,
                  prefix + datappend::describeEntry(index, entry) + ": its " + std::to_string(entry.size) +
                      " bytes at " + std::to_string(entry.dataOffset) + " run past the end of the data file (" +
                      std::to_string(archive.contents().dataLength) + " bytes)");
}

// What may be handed out as the entry's bytes.
enum class Trust {
    Checked,     // as datinfo extract: none that check reports an error for,
                 // nor one that may be another data file's
    Attributed,  // as datinfo list: none that may be another data file's
};

// PT_OK when the entry's bytes may be handed out at the given trust, else
// PT_ERROR_DATA with the reason (after `prefix`).
pt_status mayHandOut(const pt_archive& archive, std::size_t index, const StoredEntry& entry, Trust trust,
                     pt_error* error, const std::string& prefix = "") {
    const bool inside = datappend::insideDataFile(entry, archive.contents().dataLength);
    const bool shared = archive.archive.sharedDirectory();
    // With a shared directory file, whether the entry is this data file's
    // at all is told first, as datinfo extract tells it; an entry of another
    // data file is not "past the end" of this one.
    if (!inside && (!shared || trust == Trust::Attributed)) return pastTheEnd(archive, index, entry, error, prefix);
    // With one data file every entry is this file's; only a shared
    // directory file holds entries that are not.
    if (trust == Trust::Attributed && !shared) return PT_OK;
    int failure = 0;
    const datappend::ExtractRefusals* refusals = archive.refusals(failure);
    if (refusals == nullptr) {
        return failOn(&archive, error, PT_ERROR_IO, prefix + directoryReadFailure(archive, failure));
    }
    if (trust == Trust::Attributed) {
        const datappend::Attribution at = refusals->attribution().of(index, entry);
        if (at.place != datappend::EntryPlace::Elsewhere && at.place != datappend::EntryPlace::Undecided) {
            return PT_OK;
        }
    }
    if (const auto refusal = refusals->of(archive.archive, index, entry)) {
        return failOn(&archive, error, PT_ERROR_DATA, prefix + *refusal);
    }
    if (!inside) return pastTheEnd(archive, index, entry, error, prefix);
    return PT_OK;
}

// Reads entry `index` and sees that its bytes may be handed out at `trust`:
// what every call that hands out an entry's bytes does first.
pt_status readHandedOut(const pt_archive* archive, std::size_t index, Trust trust, StoredEntry& entry,
                        pt_error* error) {
    const pt_status status = readEntry(archive, index, entry, error);
    return status == PT_OK ? mayHandOut(*archive, index, entry, trust, error) : status;
}

// Where entry `index` (read as `entry`) has its bytes, as datinfo list
// tells it: PT_OK, or PT_ERROR_IO when the directory cannot be read.
pt_status placeOf(const pt_archive& archive, std::uint64_t index, const StoredEntry& entry, pt_entry_place& place,
                  pt_error* error) {
    const datappend::ArchiveContents& contents = archive.contents();
    if (archive.archive.sharedDirectory()) {
        int failure = 0;
        const datappend::ExtractRefusals* refusals = archive.refusals(failure);
        if (refusals == nullptr) return failOn(&archive, error, PT_ERROR_IO, directoryReadFailure(archive, failure));
        const datappend::EntryPlace at = refusals->attribution().of(index, entry).place;
        if (at == datappend::EntryPlace::Elsewhere || at == datappend::EntryPlace::Undecided) {
            place = at == datappend::EntryPlace::Elsewhere ? PT_ENTRY_ELSEWHERE : PT_ENTRY_UNDECIDED;
            return PT_OK;
        }
    }
    place = datappend::insideDataFile(entry, contents.dataLength) ? PT_ENTRY_HERE : PT_ENTRY_PAST_THE_END;
    return PT_OK;
}

// Reads `into.size()` stored bytes from `offset` of the data file (or of
// the data in memory, which must hold them): 0 or an errno value.
int readStored(const pt_archive& archive, std::uint64_t offset, std::span<std::uint8_t> into) {
    if (!archive.archive.fromCaller()) return archive.archive.dataFile().readExactAt(offset, into);
    return archive.dataBytes->readExactAt(offset, into);
}

// An entry's stored bytes as a source: a stretch of the data file, read
// with positioned reads, or the caller's bytes.
std::unique_ptr<vorlex::ByteSource> storedSource(const pt_archive& archive, const StoredEntry& entry) {
    if (!archive.archive.fromCaller()) {
        return std::make_unique<vorlex::FileSource>(archive.archive.dataFile().descriptor(), entry.dataOffset,
                                                    entry.size);
    }
    if (archive.inMemory) return std::make_unique<vorlex::MemorySource>(archive.data.subspan(entry.dataOffset, entry.size));
    return std::make_unique<CallerSource>(*archive.dataBytes, entry.dataOffset, entry.size);
}

std::string readFailure(int failure) { return "reading the data file failed: " + datappend::describeError(failure); }

// decodeSource on the stored bytes of an entry; the handle's failure
// callback hears the message of a failure when `told`.
pt_status decodeStored(const pt_archive& archive, const StoredEntry& entry, vorlex::ChainBuffers& buffers,
                       const DecodeRequest& request, DecodeResult& result, pt_error* error, bool told = true) {
    pt_error local;
    pt_error* const into = error != nullptr ? error : &local;
    const std::unique_ptr<vorlex::ByteSource> source = storedSource(archive, entry);
    const pt_status status = decodeSource(*source, buffers, request, result, into);
    if (told && status != PT_OK && status != PT_ERROR_INTERRUPTED) tell(&archive, into->message);
    return status;
}

// Decodes, or only checks when output is null, the stored bytes of an entry.
pt_status decodeEntry(const pt_archive& archive, pt_decompressor* decompressor, const StoredEntry& entry,
                      std::uint8_t* output, std::size_t capacity, DecodeResult& result, pt_error* error) {
    DecodeRequest request;
    request.storedEntry = true;
    request.output = output;
    request.capacity = capacity;
    return decodeStored(archive, entry, buffersOf(*decompressor), request, result, error);
}

// Reads entry `index`, sees that it may be handed out, and decodes it.
pt_status decodeEntryAt(const pt_archive* archive, pt_decompressor* decompressor, std::size_t index, Trust trust,
                        std::uint8_t* output, std::size_t capacity, DecodeResult& result, pt_error* error) {
    if (decompressor == nullptr) return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    StoredEntry entry;
    if (const pt_status status = readHandedOut(archive, index, trust, entry, error); status != PT_OK) return status;
    return decodeEntry(*archive, decompressor, entry, output, capacity, result, error);
}

// Stored bytes are copied out through a buffer of this size.
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;

// Where an extraction writes: a path, a name in an output folder, or (no
// path and no folder) standard output.
struct OutputTarget {
    const char* path = nullptr;
    const pt_output_folder* folder = nullptr;

    // The output as messages name it.
    std::string text() const {
        if (folder != nullptr) {
            const std::string& in = folder->folder.path();
            if (in == ".") return path;
            return in.ends_with('/') ? in + path : in + "/" + path;
        }
        return path != nullptr ? path : "standard output";
    }
};

// One run of pt_archive_extract_entry: the archive's side and the output's.
class Extraction {
public:
    Extraction(const pt_archive& archive, std::size_t index, const StoredEntry& entry, const OutputTarget& target,
               const pt_file_options* options, pt_error* error)
        : archive_(archive),
          entry_(entry),
          target_(target),
          outputName_(target.text()),
          entryText_(archive.contents().dataPath + ": " + datappend::describeEntry(index, entry) + ": "),
          options_(options != nullptr ? *options : pt_file_options{}),
          error_(error) {}

    pt_status run(unsigned flags) {
        pt_status status = open((flags & PT_EXTRACT_REPLACE) != 0, (flags & PT_EXTRACT_NO_SYNC) != 0);
        if (status != PT_OK) return status;
        status = (flags & PT_EXTRACT_DECODE) != 0 ? copyDecoded() : copyStored();
        if (status == PT_OK) {
            if (const auto failure = output_.commit()) status = outputFailed(*failure);
        }
        if (status != PT_OK) {
            // What a failed output left behind, when not as it was, is a
            // message of its own after the failure's.
            if (const std::optional<std::string> note = output_.discard()) tell(&archive_, outputName_ + ": " + *note);
            return status;
        }
        return succeed(error_);
    }

private:
    pt_status open(bool replace, bool deferSync) {
        // Writing over either file of the archive would change it, whatever
        // name the output goes by.
        std::optional<packtools::FileIdentity> data;
        std::optional<packtools::FileIdentity> directory;
        if (!archive_.archive.fromCaller()) {
            data = packtools::identityOf(archive_.archive.dataFile().descriptor());
            directory = packtools::identityOf(archive_.archive.directoryFile().descriptor());
        }
        // (A name in an output folder is never followed, and an existing
        // file there is replaced by a rename, never written: this look by
        // path only gives the clearer message.)
        const bool toStandardOutput = target_.path == nullptr;
        const std::string path = toStandardOutput ? "" : target_.folder != nullptr ? outputName_ : target_.path;
        const auto links = target_.folder != nullptr ? packtools::platform::Links::DO_NOT_FOLLOW
                                                     : packtools::platform::Links::FOLLOW;
        packtools::platform::FileStatus existing;
        if (!toStandardOutput && packtools::platform::pathStatus(path.c_str(), existing, links) == 0 &&
            (existing.identity == data || existing.identity == directory)) {
            return isTheArchive();
        }
        packtools::OutputOptions output;
        output.mode = toStandardOutput ? packtools::OutputMode::StandardOutput
                      : replace        ? packtools::OutputMode::Replace
                                       : packtools::OutputMode::CreateOnly;
        output.deferSync = deferSync;
        output.mustNotBe = data;
        output.refuseStreams = false;
        // A pipe, device or socket under the output name is refused at once:
        // opening a pipe would wait for a reader.
        output.refuseNonRegular = true;
        // The library installs no signal handler: the caller's interrupt
        // check stops the copy, and the unfinished output is removed then.
        output.cleanUpOnSignals = false;
        // A write that a signal cuts short (a full pipe on standard output)
        // asks the check too, so a stalled reader cannot hold the run.
        output.interrupted = [this] { return stopAsked(); };
        const auto failure = target_.folder != nullptr
                                 ? output_.openIn(target_.folder->folder, target_.path, output)
                                 : output_.open(toStandardOutput ? "" : target_.path, output);
        if (failure) return outputFailed(*failure);
        return PT_OK;
    }

    pt_status outputFailed(const packtools::OutputFailure& failure) {
        // The data file itself, which became the output's name meanwhile.
        if (failure.problem == packtools::OutputProblem::IsInput) return isTheArchive();
        if (failure.problem == packtools::OutputProblem::Interrupted) return interrupted();
        const pt_status status =
            failure.problem == packtools::OutputProblem::AlreadyExists ? PT_ERROR_EXISTS : PT_ERROR_IO;
        return failOn(&archive_, error_, status, outputName_ + ": " + failure.reason());
    }

    pt_status isTheArchive() {
        return failOn(&archive_, error_, PT_ERROR_REFUSED, outputName_ + " is a file of the archive itself");
    }

    // Whether the caller's interrupt check asks to stop.
    bool stopAsked() const {
        return options_.interrupted != nullptr && options_.interrupted(options_.interrupted_user) != 0;
    }
    pt_status interrupted() { return failOn(&archive_, error_, PT_ERROR_INTERRUPTED, outputName_ + ": interrupted"); }
    void progress(std::uint64_t done) const {
        if (options_.progress != nullptr) options_.progress(options_.progress_user, done, entry_.size);
    }

    pt_status copyStored() {
        std::vector<std::uint8_t> buffer(std::min<std::size_t>(COPY_CHUNK, entry_.size));
        for (std::uint64_t done = 0; done < entry_.size;) {
            if (stopAsked()) return interrupted();
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry_.size - done));
            const std::span<std::uint8_t> chunk(buffer.data(), count);
            if (const int failure = readStored(archive_, entry_.dataOffset + done, chunk); failure != 0) {
                return failOn(&archive_, error_, PT_ERROR_IO, entryText_ + readFailure(failure));
            }
            if (const auto failure = output_.write(chunk.data(), chunk.size())) return outputFailed(*failure);
            done += count;
            progress(done);
        }
        return stopAsked() ? interrupted() : PT_OK;
    }

    pt_status copyDecoded() {
        std::optional<packtools::OutputFailure> writeFailure;
        bool stopped = false;
        const vorlex::BlockHandler onBlock = [&](std::span<const std::uint8_t> block, std::uint64_t position) {
            if (stopAsked()) {
                stopped = true;
                return false;
            }
            writeFailure = output_.write(block.data(), block.size());
            progress(position);
            return !writeFailure;
        };
        DecodeRequest request;
        request.storedEntry = true;
        request.onBlock = &onBlock;
        DecodeResult result;
        vorlex::ChainBuffers buffers;
        pt_error decodeError;
        // The decoder's message is told below, named after the entry.
        const pt_status status = decodeStored(archive_, entry_, buffers, request, result, &decodeError, false);
        if (status == PT_ERROR_INTERRUPTED) {
            if (writeFailure) return outputFailed(*writeFailure);
            return interrupted();
        }
        if (status == PT_ERROR_IO) {
            return failOn(&archive_, error_, PT_ERROR_IO, entryText_ + decodeError.message);
        }
        if (status == PT_ERROR_DATA || status == PT_ERROR_NOT_COMPRESSED) {
            const char* what =
                status == PT_ERROR_DATA ? "damaged vorlex container" : "not a vorlex container or bare chain";
            return failOnAt(&archive_, error_, status, decodeError.offset,
                            entryText_ + what + " (offset " + std::to_string(decodeError.offset) + ": " +
                                decodeError.message + ")");
        }
        if (status != PT_OK) return failOn(&archive_, error_, status, decodeError.message);
        return stopAsked() ? interrupted() : PT_OK;
    }

    const pt_archive& archive_;
    const StoredEntry entry_;
    const OutputTarget target_;
    const std::string outputName_;
    const std::string entryText_;  // "DATA_PATH: entry N (\"NAME\"): "
    const pt_file_options options_;
    pt_error* const error_;
    packtools::OutputFile output_;
};

// pt_archive_extract_entry and pt_archive_extract_entry_into, past their arguments.
pt_status extractEntry(const pt_archive* archive, size_t index, const OutputTarget& target, unsigned flags,
                       const pt_file_options* options, pt_error* error) {
    const pt_status status = guarded(error, [&] {
        const std::string prefix = archive->contents().dataPath + ": ";
        StoredEntry entry;
        pt_status checked = readEntry(archive, index, entry, error, prefix);
        if (checked == PT_OK) checked = mayHandOut(*archive, index, entry, Trust::Checked, error, prefix);
        if (checked != PT_OK) return checked;
        return Extraction(*archive, index, entry, target, options, error).run(flags);
    });
    // The output is gone by now (discarded as the run unwound); the message
    // of a failure that escaped as an exception still reaches the callback.
    if (status == PT_ERROR_NO_MEMORY || status == PT_ERROR_INTERNAL) {
        tell(archive, status == PT_ERROR_NO_MEMORY ? "out of memory" : "unexpected failure inside the library");
    }
    return status;
}

// The status of a failed open: the lock another program held too long, a
// file that does not exist, or any other reason a file cannot be read.
pt_status openFailureStatus(const datappend::OpenArchive& archive) {
    const int cause = archive.openError();
    if (cause == datappend::LOCK_TIMED_OUT) return PT_ERROR_BUSY;
    if (cause == ENOENT) return PT_ERROR_MISSING;
    return PT_ERROR_IO;
}

// Looks up the entry whose name field holds `name`'s first 12 bytes filled
// with spaces, through the handle's index: PT_OK with `index`,
// PT_ERROR_NOT_FOUND, or PT_ERROR_IO when the directory could not be read
// in full and the name is not among the entries read.
pt_status findField(const pt_archive& archive, const char* name, size_t& index) {
    datappend::NameField field;
    field.fill(' ');
    const std::size_t length = std::min<std::size_t>(std::strlen(name), PT_ENTRY_NAME_SIZE);
    std::memcpy(field.data(), name, length);
    int failure = 0;
    const std::optional<std::uint64_t> found = archive.names(failure).find(field);
    if (found) {
        index = static_cast<size_t>(*found);
        return PT_OK;
    }
    return failure != 0 ? PT_ERROR_IO : PT_ERROR_NOT_FOUND;
}

}  // namespace
}  // namespace packtools::api

using namespace packtools::api;

extern "C" {

pt_status pt_archive_open_with(const char* data_path, const pt_open_settings* settings, pt_archive** archive,
                               pt_error* error) {
    if (archive != nullptr) *archive = nullptr;
    pt_open_settings chosen{sizeof(pt_open_settings), PT_WAIT_FOREVER, nullptr, nullptr};
    if (settings != nullptr) {
        if (settings->size < sizeof(pt_open_settings)) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
        chosen.lock_timeout_ms = settings->lock_timeout_ms;
        chosen.failure = settings->failure;
        chosen.failure_user = settings->failure_user;
    }
    const auto refuse = [&](pt_status status, const std::string& message) {
        if (chosen.failure != nullptr) chosen.failure(chosen.failure_user, message.c_str());
        return fail(error, status, message);
    };
    if (data_path == nullptr || archive == nullptr) return refuse(PT_ERROR_ARGUMENT, "invalid argument");
    const pt_status status = guarded(error, [&] {
        auto opened = std::make_unique<pt_archive>();
        opened->io.limitLockWait(chosen.lock_timeout_ms);
        std::string reason;
        if (!opened->archive.open(data_path, reason)) return refuse(openFailureStatus(opened->archive), reason);
        opened->failure = chosen.failure;
        opened->failureUser = chosen.failure_user;
        *archive = opened.release();
        return succeed(error);
    });
    if (status == PT_ERROR_NO_MEMORY || status == PT_ERROR_INTERNAL) {
        refuse(status, status == PT_ERROR_NO_MEMORY ? "out of memory" : "unexpected failure inside the library");
    }
    return status;
}

pt_status pt_archive_open_whole_message(const char* data_path, pt_archive** archive, pt_failure_callback failure,
                                        void* failure_user, pt_error* error) {
    const pt_open_settings settings{sizeof(pt_open_settings), PT_WAIT_FOREVER, failure, failure_user};
    return pt_archive_open_with(data_path, &settings, archive, error);
}

pt_status pt_archive_open(const char* data_path, pt_archive** archive, pt_error* error) {
    return pt_archive_open_with(data_path, nullptr, archive, error);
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
        opened->inMemory = true;
        opened->dataBytes = std::make_unique<datappend::MemoryBytes>(opened->data);
        opened->directoryBytes = std::make_unique<datappend::MemoryBytes>(
            std::span<const std::uint8_t>{static_cast<const std::uint8_t*>(directory), directory_size});
        std::string reason;  // (a buffer's bytes are always there to read)
        if (!opened->archive.openFromCaller(*opened->dataBytes, *opened->directoryBytes,
                                            name != nullptr ? name : "memory", reason)) {
            return fail(error, PT_ERROR_INTERNAL, reason);
        }
        *archive = opened.release();
        return succeed(error);
    });
}

pt_status pt_archive_open_callbacks(const pt_file_callbacks* data, const pt_file_callbacks* directory,
                                    const char* name, pt_archive** archive, pt_error* error) {
    if (archive != nullptr) *archive = nullptr;
    const auto usable = [](const pt_file_callbacks* callbacks) {
        return callbacks != nullptr && callbacks->size >= sizeof(pt_file_callbacks) && callbacks->length != nullptr &&
               callbacks->read_at != nullptr;
    };
    if (archive == nullptr || !usable(data) || !usable(directory)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        auto opened = std::make_unique<pt_archive>();
        auto dataBytes = std::make_unique<CallbackBytes>(*data);
        auto directoryBytes = std::make_unique<CallbackBytes>(*directory);
        const std::string dataName = name != nullptr ? name : "callbacks";
        // The lengths are asked first, as a file is measured before it is read.
        if (const int failure = dataBytes->measure(); failure != 0) {
            return fail(error, PT_ERROR_IO, "cannot read the data file " + dataName + ": " +
                                                datappend::describeError(failure));
        }
        if (const int failure = directoryBytes->measure(); failure != 0) {
            return fail(error, PT_ERROR_IO, "cannot read the directory file " + datappend::directoryPathFor(dataName) +
                                                ": " + datappend::describeError(failure));
        }
        opened->dataBytes = std::move(dataBytes);
        opened->directoryBytes = std::move(directoryBytes);
        std::string reason;
        if (!opened->archive.openFromCaller(*opened->dataBytes, *opened->directoryBytes, dataName, reason)) {
            return fail(error, PT_ERROR_IO, reason);
        }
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

pt_status pt_archive_entries(const pt_archive* archive, size_t first, size_t count, pt_entry* entries,
                             pt_entry_place* places, size_t* copied, pt_error* error) {
    if (copied != nullptr) *copied = 0;
    if (archive == nullptr || copied == nullptr || (entries == nullptr && count != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        const std::uint64_t last = count > UINT64_MAX - first ? UINT64_MAX : std::uint64_t{first} + count;
        pt_status status = PT_OK;
        const int failure = archive->archive.forEachEntry(
            [&](std::uint64_t index, const StoredEntry& stored) {
                if (places != nullptr) {
                    status = placeOf(*archive, index, stored, places[*copied], error);
                    if (status != PT_OK) return false;
                }
                pt_entry& entry = entries[*copied];
                std::memcpy(entry.name, stored.nameField.data(), PT_ENTRY_NAME_SIZE);
                entry.size = stored.size;
                entry.data_offset = stored.dataOffset;
                ++*copied;
                return true;
            },
            first, last);
        if (status != PT_OK) return status;
        if (failure != 0) return failOn(archive, error, PT_ERROR_IO, directoryReadFailure(*archive, failure));
        return succeed(error);
    });
}

const char* pt_archive_data_path(const pt_archive* archive) {
    return archive == nullptr ? "" : archive->contents().dataPath.c_str();
}

const char* pt_archive_directory_path(const pt_archive* archive) {
    return archive == nullptr ? "" : archive->contents().directoryPath.c_str();
}

const char* pt_archive_leftover_journal(const pt_archive* archive) {
    if (archive == nullptr || archive->contents().leftoverJournal.empty()) return nullptr;
    return archive->contents().leftoverJournal.c_str();
}

size_t pt_archive_sharing_data_files(const pt_archive* archive) {
    return archive == nullptr ? 0 : static_cast<size_t>(archive->archive.sharing().count);
}

pt_status pt_archive_entry_place(const pt_archive* archive, size_t index, pt_entry_place* place, pt_error* error) {
    if (place == nullptr) return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readEntry(archive, index, entry, error);
        if (status == PT_OK) status = placeOf(*archive, index, entry, *place, error);
        return status == PT_OK ? succeed(error) : status;
    });
}

pt_status pt_archive_find(const pt_archive* archive, const char* name, size_t* index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return PT_ERROR_ARGUMENT;
    // A longer name cannot be stored: matching its first 12 bytes would hand
    // out another file.
    if (std::strlen(name) > PT_ENTRY_NAME_SIZE) return PT_ERROR_ARGUMENT;
    return guarded(nullptr, [&] { return findField(*archive, name, *index); });
}

pt_status pt_archive_find_prefix(const pt_archive* archive, const char* name, size_t* index) {
    if (archive == nullptr || name == nullptr || index == nullptr) return PT_ERROR_ARGUMENT;
    return guarded(nullptr, [&] { return findField(*archive, name, *index); });
}

pt_status pt_archive_read_entry(const pt_archive* archive, size_t index, void* output, size_t output_capacity,
                                size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (written == nullptr || (output == nullptr && output_capacity != 0)) {
        return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readHandedOut(archive, index, Trust::Checked, entry, error);
        if (status != PT_OK) return status;
        if (entry.size > output_capacity) {
            return failOn(archive, error, PT_ERROR_OUTPUT_TOO_SMALL, "the stored bytes do not fit the output buffer");
        }
        const std::span<std::uint8_t> into(static_cast<std::uint8_t*>(output), entry.size);
        if (const int failure = readStored(*archive, entry.dataOffset, into); failure != 0) {
            return failOn(archive, error, PT_ERROR_IO, readFailure(failure));
        }
        *written = entry.size;
        return succeed(error);
    });
}

pt_status pt_archive_read_entry_part(const pt_archive* archive, size_t index, uint64_t offset, void* output,
                                     size_t count, size_t* written, pt_error* error) {
    if (written != nullptr) *written = 0;
    if (written == nullptr || (output == nullptr && count != 0)) {
        return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readHandedOut(archive, index, Trust::Checked, entry, error);
        if (status != PT_OK) return status;
        if (offset >= entry.size) return succeed(error);
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(count, entry.size - offset));
        const std::span<std::uint8_t> into(static_cast<std::uint8_t*>(output), length);
        if (const int failure = readStored(*archive, entry.dataOffset + offset, into); failure != 0) {
            return failOn(archive, error, PT_ERROR_IO, readFailure(failure));
        }
        *written = length;
        return succeed(error);
    });
}

pt_status pt_archive_extract_entry(const pt_archive* archive, size_t index, const char* output_path, unsigned flags,
                                   const pt_file_options* options, pt_error* error) {
    if (archive == nullptr || (flags & ~(PT_EXTRACT_DECODE | PT_EXTRACT_REPLACE)) != 0) {
        return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return extractEntry(archive, index, OutputTarget{output_path, nullptr}, flags, options, error);
}

pt_status pt_archive_extract_entry_into(const pt_archive* archive, size_t index, const pt_output_folder* folder,
                                        const char* name, unsigned flags, const pt_file_options* options,
                                        pt_error* error) {
    if (archive == nullptr || folder == nullptr || name == nullptr ||
        (flags & ~(PT_EXTRACT_DECODE | PT_EXTRACT_REPLACE | PT_EXTRACT_NO_SYNC)) != 0) {
        return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return extractEntry(archive, index, OutputTarget{name, folder}, flags, options, error);
}

pt_status pt_output_folder_open(const char* path, pt_output_folder** folder, pt_error* error) {
    if (folder != nullptr) *folder = nullptr;
    if (path == nullptr || folder == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        auto opened = std::make_unique<pt_output_folder>();
        if (const int failure = opened->folder.open(path); failure != 0) {
            return fail(error, PT_ERROR_IO, std::string(path) + ": " + packtools::platform::errorText(failure));
        }
        *folder = opened.release();
        return succeed(error);
    });
}

pt_status pt_output_folder_sync(const pt_output_folder* folder, pt_error* error) {
    if (folder == nullptr) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        if (const int failure = folder->folder.sync(); failure != 0) {
            return fail(error, PT_ERROR_IO,
                        folder->folder.path() + ": sync failed: " + packtools::platform::errorText(failure));
        }
        return succeed(error);
    });
}

void pt_output_folder_close(pt_output_folder* folder) { delete folder; }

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

pt_status pt_archive_decode_entry_alloc(const pt_archive* archive, size_t index, void** output, size_t* size,
                                        pt_error* error) {
    if (output != nullptr) *output = nullptr;
    if (size != nullptr) *size = 0;
    if (output == nullptr || size == nullptr) return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    return guarded(error, [&] {
        StoredEntry entry;
        if (const pt_status status = readHandedOut(archive, index, Trust::Checked, entry, error); status != PT_OK) {
            return status;
        }
        const std::unique_ptr<vorlex::ByteSource> source = storedSource(*archive, entry);
        SourceStream stream(*source, SourceStream::Mode::Decode, PT_DETECT, true);
        pt_error local;
        pt_error* const into = error != nullptr ? error : &local;
        const pt_status status = readToNewMemory(stream, decodedSizeGuess(*source), output, size, into);
        if (status != PT_OK && status != PT_ERROR_INTERRUPTED) tell(archive, into->message);
        return status;
    });
}

// ---- Entries in place, and entries piece by piece ----

pt_status pt_archive_entry_bytes(const pt_archive* archive, size_t index, const void** bytes, size_t* size,
                                 pt_error* error) {
    if (bytes != nullptr) *bytes = nullptr;
    if (size != nullptr) *size = 0;
    if (bytes == nullptr || size == nullptr) return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    if (archive != nullptr && !archive->inMemory) {
        return failOn(archive, error, PT_ERROR_ARGUMENT,
                      archive->archive.fromCaller()
                          ? "the archive is read through callbacks: its stored bytes are read, not handed out in place"
                          : "the archive was opened from its files: its stored bytes are read, not handed out in "
                            "place");
    }
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readHandedOut(archive, index, Trust::Checked, entry, error);
        if (status != PT_OK) return status;
        *bytes = archive->data.data() + entry.dataOffset;
        *size = entry.size;
        return succeed(error);
    });
}

}  // extern "C"

// One entry's bytes as a stream: its stored bytes as a source (the data
// file's stretch, read with positioned reads, or the buffer's), and the
// stream over them.
struct pt_entry_reader {
    pt_entry_reader(const pt_archive& of, const StoredEntry& entry, SourceStream::Mode mode)
        : archive(of),
          source(storedSource(of, entry)),
          stream(*source, mode, PT_DETECT, true) {}

    const pt_archive& archive;
    const std::unique_ptr<vorlex::ByteSource> source;
    SourceStream stream;
};

extern "C" {

pt_status pt_entry_reader_open(const pt_archive* archive, size_t index, pt_entry_content content,
                               pt_entry_reader** reader, pt_error* error) {
    if (reader != nullptr) *reader = nullptr;
    const auto raw = rawValue(content);
    if (reader == nullptr ||
        (raw != PT_ENTRY_DECODED && raw != PT_ENTRY_STORED && raw != PT_ENTRY_DECODED_OR_STORED)) {
        return failOn(archive, error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        StoredEntry entry;
        pt_status status = readHandedOut(archive, index, Trust::Checked, entry, error);
        if (status != PT_OK) return status;
        const auto mode = raw == PT_ENTRY_STORED ? SourceStream::Mode::Copy : SourceStream::Mode::Decode;
        auto opened = std::make_unique<pt_entry_reader>(*archive, entry, mode);
        if (raw == PT_ENTRY_DECODED_OR_STORED) {
            pt_error local;
            pt_error* const into = error != nullptr ? error : &local;
            status = opened->stream.decideMode(into);
            if (status != PT_OK) {
                tell(archive, into->message);
                return status;
            }
        }
        *reader = opened.release();
        return succeed(error);
    });
}

int pt_entry_reader_decodes(const pt_entry_reader* reader) {
    return reader != nullptr && reader->stream.decodes() ? 1 : 0;
}

pt_status pt_entry_reader_read(pt_entry_reader* reader, void* output, size_t output_capacity, size_t* written,
                               pt_error* error) {
    if (written != nullptr) *written = 0;
    if (reader == nullptr || written == nullptr || output == nullptr || output_capacity == 0) {
        return failOn(reader != nullptr ? &reader->archive : nullptr, error, PT_ERROR_ARGUMENT, "invalid argument");
    }
    return guarded(error, [&] {
        pt_error local;
        pt_error* const into = error != nullptr ? error : &local;
        const pt_status status =
            reader->stream.read(static_cast<std::uint8_t*>(output), output_capacity, *written, into);
        if (status != PT_OK) tell(&reader->archive, into->message);
        return status;
    });
}

void pt_entry_reader_close(pt_entry_reader* reader) { delete reader; }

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
