// libpacktools' public reading functions on arbitrary bytes: pt_decompress,
// pt_decompress_info and a decode stream in both form choices, and an
// archive opened from memory with every entry read (whole, in place and
// through entry readers), decoded, found by name and checked. They must end
// without a fault, agree with each other (a decode succeeds exactly when the
// information call and the streams do, with the same size, bytes, offset and
// message), and a decode must fill no more than the size it reports.
#include <packtools/packtools.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Reads a stream to its end or failure in pieces of `piece` bytes.
template <typename Read>
pt_status drain(Read read, std::size_t piece, std::vector<std::uint8_t>& bytes, pt_error& error) {
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
        std::size_t written = 0;
        const pt_status status = read(buffer.data(), buffer.size(), &written, &error);
        if (status != PT_OK) {
            require(written == 0);
            pt_error again;
            require(read(buffer.data(), buffer.size(), &written, &again) == status);
            require(again.offset == error.offset && std::strcmp(again.message, error.message) == 0);
            return status;
        }
        if (written == 0) return PT_OK;
        require(written <= piece);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
}

// A piece size from the input, so that the fuzzer varies it: 1 to 4096.
std::size_t pieceFor(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? 1 : std::size_t{1} << (data[size - 1] % 13);
}

void decodeBothWays(pt_decompressor* decompressor, const std::uint8_t* data, std::size_t size) {
    for (const pt_form_choice choice : {PT_DETECT, PT_READ_BARE}) {
        uint64_t decodedSize = 0;
        pt_form form = PT_FORM_CONTAINER;
        pt_error infoError;
        const pt_status info = pt_decompress_info(decompressor, data, size, choice, &form, &decodedSize, &infoError);
        // When it failed, room for all a chain of this size could decode to
        // (a record takes at least 6 bytes and decodes to at most a block),
        // so that the decode meets the data error rather than a full buffer.
        const std::size_t capacity = info == PT_OK ? decodedSize : (size / 6 + 1) * 58240;
        const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity + 1]);
        out[capacity] = 0xA5;
        std::size_t written = 0;
        pt_error error;
        const pt_status status =
            pt_decompress(decompressor, data, size, choice, out.get(), capacity, &written, nullptr, &error);
        require(status == info);
        require(out[capacity] == 0xA5);
        if (status == PT_OK) {
            require(written == decodedSize);
        } else {
            require(status == PT_ERROR_DATA && error.has_offset && error.offset <= size);
            require(error.offset == infoError.offset && std::strcmp(error.message, infoError.message) == 0);
        }

        pt_decode_stream* stream = nullptr;
        require(pt_decode_stream_open(data, size, choice, &stream, nullptr) == PT_OK);
        std::vector<std::uint8_t> streamed;
        pt_error streamError;
        const pt_status streamStatus = drain(
            [&](void* into, std::size_t room, std::size_t* got, pt_error* e) {
                return pt_decode_stream_read(stream, into, room, got, e);
            },
            pieceFor(data, size), streamed, streamError);
        pt_decode_stream_close(stream);
        require(streamStatus == status);
        if (status == PT_OK) {
            require(streamed.size() == written && std::equal(streamed.begin(), streamed.end(), out.get()));
        } else {
            require(streamError.offset == error.offset && std::strcmp(streamError.message, error.message) == 0);
        }

        // Into new memory in one pass, whatever the header claims.
        void* allocated = nullptr;
        std::size_t allocatedSize = 0;
        pt_error allocError;
        const pt_status allocStatus =
            pt_decompress_alloc(data, size, choice, &allocated, &allocatedSize, nullptr, &allocError);
        require(allocStatus == status);
        if (status == PT_OK) {
            require(allocatedSize == written && (written == 0 || std::memcmp(allocated, out.get(), written) == 0));
        } else {
            require(allocated == nullptr && allocatedSize == 0);
            require(allocError.offset == error.offset && std::strcmp(allocError.message, error.message) == 0);
        }
        pt_free(allocated);
    }
}

