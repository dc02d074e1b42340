#include "append_support.h"

#include "archive_format.h"

namespace packtools::api {

namespace {

constexpr std::string_view PROGRAM_PREFIX = "datappend: ";

// A line as datappend prints it, without the program's name and the line end.
std::string withoutPrefix(std::string_view line) {
    if (line.substr(0, PROGRAM_PREFIX.size()) == PROGRAM_PREFIX) line.remove_prefix(PROGRAM_PREFIX.size());
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return std::string(line);
}

pt_notice_kind kindOf(datappend::AppendNotice::Kind kind) {
    switch (kind) {
    case datappend::AppendNotice::Kind::Recovered: return PT_NOTICE_RECOVERED;
    case datappend::AppendNotice::Kind::NameTaken: return PT_NOTICE_NAME_TAKEN;
    case datappend::AppendNotice::Kind::Unopened: break;
    }
    return PT_NOTICE_UNOPENED;
}

}  // namespace

pt_status checkBuffer(const char* name, const void* data, size_t size, pt_error* error) {
    if (name == nullptr || (data == nullptr && size != 0)) return fail(error, PT_ERROR_ARGUMENT, "invalid argument");
    if (std::uint64_t{size} > datappend::LARGEST_OFFSET) {
        return fail(error, PT_ERROR_TOO_LARGE,
                    std::string(name) + ": " + std::to_string(size) +
                        " bytes are too many for the archive (a stored file holds less than 4 GiB)");
    }
    return PT_OK;
}

void tell(const CallbackIo& io, const std::vector<datappend::AppendNotice>& notices, std::size_t first,
          const std::string& dataPath, const std::vector<std::string>& itemPaths) {
    const pt_notice_callback notice = io.options().notice;
    if (notice == nullptr) return;
    for (std::size_t i = first; i < notices.size(); ++i) {
        const datappend::AppendNotice& told = notices[i];
        const bool aboutItem = told.kind != datappend::AppendNotice::Kind::Recovered && told.item < itemPaths.size();
        const std::string& path = aboutItem ? itemPaths[told.item] : dataPath;
        std::size_t start = 0;
        while (start < told.line.size()) {
            std::size_t end = told.line.find('\n', start);
            if (end == std::string::npos) end = told.line.size();
            const std::string text = withoutPrefix(std::string_view(told.line).substr(start, end - start));
            notice(io.options().notice_user, kindOf(told.kind), aboutItem ? told.item : 0, path.c_str(), text.c_str());
            start = end + 1;
        }
    }
}

pt_status resultOf(const datappend::AppendResult& result, pt_error* error, std::string* whole) {
    if (result.exitStatus == datappend::EXIT_DONE) return succeed(error);
    // The failure is the last line of what the run would print on stderr.
    std::string_view lines = result.standardError;
    while (!lines.empty() && lines.back() == '\n') lines.remove_suffix(1);
    const std::size_t lineStart = lines.rfind('\n');
    std::string message = withoutPrefix(lineStart == std::string_view::npos ? lines : lines.substr(lineStart + 1));
    pt_status status = PT_ERROR_IO;
    switch (result.kind) {
    case datappend::FailureKind::Refused: status = PT_ERROR_REFUSED; break;
    case datappend::FailureKind::Interrupted: status = PT_ERROR_INTERRUPTED; break;
    case datappend::FailureKind::NoMemory: status = PT_ERROR_NO_MEMORY; break;
    case datappend::FailureKind::Busy: status = PT_ERROR_BUSY; break;
    case datappend::FailureKind::Io:
    case datappend::FailureKind::None: break;
    }
    fail(error, status, message);
    if (whole != nullptr) *whole = std::move(message);
    return status;
}


}  // namespace packtools::api
