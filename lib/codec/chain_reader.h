// Reading a chain of block records back: a container (header, records,
// closing block) or a bare chain (the records alone), one record at a time.
//
// Each record is u16 recordSize, a block stream of recordSize - 2 bytes and a
// continuation byte (1: another record follows, 0: the last one). The reader
// holds one record (at most 65535 + 1 bytes) and one decoded block (at most
// BLOCK_SIZE bytes) whatever the file's size.
//
// It is strict about the chain as well as the streams: a record that runs
// past the file or past its own size, a continuation byte other than 0 or 1,
// a block that decodes to no bytes, a block shorter than BLOCK_SIZE that is
// not the last, bytes after the last record; in a container also a header
// that disagrees with the file (bodyLength), with itself (recordCount against
// inputLength) or with the blocks (inputLength), and a last record that is
// not the closing block. The streams themselves are checked as the block
// decoder describes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "block_stream_decoder.h"
#include "byte_source.h"

namespace vorlex {

enum class ChainForm { Container, Bare };

const char* chainFormName(ChainForm form);  // "container" or "bare chain"

// A file is a container when its header agrees with it: bodyLength is the
// file length - 4, recordCount is the count that inputLength implies, and the
// file ends in the closing block. Anything else is read as a bare chain.
// Returns false with `error` set only when the bytes cannot be read.
bool detectChainForm(ByteSource& source, ChainForm& form, DecodeError& error);

// Whether the first 12 bytes could be a container header that was damaged or
// cut short: bodyLength matches the file's length, or recordCount matches
// inputLength. A file that detectChainForm reads as a bare chain and that
// fails to decode is better explained by the container reading's error.
bool headerClaimsContainer(ByteSource& source);

// The memory a reader works in: one record and one decoded block. A caller
// that reads many chains keeps one and hands it to each reader, so that only
// the first reading allocates.
struct ChainBuffers {
    std::vector<std::uint8_t> record;
    std::vector<std::uint8_t> block;
};

class ChainReader {
public:
    // Works in `buffers` when given (sized on first use and kept), else in
    // buffers of its own.
    ChainReader(ByteSource& source, ChainForm form, ChainBuffers* buffers = nullptr);
    ChainReader(const ChainReader&) = delete;
    ChainReader& operator=(const ChainReader&) = delete;

    enum class Step { Block, End, Failed };

    // Reads and decodes the next record. Block: `block` holds its bytes until
    // the next call. End: the chain ended where it should and every check
    // passed. Failed: `error` gives the offset in the source and the reason;
    // the reader stays failed.
    Step next(std::span<const std::uint8_t>& block, DecodeError& error);

    ChainForm form() const { return form_; }
    // Bytes of the source read so far (all of it after End).
    std::uint64_t position() const { return offset_; }
    // Bytes decoded so far.
    std::uint64_t decodedLength() const { return decoded_; }
    // Block records read so far; a container's closing block is not counted.
    std::uint64_t blockCount() const { return blocks_; }

    // Token forms seen that the encoder never writes.
    const UnusualTokens& unusualTokens() const { return unusual_; }

private:
    Step fail(std::uint64_t offset, std::string reason, DecodeError& error);
    Step readHeader(DecodeError& error);

    ByteSource& source_;
    const ChainForm form_;
    ChainBuffers own_;
    std::vector<std::uint8_t>& record_;  // stream and continuation byte of one record
    std::vector<std::uint8_t>& block_;
    std::uint64_t offset_ = 0;
    std::uint64_t decoded_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t previousBlock_ = 0;  // length of the last block, 0 before the first
    std::uint32_t inputLength_ = 0;    // a container's header field
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
    DecodeError failure_;
    UnusualTokens unusual_;
};

// What a whole chain holds, for callers that only check it.
struct ChainSummary {
    ChainForm form = ChainForm::Container;
    std::uint64_t decodedLength = 0;
    std::uint64_t blockCount = 0;
};

// Receives each decoded block in order, with the bytes of the source read so
// far (for progress reports); returns false to stop the reading.
using BlockHandler = std::function<bool(std::span<const std::uint8_t> block, std::uint64_t sourcePosition)>;

enum class ChainRead {
    Completed,  // the chain ended where it should; `summary` describes it
    Failed,     // the bytes do not decode: `error` gives the offset and the reason
    Stopped,    // the block handler returned false
};

// Reads the whole chain, handing every block to `onBlock` (which may be
// empty). On Completed, the token forms seen that the encoder never writes
// are added to `unusual` when it is given. The reader works in `buffers`
// when given.
ChainRead readChain(ByteSource& source, ChainForm form, const BlockHandler& onBlock, ChainSummary& summary,
                    DecodeError& error, UnusualTokens* unusual = nullptr, ChainBuffers* buffers = nullptr);

// Reads the whole chain without keeping its bytes.
bool checkChain(ByteSource& source, ChainForm form, ChainSummary& summary, DecodeError& error,
                ChainBuffers* buffers = nullptr);

// Whole files in memory, for tests and small tools: append the decoded bytes
// to `out`, which is left as it was on failure.
bool decodeContainer(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     DecodeError& error, UnusualTokens* unusual = nullptr);
bool decodeBareChain(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
                     DecodeError& error, UnusualTokens* unusual = nullptr);

}  // namespace vorlex
