// A small tmpfs mounted on a folder, for tests that fill a disk. It is
// mounted in a mount namespace of the test process alone (programs the test
// starts inherit it), so nothing outside the test sees it, and unmounted when
// the object goes. Mounting needs the right to; tests skip when mounted() is
// false.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace testing_support {

class SmallTmpfs {
public:
    // size: as the tmpfs option takes it, "512k" or "1m". Creates the folder
    // when it does not exist.
    SmallTmpfs(const std::filesystem::path& where, const char* size) : where_(where) {
        std::filesystem::create_directory(where_);
        mounted_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", where_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace testing_support
