// The streaming readers against the whole decode and the programs: a decode
// stream against pt_decompress and unvorlex, an entry reader against
// pt_archive_decode_entry, pt_archive_read_entry, unvorlex and datinfo
// extract, on good and damaged files, in pieces of 1, 7, 4096 bytes and
// 1 MiB. Bytes, status, offset and message must agree. A failing stream
// hands out the decoded bytes before the record at fault: the prefix that
// the whole decode left in its buffer, of which unvorlex (and datinfo) wrote
// to the pipe what their output buffer had passed on before the failure.
#include <gtest/gtest.h>
#include <packtools/packtools.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "library/library_support.h"
#include "test_inputs.h"

namespace library_test {
namespace {

using Compressor = std::unique_ptr<pt_compressor, decltype(&pt_compressor_free)>;
using Decompressor = std::unique_ptr<pt_decompressor, decltype(&pt_decompressor_free)>;
using Handle = std::unique_ptr<pt_archive, decltype(&pt_archive_close)>;

// The programs' runs that write the decoded bytes to standard output.
const testing_support::RunOptions dataOut = [] {
    testing_support::RunOptions options;
    options.binaryOutput = true;
    return options;
}();

constexpr std::size_t PIECES[] = {1, 7, 4096, std::size_t{1} << 20};

// What a stream handed out and how it ended: "ok", or "offset N: MESSAGE"
// (or the message alone) after the status.
struct Drained {
    Bytes bytes;
    pt_status status = PT_OK;
    std::string verdict = "ok";
};

std::string verdictOf(const pt_error& error) {
    return error.has_offset ? "offset " + std::to_string(error.offset) + ": " + error.message : error.message;
}

using ReadCall = std::function<pt_status(void*, size_t, size_t*, pt_error*)>;

// Reads to the end or the failure in pieces of `piece` bytes, and sees the
// rules every read keeps: a short piece only just before the end or a
// failure, and the end and a failure given again by the next read.
Drained drain(const ReadCall& read, std::size_t piece) {
    Drained out;
    Bytes buffer(piece);
    // Checked once at the end: a read of one byte at a time makes many.
    bool shortPieceBeforeMore = false;
    bool tooMany = false;
    bool errorNotCleared = false;
    bool shortPiece = false;
    for (;;) {
        size_t written = 99;
        pt_error error;
        out.status = read(buffer.data(), buffer.size(), &written, &error);
        if (out.status != PT_OK) {
            EXPECT_EQ(written, 0u);
            out.verdict = verdictOf(error);
            pt_error again;
            EXPECT_EQ(read(buffer.data(), buffer.size(), &written, &again), out.status);
            EXPECT_EQ(verdictOf(again), out.verdict);
            break;
        }
        errorNotCleared = errorNotCleared || error.status != PT_OK;
        if (written == 0) {
            EXPECT_EQ(read(buffer.data(), buffer.size(), &written, nullptr), PT_OK);
            EXPECT_EQ(written, 0u);
            break;
        }
        shortPieceBeforeMore = shortPieceBeforeMore || shortPiece;
        tooMany = tooMany || written > piece;
        shortPiece = written < piece;
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
    EXPECT_FALSE(shortPieceBeforeMore) << "a short piece before more bytes";
    EXPECT_FALSE(tooMany);
    EXPECT_FALSE(errorNotCleared);
    return out;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The bytes a stream handed out against the whole decode's buffer (its
// `length` bytes on success, a prefix of the decoded bytes on failure) and a
// program's output to a pipe (all of them on success, a prefix on failure).
void expectHandedOut(const Drained& got, const Bytes& whole, std::size_t length, const std::string& program) {
    if (got.status == PT_OK) {
        EXPECT_TRUE(got.bytes == Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_TRUE(asText(got.bytes) == program);
        return;
    }
    EXPECT_TRUE(startsWith(whole, got.bytes)) << got.bytes.size() << " bytes handed out before the failure";
    EXPECT_TRUE(startsWith(got.bytes, Bytes(program.begin(), program.end())))
        << got.bytes.size() << " bytes handed out, " << program.size() << " written by the program";
}

// What unvorlex writes to standard output for `path` (when `decode`), and
// its verdict from -t: "ok", or "offset N: REASON".
struct UnvorlexRun {
    std::string written;
    std::string verdict;
};

std::string verdictOfLine(const std::string& line, const std::string& path) {
    const std::string said = line.substr(std::min(line.size(), path.size() + 2));
    return said.starts_with("ok, ") ? "ok" : said;
}

// `verdict` is unvorlex -t's, when the caller has it already.
UnvorlexRun unvorlex(const std::string& path, bool bare, std::string verdict = "") {
    std::vector<std::string> args;
    if (bare) args.push_back("-bare");
    if (verdict.empty()) {
        args.insert(args.begin(), "-t");
        args.push_back(path);
        verdict = verdictOfLine(linesOf(runProgram(UNVORLEX_PATH, args).out).at(0), path);
        args.erase(args.begin());
        args.pop_back();
    }
    args.insert(args.end(), {path, "-"});
    const auto decoded = runProgram(UNVORLEX_PATH, args);
    EXPECT_EQ(decoded.exitStatus == 0, verdict == "ok") << verdict;
    return {decoded.out, verdict};
}

TEST(LibraryDecodeStream, EqualsDecompressAndUnvorlexOnGoodAndDamagedFiles) {
    TempFolder folder;
    const Compressor compressor(pt_compressor_create(1), pt_compressor_free);
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    ASSERT_TRUE(compressor && decompressor);
    std::vector<Bytes> files;
    std::vector<bool> ofLarge;
    // Six blocks: a damaged record leaves blocks before it, and more bytes
    // than unvorlex's output buffer holds (256 KB), which it writes before
    // it meets a fault near the end.
    const Bytes large = vorlex::test::textLike(300000, 7);
    for (const Bytes& input : {Bytes{0x41}, large, Bytes{}}) {
        for (const pt_form form : {PT_FORM_CONTAINER, PT_FORM_BARE}) {
            for (Bytes& file : damagedFiles(compress(compressor.get(), input, form))) {
                files.push_back(std::move(file));
                ofLarge.push_back(input.size() == large.size());
            }
        }
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths.push_back(folder / ("file" + std::to_string(i)));
        writeFile(paths.back(), files[i]);
    }
    for (const pt_form_choice choice : {PT_DETECT, PT_READ_BARE}) {
        // One unvorlex -t for every file; what it writes to a pipe only for
        // the files that can fill its output buffer before a fault.
        std::vector<std::string> args{"-t"};
        if (choice == PT_READ_BARE) args.push_back("-bare");
        args.insert(args.end(), paths.begin(), paths.end());
        const std::vector<std::string> lines = linesOf(runProgram(UNVORLEX_PATH, args).out);
        ASSERT_EQ(lines.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(paths[i] + (choice == PT_DETECT ? "" : " -bare"));
            const Bytes& file = files[i];
            const std::string verdict = verdictOfLine(lines[i], paths[i]);
            const UnvorlexRun expected =
                ofLarge[i] ? unvorlex(paths[i], choice == PT_READ_BARE, verdict) : UnvorlexRun{"", verdict};
            Bytes whole(large.size() + 58240);
            size_t length = 0;
            pt_error error;
            const pt_status status = pt_decompress(decompressor.get(), file.data(), file.size(), choice, whole.data(),
                                                   whole.size(), &length, nullptr, &error);
            ASSERT_EQ(status == PT_OK ? "ok" : verdictOf(error), expected.verdict);
            // Into new memory, in one pass: the same verdict and bytes.
            void* allocated = reinterpret_cast<void*>(1);
            size_t allocatedSize = 1;
            pt_form form = PT_FORM_BARE;
            const pt_status allocStatus =
                pt_decompress_alloc(file.data(), file.size(), choice, &allocated, &allocatedSize, &form, &error);
            EXPECT_EQ(allocStatus == PT_OK ? "ok" : verdictOf(error), expected.verdict);
            if (allocStatus == PT_OK) {
                EXPECT_EQ(allocatedSize, length);
                EXPECT_TRUE(length == 0 ? allocated == nullptr
                                        : std::memcmp(allocated, whole.data(), length) == 0);
            } else {
                EXPECT_TRUE(allocated == nullptr && allocatedSize == 0);
            }
            pt_free(allocated);
            for (const std::size_t piece : PIECES) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                pt_decode_stream* opened = nullptr;
                ASSERT_EQ(pt_decode_stream_open(file.data(), file.size(), choice, &opened, nullptr), PT_OK);
                const std::unique_ptr<pt_decode_stream, decltype(&pt_decode_stream_close)> stream(
                    opened, pt_decode_stream_close);
                const Drained got = drain(
                    [&](void* out, size_t capacity, size_t* written, pt_error* e) {
                        return pt_decode_stream_read(stream.get(), out, capacity, written, e);
                    },
                    piece);
                EXPECT_EQ(got.status, status);
                EXPECT_EQ(got.verdict, expected.verdict);
                if (ofLarge[i]) {
                    expectHandedOut(got, whole, length, expected.written);
                } else if (status == PT_OK) {
                    EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(length)));
                } else {
                    EXPECT_TRUE(startsWith(whole, got.bytes));
                }
            }
        }
    }
}

// An archive of a container and a bare chain of three blocks each, the
// container damaged in its second record, a bare chain cut short, plain
// bytes and an empty file.
class StreamArchive {
public:
    StreamArchive() {
        const Compressor compressor(pt_compressor_create(1), pt_compressor_free);
        text_ = vorlex::test::textLike(130000, 11);
        const Bytes container = compress(compressor.get(), text_, PT_FORM_CONTAINER);
        const Bytes bare = compress(compressor.get(), text_, PT_FORM_BARE);
        Bytes damaged = container;
        damaged[damaged.size() / 2] ^= 0xFF;
        stored_ = {
            {"TEXT.VLX", container},
            {"BARE.VLX", bare},
            {"DAMAGED.VLX", damaged},
            {"CUT.VLX", Bytes(bare.begin(), bare.begin() + static_cast<std::ptrdiff_t>(bare.size() / 2))},
            {"RAW.BIN", vorlex::test::randomBytes(5000, 256, 12)},
            {"EMPTY.BIN", {}},
        };
        testing_support::RunOptions inFolder;
        inFolder.workingDirectory = folder_.path().string();
        for (const auto& [name, bytes] : stored_) {
            writeFile(folder_ / name, bytes);
            runProgram(DATAPPEND_PATH, {"GAME.DAT", name}, inFolder);
        }
        data_ = readFile(dataPath());
        directory_ = readFile(folder_ / "GAME.dir");
    }

