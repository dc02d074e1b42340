// The output-file module called directly: which bytes every name shows after
// a commit, a discard or a signal, for each kind of output, with the unnamed
// and the named temporary file.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/folder_listing.h"
#include "common/temp_folder.h"
#include "test_inputs.h"

namespace {

using packtools::OutputFile;
using packtools::OutputMode;
using packtools::OutputOptions;
using packtools::OutputProblem;
using testing_support::readFile;
using testing_support::sortedNames;
using testing_support::TempFolder;
using testing_support::writeFile;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const Bytes OLD = {'o', 'l', 'd', '!'};
const Bytes NEW = vorlex::test::randomBytes(600000, 256, 11);  // more than one buffer

enum class Existing { NoOutput, OldOutput, SymbolicLink, HardLink };
enum class Ending { Commit, Discard, Destructor };

// Makes the setup in folder; the output name is always "out".
void prepare(const TempFolder& folder, Existing setup) {
    switch (setup) {
        case Existing::NoOutput: break;
        case Existing::OldOutput: writeFile(folder / "out", OLD); break;
        case Existing::SymbolicLink:
            writeFile(folder / "target", OLD);
            fs::create_symlink("target", folder / "out");
            break;
        case Existing::HardLink:
            writeFile(folder / "out", OLD);
            fs::create_hard_link(folder / "out", folder / "other");
            break;
    }
}

std::vector<std::string> namesOf(Existing setup) {
    switch (setup) {
        case Existing::NoOutput:
        case Existing::OldOutput: return {"out"};
        case Existing::SymbolicLink: return {"out", "target"};
        case Existing::HardLink: return {"other", "out"};
    }
    return {};
}

void writeAllOf(OutputFile& output, const Bytes& bytes) {
    // Pieces of odd sizes, as a program writes records.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        ASSERT_FALSE(output.write(bytes.data() + at, count));
        at += count;
    }
}

TEST(OutputFile, TheNameChangesOnlyOnCommit) {
    for (const bool unnamed : {true, false}) {
        for (const Existing setup : {Existing::NoOutput, Existing::OldOutput, Existing::SymbolicLink, Existing::HardLink}) {
            for (const Ending ending : {Ending::Commit, Ending::Discard, Ending::Destructor}) {
                const std::string label = "unnamed " + std::to_string(unnamed) + " setup " +
                                          std::to_string(static_cast<int>(setup)) + " ending " +
                                          std::to_string(static_cast<int>(ending));
                TempFolder folder;
                prepare(folder, setup);
                const Bytes before = setup == Existing::NoOutput ? Bytes{} : readFile(folder / "out");
                std::optional<std::string> note;
                {
                    OutputFile output;
                    OutputOptions options;
                    options.unnamedTemporary = unnamed;
                    ASSERT_FALSE(output.open((folder / "out").c_str(), options)) << label;
                    writeAllOf(output, NEW);
                    ASSERT_FALSE(output.writeAt(0, "\x01\x02", 2));
                    ASSERT_FALSE(output.writeAt(NEW.size() - 1, "\x03", 1));
                    // Until the end, a replaced output shows its old bytes; a
                    // hard-linked one is written in place.
                    if (setup == Existing::HardLink) {
                        EXPECT_EQ(output.inPlaceReason(), packtools::InPlaceReason::HardLinks) << label;
                    } else {
                        EXPECT_EQ(output.inPlaceReason(), packtools::InPlaceReason::None) << label;
                        EXPECT_EQ(fs::exists(folder / "out"), setup != Existing::NoOutput) << label;
                        if (setup != Existing::NoOutput) {
                            EXPECT_EQ(readFile(folder / "out"), before) << label;
                        }
                    }
                    if (ending == Ending::Commit) {
                        ASSERT_FALSE(output.commit()) << label;
                    }
                    if (ending == Ending::Discard) note = output.discard();
                }
                Bytes expected = NEW;
                expected[0] = 1;
                expected[1] = 2;
                expected.back() = 3;
                if (ending != Ending::Commit) expected = setup == Existing::HardLink ? Bytes{} : before;
                const bool absent = setup == Existing::NoOutput && ending != Ending::Commit;
                EXPECT_EQ(sortedNames(folder.path()), absent ? std::vector<std::string>{} : namesOf(setup)) << label;
                for (const std::string& name : namesOf(setup)) {
                    if (absent) continue;
                    EXPECT_EQ(readFile(folder / name), expected) << label << " " << name;
                }
                if (setup == Existing::SymbolicLink) {
                    EXPECT_TRUE(fs::is_symlink(folder / "out")) << label;
                }
                EXPECT_EQ(note.has_value(), ending == Ending::Discard && setup == Existing::HardLink) << label;
            }
        }
    }
}

