// Output files: the temporary name beside the target, renamed whole or removed.
#include "platform/media/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine/stop.h"
#include "support/scratch_dir.h"
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the life of an output file and the writing of its bytes. A target is opened under a
// temporary name in its own folder, written, and then either renamed over the target by
// commitOutput or removed by discardOutput; names that stand for pipes or devices are written in
// place instead. The fixture gives each test a scratch folder, whose listing shows whether a
// temporary was left behind. The WriteFully tests need no folder: they push numbered bytes through
// pipes, with the process-wide askKernelForWhatFits switch both on and off.
class OutputFileTest : public ::testing::Test {
protected:
    std::vector<std::string> files() const { return scratch.entries(); }

    ScratchDir scratch;
    // Initialised from scratch, so it has to be declared after it: members are set up in order of
    // declaration.
    const std::string dir = scratch.path();
};

TEST_F(OutputFileTest, TheTemporaryNameKeepsWhatTheKindOfFileNeeds) {
    struct Case {
        const char* target;
        TemporaryName naming;
        const char* prefix;
        const char* suffix;
    };
    const Case cases[] = {
        {"a.png", TemporaryName::AfterName, "a.png.partial-", ""},
        {"song.mp4", TemporaryName::BeforeExtension, "song.partial-", ".mp4"},
        {"v.1.MKV", TemporaryName::BeforeExtension, "v.1.partial-", ".MKV"},
        {"noext", TemporaryName::BeforeExtension, "noext.partial-", ""},
    };
    for (const Case& c : cases) {
        OutputFile out;
        std::string reason;
        ASSERT_TRUE(createTemporary(dir + "/" + c.target, c.naming, out, reason)) << reason;
        const std::string name = out.temporary.substr(dir.size() + 1);
        // The name is the prefix, six characters that make it unique, and the suffix. For song.mp4
        // that is 13 + 6 + 4 = 23 characters, with the extension still last. Only the last dot
        // starts an extension, so v.1.MKV keeps v.1 in front.
        EXPECT_EQ(0u, name.find(c.prefix)) << name;
        EXPECT_EQ(std::string(c.prefix).size() + 6 + std::string(c.suffix).size(), name.size()) << name;
        // With an empty suffix rfind returns the length of the name, so the same check holds for
        // names without an extension.
        EXPECT_EQ(name.size() - std::string(c.suffix).size(), name.rfind(c.suffix)) << name;
        discardOutput(out);
        // Discarding twice must do no harm, so a caller may clean up without tracking whether it
        // already has.
        discardOutput(out);
        EXPECT_TRUE(files().empty()) << c.target;
    }
}

TEST_F(OutputFileTest, TheTargetAppearsOnlyAtCommitAndWhole) {
    const std::string target = dir + "/out.y4m";
    { std::ofstream(target) << "old"; }
    OutputFile out;
    std::string reason;
    ASSERT_TRUE(openOutput(target, TemporaryName::BeforeExtension, out, reason)) << reason;
    ASSERT_EQ(0, writeFully(out.fd, "new!", 4));
    std::string before;
    // Read after the new bytes are written but before the commit: the old content must still be
    // there in full.
    std::getline(std::ifstream(target), before);
    EXPECT_EQ("old", before);
    ASSERT_TRUE(commitOutput(out, reason)) << reason;
    std::string after;
    std::getline(std::ifstream(target), after);
    EXPECT_EQ("new!", after);
    EXPECT_EQ(std::vector<std::string>{"out.y4m"}, files());
}

// A small file of the program's own replaces what is at its name whole: a
// pipe planted there is never waited on, and a failure keeps what was there.
TEST_F(OutputFileTest, AWholeFileReplacesWhatIsThere) {
    std::string reason;
    const std::string path = dir + "/state";
    ASSERT_TRUE(writeWholeFile(path, "one\n", reason)) << reason;
    ASSERT_TRUE(writeWholeFile(path, "two\n", reason)) << reason;
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "two\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Opening a pipe for writing waits until a reader comes, and here there is none. The write can
    // only return because the new file is renamed over the pipe, which the S_ISREG check confirms.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_TRUE(writeWholeFile(path, "three\n", reason)) << reason;
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_FALSE(writeWholeFile(dir + "/no-such-folder/state", "x", reason));
    EXPECT_FALSE(reason.empty());
    // A file cannot be renamed over a folder, so this fails at the last step, when the temporary
    // already exists. The listing below shows that it was removed.
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
    EXPECT_FALSE(writeWholeFile(dir + "/folder", "x", reason));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder", "state"}));
}

