// runProgram on Windows: the program is started with CreateProcessW, its
// arguments quoted so that its C runtime splits them back as they were given
// (UTF-8 here, UTF-16 on the command line), standard input on NUL, and
// standard output and standard error each into a temporary file that is read
// back once the program has ended.
//
// The programs' messages and lines are text on Windows (the C runtime writes
// CR LF); they are given back with LF line ends, so that a test compares
// them once for both systems. A run that writes data to standard output
// (binaryOutput) gets its bytes back as written.
//
// A program found by name alone ("vorlex.exe") is searched for as Windows
// searches: beside the test, then on PATH.
#pragma once

#include "win32_support.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
    std::string workingDirectory;          // empty: the test's own
    std::chrono::seconds timeout{60};      // the child is killed after this
    std::vector<std::string> environment;  // "NAME=VALUE" set in the child
    bool binaryOutput = false;             // standard output is data, not lines
};

struct RunResult {
    int exitStatus = -1;  // the exit code's low byte, or -1 when the child ended by an exception
    int signal = 0;       // never set on Windows
    bool timedOut = false;
    std::string out;
    std::string err;
};

namespace win32_run {

// The UTF-16 form of a test's UTF-8 text, by the platform layer's conversion.
inline std::wstring wide(const std::string& text) {
    std::wstring out;
    packtools::platform::win32::widePath(text, out);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quote.
inline void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The parent's environment with the settings put over it, as a block.
inline std::wstring environmentBlock(const std::vector<std::string>& settings) {
    std::map<std::wstring, std::wstring> variables;  // by upper-case name, as Windows compares them
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        const std::size_t equals = text.find(L'=', 1);  // names like "=C:" start with '='
        std::wstring name = text.substr(0, equals);
        CharUpperW(name.data());
        variables[name] = text;
    }
    FreeEnvironmentStringsW(strings);
    for (const std::string& setting : settings) {
        const std::wstring text = wide(setting);
        std::wstring name = text.substr(0, text.find(L'='));
        CharUpperW(name.data());
        variables[name] = text;
    }
    std::wstring block;
    for (const auto& [name, text] : variables) block += text + L'\0';
    block += L'\0';
    return block;
}

// A temporary file the child inherits, removed when the last handle closes.
inline HANDLE captureFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"run", 0, path) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

inline std::string readBack(HANDLE file) {
    std::string bytes;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;
}

inline std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace win32_run

inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
    using namespace win32_run;
    RunResult result;
    std::wstring line;
    appendQuoted(line, wide(program));
    for (const std::string& arg : args) {
        line += L' ';
        appendQuoted(line, wide(arg));
    }
    const HANDLE out = captureFile();
    const HANDLE err = captureFile();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring block = environmentBlock(options.environment);
    const std::wstring folder = wide(options.workingDirectory);
    PROCESS_INFORMATION process{};
    const bool started =
        out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE &&
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                       block.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (started) {
        CloseHandle(process.hThread);
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count();
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds)) == WAIT_TIMEOUT) {
            result.timedOut = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        // An exception ends a program with its NTSTATUS (0xC0000005 and the
        // like), which is no exit status; exit(-1) gives 0xFFFFFFFF, read as
        // 255 as on POSIX systems.
        const bool exception = (code & 0xF0000000u) == 0xC0000000u;
        result.exitStatus = result.timedOut || exception ? -1 : static_cast<int>(code & 0xFF);
        result.out = options.binaryOutput ? readBack(out) : withoutCarriageReturns(readBack(out));
        result.err = withoutCarriageReturns(readBack(err));
    } else {
        result.exitStatus = 127;  // as a shell says of a program it cannot run
    }
    for (const HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    return result;
}

}  // namespace testing_support