    std::string dataPath() const { return folder_ / "GAME.DAT"; }
    std::string pathOf(std::size_t index) const { return folder_ / stored_[index].first; }
    std::size_t count() const { return stored_.size(); }
    const Bytes& data() const { return data_; }
    const Bytes& directory() const { return directory_; }

    Handle open(bool inMemory) const {
        pt_archive* handle = nullptr;
        EXPECT_EQ(inMemory ? pt_archive_open_memory(data_.data(), data_.size(), directory_.data(), directory_.size(),
                                                    dataPath().c_str(), &handle, nullptr)
                           : pt_archive_open(dataPath().c_str(), &handle, nullptr),
                  PT_OK);
        return Handle(handle, pt_archive_close);
    }

private:
    TempFolder folder_;
    Bytes text_, data_, directory_;
    std::vector<std::pair<std::string, Bytes>> stored_;
};

Drained readEntry(pt_archive* archive, std::size_t index, pt_entry_content content, std::size_t piece,
                  int& decodes) {
    pt_entry_reader* opened = nullptr;
    pt_error error;
    const pt_status status = pt_entry_reader_open(archive, index, content, &opened, &error);
    EXPECT_EQ(status, PT_OK) << error.message;
    if (status != PT_OK) return {{}, status, verdictOf(error)};
    const std::unique_ptr<pt_entry_reader, decltype(&pt_entry_reader_close)> reader(opened, pt_entry_reader_close);
    decodes = pt_entry_reader_decodes(reader.get());
    return drain(
        [&](void* out, size_t capacity, size_t* written, pt_error* e) {
            return pt_entry_reader_read(reader.get(), out, capacity, written, e);
        },
        piece);
}

// Each entry in each of the three contents, from the files and from memory,
// against the whole-entry calls and the programs.
TEST(LibraryEntryReader, EqualsTheWholeEntryCallsUnvorlexAndDatinfoExtract) {
    const StreamArchive archive;
    const Decompressor decompressor(pt_decompressor_create(), pt_decompressor_free);
    for (std::size_t index = 0; index < archive.count(); ++index) {
        SCOPED_TRACE("entry " + std::to_string(index));
        const UnvorlexRun unvorlexSays = unvorlex(archive.pathOf(index), false);
        const auto datinfoSays = runProgram(
            DATINFO_PATH, {"extract", "-d", "--index", std::to_string(index), archive.dataPath(), "-"}, dataOut);
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "memory" : "files");
            const Handle handle = archive.open(inMemory);
            pt_entry entry;
            ASSERT_EQ(pt_archive_entry(handle.get(), index, &entry), PT_OK);
            Bytes stored(entry.size);
            size_t length = 0;
            ASSERT_EQ(pt_archive_read_entry(handle.get(), index, stored.data(), stored.size(), &length, nullptr),
                      PT_OK);
            Bytes decoded(4 * 58240);
            pt_error error;
            const pt_status status = pt_archive_decode_entry(handle.get(), decompressor.get(), index, decoded.data(),
                                                             decoded.size(), &length, &error);
            const std::string verdict = status == PT_OK ? "ok" : verdictOf(error);
            // Plain bytes are not unvorlex's failure to report the same way
            // (it names no such status), but their offset and message are.
            EXPECT_EQ(verdict, unvorlexSays.verdict);
            void* allocated = nullptr;
            size_t allocatedSize = 0;
            const pt_status allocStatus =
                pt_archive_decode_entry_alloc(handle.get(), index, &allocated, &allocatedSize, &error);
            EXPECT_EQ(allocStatus, status);
            EXPECT_EQ(allocStatus == PT_OK ? "ok" : verdictOf(error), verdict);
            EXPECT_EQ(allocatedSize, status == PT_OK ? length : 0);
            if (allocStatus == PT_OK && length > 0) {
                EXPECT_EQ(std::memcmp(allocated, decoded.data(), length), 0);
            }
            pt_free(allocated);
            for (const std::size_t piece : PIECES) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                int decodes = -1;
                const Drained asDecoded = readEntry(handle.get(), index, PT_ENTRY_DECODED, piece, decodes);
                EXPECT_EQ(decodes, 1);
                EXPECT_EQ(asDecoded.status, status);
                EXPECT_EQ(asDecoded.verdict, verdict);
                if (status != PT_ERROR_NOT_COMPRESSED) {
                    expectHandedOut(asDecoded, decoded, length, unvorlexSays.written);
                }

                const Drained asStored = readEntry(handle.get(), index, PT_ENTRY_STORED, piece, decodes);
                EXPECT_EQ(decodes, 0);
                EXPECT_EQ(asStored.status, PT_OK);
                EXPECT_TRUE(asStored.bytes == stored);

                // As datinfo extract -d writes it: plain bytes as stored, a
                // damaged file's bytes up to its fault and then a failure.
                const Drained either = readEntry(handle.get(), index, PT_ENTRY_DECODED_OR_STORED, piece, decodes);
                EXPECT_EQ(decodes, status == PT_ERROR_NOT_COMPRESSED ? 0 : 1);
                EXPECT_EQ(either.status, status == PT_ERROR_NOT_COMPRESSED ? PT_OK : status);
                EXPECT_EQ(either.status == PT_OK, datinfoSays.exitStatus == 0);
                if (status == PT_ERROR_NOT_COMPRESSED) {
                    EXPECT_TRUE(asText(either.bytes) == datinfoSays.out);
                } else {
                    expectHandedOut(either, decoded, length, datinfoSays.out);
                }
            }
        }
    }
}