TEST_F(OutputFileTest, WhatANameStandsFor) {
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(OutputTarget::File, examineOutput(dir + "/new.png"));
    EXPECT_EQ(OutputTarget::Folder, examineOutput(dir));
    EXPECT_EQ(OutputTarget::InPlace, examineOutput(fifo));
    EXPECT_EQ(OutputTarget::InPlace, examineOutput("/dev/null"));

    OutputFile out;
    std::string reason;
    EXPECT_FALSE(openOutput(dir, TemporaryName::AfterName, out, reason));
    EXPECT_EQ("Is a directory", reason);
    EXPECT_FALSE(openOutput(dir + "/missing/a.png", TemporaryName::AfterName, out, reason));
    EXPECT_EQ("No such file or directory", reason);
    // A device has no temporary, so the commit has nothing to rename and still succeeds.
    ASSERT_TRUE(openOutput("/dev/null", TemporaryName::AfterName, out, reason)) << reason;
    EXPECT_TRUE(out.temporary.empty());
    EXPECT_TRUE(commitOutput(out, reason)) << reason;
    EXPECT_EQ(std::vector<std::string>{"pipe"}, files());
}

TEST_F(OutputFileTest, NoOutputNameMayReachTheInputOrATerminal) {
    const std::string input = dir + "/song.wav";
    { std::ofstream(input) << "RIFF"; }
    // The symbolic link and the hard link reach the input under other names, so comparing paths
    // would miss them; the identity taken from the input has to match instead.
    ASSERT_EQ(0, symlink(input.c_str(), (dir + "/link.png").c_str()));
    ASSERT_EQ(0, link(input.c_str(), (dir + "/hard.y4m").c_str()));
    { std::ofstream(dir + "/other.png") << "x"; }
    // A pseudo-terminal gives a terminal name even when the tests run without one. O_NOCTTY keeps
    // it from becoming the controlling terminal, and it must be granted and unlocked before its
    // other end can be opened.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(0, grantpt(terminal));
    ASSERT_EQ(0, unlockpt(terminal));
    const std::string terminalName = ptsname(terminal);

    const FileIdentity id = identifyInput(input);
    ASSERT_TRUE(id.known);
    EXPECT_FALSE(identifyInput("/dev/null").known) << "only a regular file can be replaced";
    struct Case {
        std::string name;
        const char* refusal; // empty: allowed
    };
    const Case cases[] = {
        {input, "that is the input file"},
        {dir + "/link.png", "that is the input file"},
        {dir + "/hard.y4m", "that is the input file"},
        {terminalName, "it is a terminal"},
        {dir + "/other.png", ""},
        {dir + "/new.png", ""},
        {"/dev/null", ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        const bool allowed = checkOutputName(c.name, id, reason);
        EXPECT_EQ(*c.refusal == '\0', allowed) << c.name << ": " << reason;
        if (!allowed) {
            EXPECT_EQ(0u, reason.find(c.refusal)) << c.name << ": " << reason;
        }
    }
    // Closed only after the cases, because the terminal's name stops working once this end is
    // gone.
    close(terminal);
}

// Bytes no two places of which look alike, so a piece written twice, lost or
// out of place shows.
std::vector<uint8_t> numbered(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The low byte of i * 7 repeats every 256 bytes, so the higher bits of the position are mixed
    // in: byte 0 is 0, byte 256 is 0 ^ 1 = 1, and byte 65536 is 1 through the last term.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16));
    return bytes;
}

// Through a pipe, every byte arrives once and in order, however much more
// than the pipe holds goes in one call and however the reader takes it:
// standard output is a blocking pipe others share, our own are non-blocking;
// the kernel asked to take what fits, or the pipe's room measured.
TEST(WriteFully, EveryByteArrivesInOrderThroughAPipe) {
    struct Case {
        bool ours; // non-blocking
        int pipeBytes;
        size_t size;
        size_t readChunk;
    };
    // Apart from the 10-byte case, each size is larger than its pipe, so one call has to wait for
    // the reader several times: 3 * 65536 + 123 = 196731 bytes pass through 65536. Read sizes such
    // as 777 free the room in uneven pieces.
    const Case cases[] = {
        {false, 65536, 10, 1},
        {false, 65536, 3 * 65536 + 123, 4096},
        {false, 65536, 3 * 65536 + 123, 777},
        {true, 65536, 3 * 65536 + 123, 777},
        {false, 1 << 20, 921606 * 3, 131072},
        {true, 1 << 20, 921606 * 3, 131072},
    };
    for (const bool ask : {true, false}) {
        askKernelForWhatFits(ask);
        for (const Case& c : cases) {
            int fds[2];
            ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
            fcntl(fds[1], F_SETPIPE_SZ, c.pipeBytes);
            // Only the writing end is made non-blocking, and its other flags are kept; the
            // reader's end still waits for data.
            if (c.ours) fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
            std::vector<uint8_t> got;
            // The reader has to run before the write starts, or a write larger than the pipe would
            // never finish. It alone touches got until the join.
            std::thread reader([&] {
                std::vector<uint8_t> chunk(c.readChunk);
                for (ssize_t n; (n = read(fds[0], chunk.data(), chunk.size())) > 0;) {
                    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
                }
            });
            const std::vector<uint8_t> sent = numbered(c.size);
            EXPECT_EQ(0, writeFully(fds[1], sent.data(), sent.size())) << c.size;
            // Closing the writing end is what makes read return 0 and ends the thread, so it must
            // come before the join.
            close(fds[1]);
            reader.join();
            close(fds[0]);
            EXPECT_TRUE(got == sent) << (ask ? "" : "room measured, ") << (c.ours ? "ours, " : "shared, ") << c.size
                                     << " bytes in " << c.readChunk << ": " << got.size() << " arrived";
        }
    }
    // The switch outlives this test, so it is set back to asking the kernel.
    askKernelForWhatFits(true);
}

// A write to a blocking pipe that nobody reads waits, but a stop request
// reaches it: a reader that comes within the grace still gets every byte,
// one that never comes ends the write after the grace. Ends the process
// with 0 when so.
[[noreturn]] void writeToAStalledPipeAndStop(bool readerComes, bool ask) {
    askKernelForWhatFits(ask);
    // Installed before the fork, so the handlers are in place however early the helper sends its
    // signal.
    installStopHandlers();
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    // 1 MiB is more than a pipe holds by default, so the write is certain to stall without a
    // reader.
    const std::vector<uint8_t> sent = numbered(1 << 20);
    const pid_t parent = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
        // While the helper held a writing end of its own, its reads would never come to an end of
        // file.
        close(fds[1]);
        // The pipe full and the writer waiting, then the stop.
        int queued = 0;
        while (queued < 65536 && ioctl(fds[0], FIONREAD, &queued) == 0) usleep(1000);
        // The pipe is full by now; the pause gives the writer time to be waiting in its call when
        // the signal arrives.
        usleep(100000);
        kill(parent, SIGINT);
        if (!readerComes) {
            // The helper stays alive with the reading end open. If it closed it, the write would
            // fail for want of a reader instead of waiting out the grace.
            pause();
            _exit(0);
        }
        // One byte more than was sent, so a surplus byte would be stored and make the comparison
        // fail.
        std::vector<uint8_t> got(sent.size() + 1);
        size_t have = 0;
        for (ssize_t n; (n = read(fds[0], got.data() + have, got.size() - have)) > 0;) {
            have += static_cast<size_t>(n);
        }
        got.resize(have);
        _exit(got == sent ? 0 : 9);
    }
    // Leaves the helper with the only reading end.
    close(fds[0]);
    const int result = writeFully(fds[1], sent.data(), sent.size());
    if (stopSignal() != SIGINT) _exit(4);
    // The helper reads until the end of file, so this has to be closed before waiting for it, or
    // both would wait for each other.
    close(fds[1]);
    if (!readerComes) {
        // The silent helper sleeps in pause and would never exit by itself.
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
        _exit(result == ETIMEDOUT ? 0 : 5);
    }
    int status = 0;
    waitpid(helper, &status, 0);
    if (result != 0) _exit(6);
    // Passes on the helper's verdict: 0 when all bytes arrived in order, 9 when they did not, 7
    // when a signal ended it. Each failure has its own code, so the exit status tells which step
    // went wrong.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 7);
}

// EXPECT_EXIT runs each call in a process of its own, so the handlers, the SIGINT and the changed
// switch do not reach the test program.
TEST(WriteFully, AStopReachesAWriteToASharedPipeThatNobodyReads) {
    for (const bool ask : {true, false}) {
        EXPECT_EXIT(writeToAStalledPipeAndStop(false, ask), ::testing::ExitedWithCode(0), "") << "no reader " << ask;
        EXPECT_EXIT(writeToAStalledPipeAndStop(true, ask), ::testing::ExitedWithCode(0), "")
            << "a reader after the stop " << ask;
    }
}

} // namespace