// openIn: a name in a folder opened once is never followed. A link there is
// refused (CreateOnly: it exists), an existing file is replaced by the
// rename and never written in place (its other hard link keeps the old
// bytes), and a link put under the name after the open is replaced by the
// commit, not written through.
TEST(OutputFile, AnOutputInAFolderNeverFollowsItsName) {
    using packtools::OutputFolder;
    for (const bool unnamed : {true, false}) {
        for (const OutputMode mode : {OutputMode::Replace, OutputMode::CreateOnly}) {
            for (const Existing setup :
                 {Existing::NoOutput, Existing::OldOutput, Existing::SymbolicLink, Existing::HardLink}) {
                const std::string label = "unnamed " + std::to_string(unnamed) + " replace " +
                                          std::to_string(mode == OutputMode::Replace) + " setup " +
                                          std::to_string(static_cast<int>(setup));
                TempFolder folder;
                prepare(folder, setup);
                OutputFolder in;
                ASSERT_EQ(in.open(folder.path().c_str()), 0);
                OutputFile output;
                OutputOptions options;
                options.mode = mode;
                options.unnamedTemporary = unnamed;
                options.deferSync = true;
                const auto failure = output.openIn(in, "out", options);
                const bool refused = mode == OutputMode::CreateOnly || setup == Existing::SymbolicLink;
                if (setup != Existing::NoOutput && refused) {
                    ASSERT_TRUE(failure) << label;
                    EXPECT_EQ(failure->problem, mode == OutputMode::CreateOnly ? OutputProblem::AlreadyExists
                                                                               : OutputProblem::SymbolicLink)
                        << label;
                    EXPECT_EQ(sortedNames(folder.path()), namesOf(setup)) << label;
                    continue;
                }
                ASSERT_FALSE(failure) << label;
                EXPECT_EQ(output.inPlaceReason(), packtools::InPlaceReason::None) << label;
                writeAllOf(output, NEW);
                // A link that appears meanwhile, to a file that must keep its bytes.
                if (setup == Existing::NoOutput) {
                    writeFile(folder / "target", OLD);
                    fs::create_symlink("target", folder / "out");
                }
                if (setup == Existing::NoOutput && mode == OutputMode::CreateOnly) {
                    // Nor is it replaced: the name exists by now.
                    const auto late = output.commit();
                    ASSERT_TRUE(late) << label;
                    EXPECT_EQ(late->problem, OutputProblem::AlreadyExists) << label;
                    EXPECT_TRUE(fs::is_symlink(folder / "out")) << label;
                    EXPECT_EQ(readFile(folder / "target"), OLD) << label;
                    output.discard();
                    EXPECT_EQ(sortedNames(folder.path()), (std::vector<std::string>{"out", "target"})) << label;
                    continue;
                }
                ASSERT_FALSE(output.commit()) << label;
                EXPECT_FALSE(fs::is_symlink(folder / "out")) << label;
                EXPECT_EQ(readFile(folder / "out"), NEW) << label;
                if (setup == Existing::NoOutput) {
                    EXPECT_EQ(readFile(folder / "target"), OLD) << label;
                }
                if (setup == Existing::HardLink) {
                    EXPECT_EQ(readFile(folder / "other"), OLD) << label;
                }
                EXPECT_EQ(in.sync(), 0);
            }
        }
    }
    // Only a name of the folder itself.
    TempFolder folder;
    OutputFolder in;
    ASSERT_EQ(in.open(folder.path().c_str()), 0);
    for (const char* name : {"", ".", "..", "sub/out", "../out"}) {
        OutputFile output;
        const auto failure = output.openIn(in, name, OutputOptions{});
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->problem, OutputProblem::CannotCreate) << name;
    }
    EXPECT_EQ(sortedNames(folder.path()), std::vector<std::string>{});
    EXPECT_EQ(OutputFolder().open((folder / "missing").c_str()), ENOENT);
}

TEST(OutputFile, AReplacedFileKeepsModeAndOwner) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        writeFile(folder / "out", OLD);
        ASSERT_EQ(chmod((folder / "out").c_str(), 0640), 0);
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown((folder / "out").c_str(), 12345, 23456), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat((folder / "out").c_str(), &before), 0);

        OutputFile output;
        OutputOptions options;
        options.unnamedTemporary = unnamed;
        ASSERT_FALSE(output.open((folder / "out").c_str(), options));
        ASSERT_FALSE(output.write(NEW.data(), 10));
        ASSERT_FALSE(output.commit());
        struct stat after {};
        ASSERT_EQ(stat((folder / "out").c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);

        // A new file gets the mode a plain creation would give it.
        OutputFile fresh;
        ASSERT_FALSE(fresh.open((folder / "fresh").c_str(), options));
        ASSERT_FALSE(fresh.commit());
        const mode_t mask = umask(0);
        umask(mask);
        ASSERT_EQ(stat((folder / "fresh").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0666u & ~mask);
        EXPECT_EQ(sortedNames(folder.path()), (std::vector<std::string>{"fresh", "out"}));
    }
}

