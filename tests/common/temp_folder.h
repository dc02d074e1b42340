// A fresh folder under the system's temporary directory, removed with
// everything in it when the test ends.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

class TempFolder {
public:
    // A name no folder has yet: process numbers come round again (under Wine
    // at once), and a folder a killed run left behind is never reused.
    TempFolder() {
        static std::atomic<unsigned> counter{0};
        static const std::string run =
            "packtools-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
        do {
            path_ = std::filesystem::temp_directory_path() / (run + "-" + std::to_string(counter++));
        } while (!std::filesystem::create_directories(path_));
    }
    ~TempFolder() { removeAll(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
#ifdef _WIN32
    // The tests make paths longer than MAX_PATH, which the C++ library's
    // remove_all cannot reach on Windows; the \\?\ form of the Win32 calls can.
    static void removeAll(const std::filesystem::path& path) { removeLong(L"\\\\?\\" + path.wstring()); }
    static void removeLong(const std::wstring& path) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring inner = path + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    removeLong(inner);
                } else {
                    SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(inner.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        // A folder that a program just ended has been working in can stay
        // busy for a moment after the program is gone (under Wine, until
        // its server has let go of it).
        for (int tries = 0; !RemoveDirectoryW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && tries < 100;
             ++tries) {
            Sleep(10);
        }
    }
#else
    static void removeAll(const std::filesystem::path& path) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
#endif

    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
