#include "stored_data.h"

#include <algorithm>
#include <vector>

namespace datappend {

namespace {

// Stored bytes are copied through a buffer of this size.
constexpr std::size_t COPY_CHUNK = 1 << 20;

CopyResult copyRaw(const ArchiveFile& data, const StoredEntry& entry, const ByteSink& sink, std::string& failure) {
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(COPY_CHUNK, entry.size));
    for (std::uint64_t done = 0; done < entry.size;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.size - done));
        const std::span<std::uint8_t> chunk(buffer.data(), count);
        const int error = data.readExactAt(entry.dataOffset + done, chunk);
        if (error != 0) {
            failure = "reading the data file failed: " + describeError(error);
            return CopyResult::ReadFailed;
        }
        if (!sink(chunk)) return CopyResult::SinkFailed;
        done += count;
    }
    return CopyResult::Done;
}

}  // namespace

// SEAM (decoder not merged yet): containers are not recognised until the
// compressor library's decoder is in; every non-empty entry reads as data.
bool examineStoredData(const ArchiveFile& /*data*/, const StoredEntry& entry, StoredData& result,
                       std::string& /*failure*/) {
    result = {};
    result.kind = entry.size == 0 ? StoredData::Kind::Empty : StoredData::Kind::Data;
    return true;
}

std::string describe(const StoredData& data) {
    switch (data.kind) {
    case StoredData::Kind::Empty:
        return "empty";
    case StoredData::Kind::VorlexContainer:
        return "vorlex container, " + std::to_string(data.decodedLength) + " bytes";
    case StoredData::Kind::DamagedContainer:
        return "damaged vorlex container (" + data.problem + ")";
    case StoredData::Kind::Data:
        break;
    }
    return "data";
}

CopyResult copyStoredData(const ArchiveFile& data, const StoredEntry& entry, bool decode, const ByteSink& sink,
                          std::string& failure) {
    if (decode) {
        // SEAM (decoder not merged yet).
        failure = "decoding is not available yet";
        return CopyResult::NotAContainer;
    }
    return copyRaw(data, entry, sink, failure);
}

}  // namespace datappend