TEST(OutputFile, ADanglingLinkGetsItsTargetCreated) {
    TempFolder folder;
    fs::create_directory(folder / "sub");
    fs::create_symlink("sub/target", folder / "out");
    OutputFile output;
    ASSERT_FALSE(output.open((folder / "out").c_str()));
    ASSERT_FALSE(output.write(OLD.data(), OLD.size()));
    EXPECT_FALSE(fs::exists(folder / "sub/target"));
    ASSERT_FALSE(output.commit());
    EXPECT_TRUE(fs::is_symlink(folder / "out"));
    EXPECT_EQ(readFile(folder / "sub/target"), OLD);
    EXPECT_EQ(sortedNames(folder / "sub"), std::vector<std::string>{"target"});
}

struct OpenRefusal {
    std::string name;
    std::string output;
    OutputMode mode;
    OutputProblem problem;
    int error;
};

TEST(OutputFile, OpenRefusalsChangeNothing) {
    TempFolder folder;
    writeFile(folder / "input", OLD);
    fs::create_symlink("input", folder / "link");
    fs::create_hard_link(folder / "input", folder / "hard");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_directory(folder / "dir");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const int inputFd = ::open((folder / "input").c_str(), O_RDONLY);
    ASSERT_GE(inputFd, 0);
    const auto input = packtools::identityOf(inputFd);
    ::close(inputFd);

    const std::vector<OpenRefusal> refusals = {
        {"missing folder", "missing/out", OutputMode::Replace, OutputProblem::CannotCreate, ENOENT},
        {"folder", "dir", OutputMode::Replace, OutputProblem::CannotCreate, EISDIR},
        {"path ending in a slash", "new/", OutputMode::Replace, OutputProblem::CannotCreate, EISDIR},
        {"the input", "input", OutputMode::Replace, OutputProblem::IsInput, 0},
        {"the input through a link", "link", OutputMode::Replace, OutputProblem::IsInput, 0},
        {"the input through a hard link", "hard", OutputMode::Replace, OutputProblem::IsInput, 0},
        {"a pipe", "fifo", OutputMode::Replace, OutputProblem::NotSeekable, 0},
        {"existing, create only", "input", OutputMode::CreateOnly, OutputProblem::AlreadyExists, EEXIST},
        {"dangling link, create only", "dangling", OutputMode::CreateOnly, OutputProblem::AlreadyExists, EEXIST},
        {"missing folder, create only", "missing/out", OutputMode::CreateOnly, OutputProblem::CannotCreate, ENOENT},
    };
    const auto before = sortedNames(folder.path());
    for (const OpenRefusal& refusal : refusals) {
        OutputFile output;
        OutputOptions options;
        options.mode = refusal.mode;
        options.mustNotBe = input;
        const auto failure = output.open((folder / refusal.output).c_str(), options);
        ASSERT_TRUE(failure) << refusal.name;
        EXPECT_EQ(failure->problem, refusal.problem) << refusal.name;
        EXPECT_EQ(failure->error, refusal.error) << refusal.name;
        EXPECT_FALSE(failure->reason().empty());
        EXPECT_FALSE(output.isOpen());
        EXPECT_EQ(sortedNames(folder.path()), before) << refusal.name;
        EXPECT_EQ(readFile(folder / "input"), OLD);
    }
}

TEST(OutputFile, CreateOnlyNeverReplacesANameThatAppeared) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        OutputFile output;
        OutputOptions options;
        options.mode = OutputMode::CreateOnly;
        options.unnamedTemporary = unnamed;
        ASSERT_FALSE(output.open((folder / "out").c_str(), options));
        ASSERT_FALSE(output.write(NEW.data(), 1000));
        EXPECT_TRUE(sortedNames(folder.path()).size() == (unnamed ? 0u : 1u));
        writeFile(folder / "out", OLD);  // another run was faster
        const auto failure = output.commit();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->problem, OutputProblem::AlreadyExists);
        EXPECT_FALSE(output.discard());
        EXPECT_EQ(readFile(folder / "out"), OLD);
        EXPECT_EQ(sortedNames(folder.path()), std::vector<std::string>{"out"});

        OutputFile second;
        ASSERT_FALSE(second.open((folder / "second").c_str(), options));
        ASSERT_FALSE(second.write(NEW.data(), NEW.size()));
        ASSERT_FALSE(second.commit());
        EXPECT_EQ(readFile(folder / "second"), NEW);
        EXPECT_EQ(sortedNames(folder.path()), (std::vector<std::string>{"out", "second"}));
    }
}

