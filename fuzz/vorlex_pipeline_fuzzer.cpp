// libFuzzer target for vorlex's whole pipeline on arbitrary inputs.
//
// Every block is encoded twice, with the indexed and with the exhaustive match
// search: the two streams must be identical, and the library's decoder must
// read the stream back to the block, finding only the encoder's token forms. Then the same input goes through a whole
// run (compressFile, both output forms) and the file must decode back to it.
//
// Input: one control byte, then the payload. With its bits 0 to 2 all set,
// the payload is repeated (each copy with one byte changed) to
// just over a window length, so that short inputs still fill and slide the
// window.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "encoder_output.h"
#include "block_encoder.h"
#include "block_pipeline.h"
#include "compress_file.h"
#include "container_format.h"
#include "match_window.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "vorlex_pipeline_fuzzer: %s %s\n", what, detail.c_str());
    std::abort();
}

Bytes makeInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const std::uint8_t control = data[0];
    Bytes payload(data + 1, data + size);
    if ((control & 7) != 7 || payload.empty()) return payload;
    // Repeat to just over a window length, so the window fills and slides.
    // The exhaustive search makes such an input cost tens of milliseconds,
    // so only an eighth of the inputs are stretched.
    const std::size_t target = vorlex::WINDOW_MAX + 1 + (control >> 3) * 32u;
    Bytes input;
    std::uint8_t change = control;
    while (input.size() < target) {
        const std::size_t copyStart = input.size();
        input.insert(input.end(), payload.begin(), payload.end());
        input[copyStart + change % payload.size()] ^= static_cast<std::uint8_t>(change | 1);
        change = static_cast<std::uint8_t>(change * 29 + 7);
    }
    input.resize(target);
    return input;
}

Bytes encodeWith(vorlex::BlockEncoder& encoder, std::span<const std::uint8_t> block) {
    Bytes stream(vorlex::BLOCK_BUFFER_SIZE);
    const std::uint32_t length = encoder.encode(stream.data(), vorlex::BLOCK_BUFFER_SIZE, block.data(),
                                                static_cast<std::uint32_t>(block.size()));
    if (length == 0) fail("encode ran out of memory");
    stream.resize(length);
    return stream;
}

Bytes readWhole(const char* path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) fail("cannot reopen", path);
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

// Where the runs' temporary folders go. A run syncs its output file and its
// folder; on a disk every input then waits for the device, in memory
// (/dev/shm, when there is one we may write to) the syncs cost nothing.
const char* temporaryRoot() {
    static const char* const root = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    return root;
}

// A whole run in a temporary folder, in the given form, decoded back.
void checkRun(const Bytes& input, vorlex::OutputForm form) {
    std::string folder = std::string(temporaryRoot()) + "/vorlex_fuzz_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) fail("cannot make a temporary folder");
    const std::string inputPath = folder + "/in";
    const std::string outputPath = folder + "/out";
    std::FILE* file = std::fopen(inputPath.c_str(), "wb");
    if (file == nullptr || std::fwrite(input.data(), 1, input.size(), file) != input.size() ||
        std::fclose(file) != 0) {
        fail("cannot write the input file");
    }
    if (vorlex::compressFile(inputPath.c_str(), outputPath.c_str(), form, vorlex::defaultThreadCount())) {
        fail("the run failed");
    }
    const Bytes output = readWhole(outputPath.c_str());
    std::remove(inputPath.c_str());
    std::remove(outputPath.c_str());
    rmdir(folder.c_str());

    Bytes decoded;
    std::string error;
    const bool ok = form == vorlex::OutputForm::Container
                        ? vorlex::test::decodeEncoderContainer(output, decoded, error)
                        : vorlex::test::decodeEncoderBareChain(output, decoded, error);
    if (!ok) fail("the decoder refused the run's output:", error);
    if (decoded != input) fail("the run's output decodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input = makeInput(data, size);

    // One encoder of each kind for every block of every input, as a run
    // reuses its encoder: nothing may carry over from one block to the next.
    static vorlex::BlockEncoder indexed(vorlex::MatchSearch::Indexed);
    static vorlex::BlockEncoder exhaustive(vorlex::MatchSearch::Exhaustive);
    if (!indexed.ready() || !exhaustive.ready()) fail("cannot allocate an encoder");
    // The run's block split; an empty input is checked as one empty block.
    std::size_t start = 0;
    do {
        const std::size_t length = std::min<std::size_t>(vorlex::BLOCK_SIZE, input.size() - start);
        const std::span<const std::uint8_t> block(input.data() + start, length);
        const Bytes stream = encodeWith(indexed, block);
        if (stream != encodeWith(exhaustive, block)) fail("the two searches gave different streams");
        Bytes decoded;
        std::string error;
        if (!vorlex::test::decodeEncoderStream(stream, decoded, error)) fail("the decoder refused a block:", error);
        if (!std::equal(decoded.begin(), decoded.end(), block.begin(), block.end())) {
            fail("a block decodes to other bytes");
        }
        start += length;
    } while (start < input.size());

    checkRun(input, vorlex::OutputForm::Container);
    checkRun(input, vorlex::OutputForm::Bare);
    return 0;
}
