#include "stored_data.h"

#include <algorithm>
#include <vector>

#include "byte_source.h"
#include "chain_reader.h"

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

// What went wrong while reading a chain: a failed read of the data file is
// told apart from bytes that do not decode.
struct ChainOutcome {
    CopyResult result = CopyResult::Done;
    vorlex::DecodeError error;
};

// Reads the whole chain in the given form, passing each block to the sink
// when there is one.
ChainOutcome readChain(vorlex::ByteSource& source, vorlex::ChainForm form, const ByteSink* sink,
                       std::uint64_t& decodedLength) {
    ChainOutcome outcome;
    vorlex::BlockHandler onBlock;
    if (sink != nullptr) onBlock = [sink](std::span<const std::uint8_t> block, std::uint64_t) { return (*sink)(block); };
    vorlex::ChainSummary summary;
    switch (vorlex::readChain(source, form, onBlock, summary, outcome.error)) {
    case vorlex::ChainRead::Completed:
        decodedLength = summary.decodedLength;
        break;
    case vorlex::ChainRead::Failed:
        outcome.result = CopyResult::NotAContainer;
        break;
    case vorlex::ChainRead::Stopped:
        outcome.result = CopyResult::SinkFailed;
        break;
    }
    return outcome;
}

// The form to decode the stored bytes in, and whether their header claims a
// container even when the form says bare chain (so that a failure is better
// told as a damaged container).
bool chooseForm(vorlex::ByteSource& source, vorlex::ChainForm& form, bool& claimsContainer, std::string& failure) {
    vorlex::DecodeError error;
    if (!vorlex::detectChainForm(source, form, error)) {
        failure = "reading the data file failed: " + error.reason;
        return false;
    }
    claimsContainer = form == vorlex::ChainForm::Container || vorlex::headerClaimsContainer(source);
    if (claimsContainer) form = vorlex::ChainForm::Container;
    return true;
}

}  // namespace

bool examineStoredData(const ArchiveFile& data, const StoredEntry& entry, StoredData& result, std::string& failure) {
    result = {};
    if (entry.size == 0) {
        result.kind = StoredData::Kind::Empty;
        return true;
    }
    vorlex::FileSource source(data.descriptor(), entry.dataOffset, entry.size);
    vorlex::ChainForm form = vorlex::ChainForm::Bare;
    bool claimsContainer = false;
    if (!chooseForm(source, form, claimsContainer, failure)) return false;
    const ChainOutcome outcome = readChain(source, form, nullptr, result.decodedLength);
    if (outcome.result == CopyResult::Done) {
        result.kind = form == vorlex::ChainForm::Container ? StoredData::Kind::VorlexContainer
                                                          : StoredData::Kind::VorlexBareChain;
    } else if (claimsContainer) {
        result.kind = StoredData::Kind::DamagedContainer;
        result.problem = vorlex::describe(outcome.error);
    } else {
        result.kind = StoredData::Kind::Data;
    }
    return true;
}

std::string describe(const StoredData& data) {
    switch (data.kind) {
    case StoredData::Kind::Empty:
        return "empty";
    case StoredData::Kind::VorlexContainer:
        return "vorlex container, " + std::to_string(data.decodedLength) + " bytes";
    case StoredData::Kind::VorlexBareChain:
        return "vorlex bare chain, " + std::to_string(data.decodedLength) + " bytes";
    case StoredData::Kind::DamagedContainer:
        return "damaged vorlex container (" + data.problem + ")";
    case StoredData::Kind::Data:
        break;
    }
    return "data";
}

CopyResult copyStoredData(const ArchiveFile& data, const StoredEntry& entry, bool decode, const ByteSink& sink,
                          std::string& failure) {
    if (!decode) return copyRaw(data, entry, sink, failure);
    vorlex::FileSource source(data.descriptor(), entry.dataOffset, entry.size);
    vorlex::ChainForm form = vorlex::ChainForm::Bare;
    bool claimsContainer = false;
    if (!chooseForm(source, form, claimsContainer, failure)) return CopyResult::ReadFailed;
    std::uint64_t decodedLength = 0;
    const ChainOutcome outcome = readChain(source, form, &sink, decodedLength);
    if (outcome.result == CopyResult::NotAContainer) {
        failure = std::string(claimsContainer ? "damaged vorlex container (" : "not a vorlex container or bare chain (") +
                  vorlex::describe(outcome.error) + ")";
    }
    return outcome.result;
}

}  // namespace datappend