TEST(OutputFile, DevicesAreWrittenInPlaceAndLeftAloneAfterAFailure) {
    OutputFile null;
    ASSERT_FALSE(null.open("/dev/null"));
    EXPECT_EQ(null.inPlaceReason(), packtools::InPlaceReason::NotRegular);
    ASSERT_FALSE(null.write(NEW.data(), NEW.size()));
    ASSERT_FALSE(null.writeAt(0, NEW.data(), 4));
    EXPECT_FALSE(null.commit());

    OutputFile full;
    ASSERT_FALSE(full.open("/dev/full"));
    auto failure = full.write(NEW.data(), NEW.size());
    if (!failure) failure = full.commit();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->problem, OutputProblem::WriteFailed);
    EXPECT_EQ(failure->error, ENOSPC);
    const auto note = full.discard();
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("not a regular file"), std::string::npos) << *note;
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Runs body in a child process that is ended by signalNumber, sent from
// outside while another thread of the child is busy, as encoding threads
// are. Returns the signal that ended the child (0 if it exited, which it does
// after waitMilliseconds).
template <typename Body>
int runChildEndedBySignal(int signalNumber, Body body, int waitMilliseconds = 5000) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop.load()) {
            }
        });
        body();
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        for (int i = 0; i < waitMilliseconds / 10; ++i) usleep(10000);  // the signal should end this
        stop = true;
        busy.join();
        _exit(42);
    }
    close(ready[1]);
    char byte = 0;
    (void)::read(ready[0], &byte, 1);
    close(ready[0]);
    kill(child, signalNumber);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(OutputFile, SignalsDropTheTemporaryFileOrEmptyAnInPlaceOutput) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        for (const bool unnamed : {true, false}) {
            for (const Existing setup : {Existing::NoOutput, Existing::OldOutput, Existing::SymbolicLink, Existing::HardLink}) {
                const std::string label = std::to_string(signalNumber) + " unnamed " + std::to_string(unnamed) +
                                          " setup " + std::to_string(static_cast<int>(setup));
                TempFolder folder;
                prepare(folder, setup);
                const Bytes before = setup == Existing::NoOutput ? Bytes{} : readFile(folder / "out");
                const std::string path = folder / "out";
                const int ended = runChildEndedBySignal(signalNumber, [&] {
                    static OutputFile output;  // never destroyed: only the signal cleans up
                    OutputOptions options;
                    options.unnamedTemporary = unnamed;
                    if (output.open(path.c_str(), options)) _exit(3);
                    if (output.write(NEW.data(), NEW.size())) _exit(4);
                    if (output.writeAt(0, "\x01", 1)) _exit(5);
                });
                EXPECT_EQ(ended, signalNumber) << label;
                if (setup == Existing::NoOutput) {
                    EXPECT_EQ(sortedNames(folder.path()), std::vector<std::string>{}) << label;
                    continue;
                }
                EXPECT_EQ(sortedNames(folder.path()), namesOf(setup)) << label;
                for (const std::string& name : namesOf(setup)) {
                    EXPECT_EQ(readFile(folder / name), setup == Existing::HardLink ? Bytes{} : before)
                        << label << " " << name;
                }
            }
        }
    }
}

TEST(OutputFile, AnIgnoredSignalStaysIgnored) {
    TempFolder folder;
    const std::string path = folder / "out";
    const int ended = runChildEndedBySignal(SIGHUP, [&] {
        signal(SIGHUP, SIG_IGN);
        static OutputFile output;
        if (output.open(path.c_str())) _exit(3);
        if (output.write(OLD.data(), OLD.size()) || output.commit()) _exit(4);
    }, 300);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(readFile(path), OLD);
}

TEST(OutputFile, StandardOutputIsWrittenAsItComes) {
    TempFolder folder;
    const std::string path = folder / "captured";
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        OutputFile output;
        OutputOptions options;
        options.mode = OutputMode::StandardOutput;
        if (output.open("-", options)) _exit(3);
        if (output.write(NEW.data(), NEW.size()) || output.writeAt(0, "\x07", 1) || output.commit()) _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Bytes expected = NEW;
    expected[0] = 7;
    EXPECT_EQ(readFile(path), expected);
}

}  // namespace