// A buffer read through pt_file_callbacks.
int lengthOf(void* user, uint64_t* length) {
    *length = static_cast<const std::vector<std::uint8_t>*>(user)->size();
    return 0;
}

int readAt(void* user, uint64_t offset, void* into, std::size_t count) {
    const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(user);
    require(offset <= bytes.size() && count <= bytes.size() - offset);
    std::memcpy(into, bytes.data() + offset, count);
    return 0;
}

// The first two bytes give the length of the directory file's bytes that
// follow; the rest goes after a data file's header and slot table.
void readArchive(pt_decompressor* decompressor, const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const std::size_t directoryLength = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    static const std::uint8_t DIR_MAGIC[] = {0x4C, 0x42, 0x20, 0x44, 0x49, 0x52, 0x1A, 0x00};
    static const std::uint8_t DATA_MAGIC[] = {0x4C, 0x42, 0x20, 0x44, 0x41, 0x54, 0x1A, 0x00};
    std::vector<std::uint8_t> directory(DIR_MAGIC, DIR_MAGIC + 8);
    directory.resize(16, 0);
    directory.insert(directory.end(), data + 2, data + 2 + directoryLength);
    std::vector<std::uint8_t> dataFile(DATA_MAGIC, DATA_MAGIC + 8);
    dataFile.resize(80006, 0);
    dataFile.insert(dataFile.end(), data + 2 + directoryLength, data + size);

    pt_archive* archive = nullptr;
    require(pt_archive_open_memory(dataFile.data(), dataFile.size(), directory.data(), directory.size(), "FUZZ.DAT",
                                   &archive, nullptr) == PT_OK);
    // The same bytes through the caller's functions: every answer agrees.
    pt_file_callbacks dataCallbacks{};
    dataCallbacks.size = sizeof dataCallbacks;
    dataCallbacks.user = &dataFile;
    dataCallbacks.length = lengthOf;
    dataCallbacks.read_at = readAt;
    pt_file_callbacks directoryCallbacks = dataCallbacks;
    directoryCallbacks.user = &directory;
    pt_archive* viaCallbacks = nullptr;
    require(pt_archive_open_callbacks(&dataCallbacks, &directoryCallbacks, "FUZZ.DAT", &viaCallbacks, nullptr) ==
            PT_OK);
    const std::size_t count = pt_archive_entry_count(archive);
    require(count == (directory.size() - 16) / 36);
    require(pt_archive_entry_count(viaCallbacks) == count);
    bool anyRefused = false;
    for (std::size_t i = 0; i < count; ++i) {
        pt_entry entry;
        require(pt_archive_entry(archive, i, &entry) == PT_OK);
        const bool inside = std::uint64_t{entry.data_offset} + entry.size <= dataFile.size();
        std::vector<std::uint8_t> stored(inside ? entry.size : 0);
        std::size_t written = 0;
        const pt_status read = pt_archive_read_entry(archive, i, stored.data(), stored.size(), &written, nullptr);
        // An entry inside the data file is still refused when the check
        // reports an error about it (it lies in the header, or overlaps).
        require(read == PT_OK || read == PT_ERROR_DATA);
        require(inside || read == PT_ERROR_DATA);
        const bool refused = inside && read != PT_OK;
        anyRefused = anyRefused || refused;
        if (read == PT_OK && entry.size > 0) {
            require(std::memcmp(stored.data(), dataFile.data() + entry.data_offset, entry.size) == 0);
        }
        std::vector<std::uint8_t> storedThrough(stored.size());
        require(pt_archive_read_entry(viaCallbacks, i, storedThrough.data(), storedThrough.size(), &written,
                                      nullptr) == read);
        require(read != PT_OK || storedThrough == stored);

        const void* inPlace = nullptr;
        std::size_t inPlaceSize = 0;
        require(pt_archive_entry_bytes(archive, i, &inPlace, &inPlaceSize, nullptr) == read);
        require(read != PT_OK || (inPlace == dataFile.data() + entry.data_offset && inPlaceSize == entry.size));

        uint64_t decodedSize = 0;
        const pt_status info = pt_archive_entry_info(archive, decompressor, i, nullptr, &decodedSize, nullptr);
        std::vector<std::uint8_t> decoded;
        if (info == PT_OK) {
            decoded.resize(decodedSize);
            pt_error e1, e2;
            const pt_status decode = pt_archive_decode_entry(archive, decompressor, i, decoded.data(), decoded.size(),
                                                             &written, &e1);
            require(refused ? decode == PT_ERROR_DATA : decode == PT_OK && written == decodedSize);
            std::vector<std::uint8_t> decodedThrough(decodedSize);
            const pt_status through = pt_archive_decode_entry(viaCallbacks, decompressor, i, decodedThrough.data(),
                                                              decodedThrough.size(), &written, &e2);
            require(through == decode && (decode != PT_OK || decodedThrough == decoded));
            void* allocated = nullptr;
            std::size_t allocatedSize = 0;
            require(pt_archive_decode_entry_alloc(viaCallbacks, i, &allocated, &allocatedSize, nullptr) == decode);
            require(decode != PT_OK || allocatedSize == decodedSize);
            require(decode != PT_OK || decodedSize == 0 || std::memcmp(allocated, decoded.data(), decodedSize) == 0);
            pt_free(allocated);
            require(decode == PT_OK || (e1.offset == e2.offset && std::strcmp(e1.message, e2.message) == 0));
        } else {
            require(pt_archive_entry_info(viaCallbacks, decompressor, i, nullptr, &decodedSize, nullptr) == info);
        }
        // Entry readers open exactly where a read succeeds, and hand out the
        // stored bytes, or the decoded ones with the information call's verdict.
        for (const pt_entry_content content : {PT_ENTRY_DECODED, PT_ENTRY_STORED, PT_ENTRY_DECODED_OR_STORED}) {
            pt_entry_reader* reader = nullptr;
            const pt_status opened = pt_entry_reader_open(archive, i, content, &reader, nullptr);
            require(opened == read);
            if (opened != PT_OK) continue;
            const bool decodes = content == PT_ENTRY_DECODED ||
                                 (content == PT_ENTRY_DECODED_OR_STORED && info != PT_ERROR_NOT_COMPRESSED);
            require(pt_entry_reader_decodes(reader) == (decodes ? 1 : 0));
            std::vector<std::uint8_t> streamed;
            pt_error streamError;
            const pt_status status = drain(
                [&](void* into, std::size_t room, std::size_t* got, pt_error* e) {
                    return pt_entry_reader_read(reader, into, room, got, e);
                },
                pieceFor(data, size), streamed, streamError);
            pt_entry_reader_close(reader);
            if (!decodes) {
                require(status == PT_OK && streamed == stored);
            } else {
                require(status == info);
                require(status != PT_OK || streamed == decoded);
            }
        }
        char name[PT_ENTRY_NAME_SIZE + 1] = {};
        std::memcpy(name, entry.name, PT_ENTRY_NAME_SIZE);
        std::size_t found = count;
        if (std::memchr(entry.name, 0, PT_ENTRY_NAME_SIZE) == nullptr) {  // a name a C string can spell
            require(pt_archive_find(archive, name, &found) == PT_OK && found <= i);
        }
    }
    std::size_t errors = 0;
    std::size_t warnings = 0;
    require(pt_archive_check(archive, 1, decompressor, nullptr, nullptr, &errors, &warnings) == PT_OK);
    require(!anyRefused || errors > 0);
    std::size_t errorsThrough = 0;
    std::size_t warningsThrough = 0;
    require(pt_archive_check(viaCallbacks, 1, decompressor, nullptr, nullptr, &errorsThrough, &warningsThrough) ==
            PT_OK);
    require(errorsThrough == errors && warningsThrough == warnings);
    pt_archive_close(viaCallbacks);
    pt_archive_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static pt_decompressor* const decompressor = pt_decompressor_create();
    decodeBothWays(decompressor, data, size);
    readArchive(decompressor, data, size);
    return 0;
}
