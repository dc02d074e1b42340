// The bytes of one stored file: what they are, and copying them out, as they
// are or decoded when they are a vorlex container or bare chain.
//
// The archive stores files byte for byte and does not record what they are,
// so a container is recognised by its header (bodyLength is the stored size
// less 4, the record count and closing block agree) and confirmed by
// decoding it in full with the compressor library's strict decoder, one
// record at a time straight from the data file. A file whose header only
// half agrees is a damaged container; anything else that decodes as a bare
// chain is one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "archive_io.h"
#include "archive_reader.h"

namespace datappend {

struct StoredData {
    enum class Kind {
        Empty,             // size 0
        VorlexContainer,   // decodes as a container to decodedLength bytes
        VorlexBareChain,   // decodes as a bare chain to decodedLength bytes
        DamagedContainer,  // has a container's header but does not decode
        Data,              // anything else
    };
    Kind kind = Kind::Data;
    std::uint64_t decodedLength = 0;
    std::string problem;  // DamagedContainer: where and why decoding failed
};

// Reads the entry's bytes (which must lie inside the data file) and tells
// what they are. False with `failure` set when reading fails.
bool examineStoredData(const ArchiveFile& data, const StoredEntry& entry, StoredData& result, std::string& failure);

// "empty", "vorlex container, N bytes", "vorlex bare chain, N bytes",
// "damaged vorlex container (offset N: reason)" or "data".
std::string describe(const StoredData& data);

// Receives output bytes in order; false stops the copy (the sink keeps its
// own reason).
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

enum class CopyResult { Done, ReadFailed, NotAContainer, SinkFailed };

// Passes the entry's bytes to `sink`, or with `decode` the bytes its
// container or bare chain decodes to. `failure` explains ReadFailed and
// NotAContainer (which also covers a container that fails to decode part
// way, after some bytes went to the sink).
CopyResult copyStoredData(const ArchiveFile& data, const StoredEntry& entry, bool decode, const ByteSink& sink,
                          std::string& failure);

}  // namespace datappend