// Entry bytes in place: where the memory archive's buffer holds them, after
// the checks of a read and with its refusals; never for an archive opened
// from its files. The entry reader refuses what a read refuses, alike.
TEST(LibraryEntryReader, BytesInPlaceAndRefusalsAgreeWithReadEntry) {
    const StreamArchive archive;
    Bytes directory = archive.directory();
    directory[16 + 36 * 4 + 19] = 0x7F;  // entry 4 (RAW.BIN) now runs past the end of the data file
    pt_archive* opened = nullptr;
    ASSERT_EQ(pt_archive_open_memory(archive.data().data(), archive.data().size(), directory.data(), directory.size(),
                                     "GAME.DAT", &opened, nullptr),
              PT_OK);
    const Handle memory(opened, pt_archive_close);
    for (std::size_t index = 0; index < archive.count(); ++index) {
        SCOPED_TRACE("entry " + std::to_string(index));
        pt_entry entry;
        ASSERT_EQ(pt_archive_entry(memory.get(), index, &entry), PT_OK);
        Bytes stored(std::min<std::size_t>(entry.size, archive.data().size()));
        size_t length = 0;
        pt_error readError;
        const pt_status read = pt_archive_read_entry(memory.get(), index, stored.data(), stored.size(), &length,
                                                     &readError);
        const void* bytes = &length;
        size_t size = 99;
        pt_error error;
        EXPECT_EQ(pt_archive_entry_bytes(memory.get(), index, &bytes, &size, &error), read);
        pt_entry_reader* reader = reinterpret_cast<pt_entry_reader*>(1);
        pt_error openError;
        EXPECT_EQ(pt_entry_reader_open(memory.get(), index, PT_ENTRY_DECODED, &reader, &openError), read);
        pt_entry_reader_close(reader);
        if (read != PT_OK) {
            EXPECT_EQ(index, 4u);
            EXPECT_EQ(read, PT_ERROR_DATA);
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(size, 0u);
            EXPECT_STREQ(error.message, readError.message);
            EXPECT_STREQ(openError.message, readError.message);
            EXPECT_EQ(reader, nullptr);
            continue;
        }
        EXPECT_EQ(bytes, archive.data().data() + entry.data_offset);
        EXPECT_EQ(size, entry.size);
    }
    EXPECT_EQ(pt_archive_entry_bytes(memory.get(), archive.count(), nullptr, nullptr, nullptr), PT_ERROR_ARGUMENT);

    const Handle files = archive.open(false);
    const void* bytes = &files;
    size_t size = 99;
    pt_error error;
    EXPECT_EQ(pt_archive_entry_bytes(files.get(), 0, &bytes, &size, &error), PT_ERROR_ARGUMENT);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(std::string(error.message).find("opened from its files"), std::string::npos);

    // Arguments: an unknown content, no room to read into.
    pt_entry_reader* reader = nullptr;
    EXPECT_EQ(pt_entry_reader_open(files.get(), 0, static_cast<pt_entry_content>(7), &reader, nullptr),
              PT_ERROR_ARGUMENT);
    ASSERT_EQ(pt_entry_reader_open(files.get(), 0, PT_ENTRY_DECODED, &reader, nullptr), PT_OK);
    unsigned char one = 0;
    size_t written = 99;
    EXPECT_EQ(pt_entry_reader_read(reader, &one, 0, &written, nullptr), PT_ERROR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    pt_entry_reader_close(reader);
}

// Readers on several threads at once, one each, share one handle of either
// kind: the file reader's positioned reads leave each other alone.
TEST(LibraryEntryReader, ReadersOnSeveralThreadsShareOneHandle) {
    const StreamArchive archive;
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory" : "files");
        const Handle handle = archive.open(inMemory);
        int decodes = 0;
        const Drained expected = readEntry(handle.get(), 0, PT_ENTRY_DECODED, 4096, decodes);
        ASSERT_EQ(expected.status, PT_OK);
        std::vector<Drained> got(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < got.size(); ++t) {
            threads.emplace_back([&, t] {
                int unused = 0;
                for (int round = 0; round < 5; ++round) {
                    got[t] = readEntry(handle.get(), 0, PT_ENTRY_DECODED, 7 + t, unused);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (const Drained& one : got) EXPECT_TRUE(one.status == PT_OK && one.bytes == expected.bytes);
    }
}

// The engine example (examples/stream.c, on the archive mapped into memory)
// writes what datinfo extract -d writes, and ends alike.
TEST(LibraryEntryReader, TheStreamExampleWritesWhatDatinfoExtractWrites) {
    const StreamArchive archive;
    for (const char* name : {"TEXT.VLX", "BARE.VLX", "DAMAGED.VLX", "CUT.VLX", "RAW.BIN", "EMPTY.BIN"}) {
        SCOPED_TRACE(name);
        const auto expected = runProgram(DATINFO_PATH, {"extract", "-d", archive.dataPath(), name, "-"}, dataOut);
        const auto got = runProgram(STREAM_EXAMPLE_PATH, {archive.dataPath(), name}, dataOut);
        EXPECT_EQ(got.exitStatus, expected.exitStatus == 0 ? 0 : 1) << got.err;
        // A damaged file: the example writes every piece up to the fault,
        // datinfo what its output buffer had passed on.
        EXPECT_TRUE(expected.exitStatus == 0 ? got.out == expected.out : got.out.starts_with(expected.out));
        if (expected.exitStatus != 0) {
            EXPECT_NE(got.err.find(std::string("stream: ") + name + ": offset "), std::string::npos) << got.err;
        }
    }
    const auto missing = runProgram(STREAM_EXAMPLE_PATH, {archive.dataPath(), "NOPE.BIN"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "stream: NOPE.BIN: no entry of that name in " + archive.dataPath() + "\n");
}

}  // namespace
}  // namespace library_test
