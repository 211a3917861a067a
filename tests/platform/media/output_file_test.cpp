// Output files: the temporary name beside the target, renamed whole or removed.
#include "platform/media/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.h"
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    std::vector<std::string> files() const { return scratch.entries(); }

    ScratchDir scratch;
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
        EXPECT_EQ(0u, name.find(c.prefix)) << name;
        EXPECT_EQ(std::string(c.prefix).size() + 6 + std::string(c.suffix).size(), name.size()) << name;
        EXPECT_EQ(name.size() - std::string(c.suffix).size(), name.rfind(c.suffix)) << name;
        discardOutput(out);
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
    std::getline(std::ifstream(target), before);
    EXPECT_EQ("old", before);
    ASSERT_TRUE(commitOutput(out, reason)) << reason;
    std::string after;
    std::getline(std::ifstream(target), after);
    EXPECT_EQ("new!", after);
    EXPECT_EQ(std::vector<std::string>{"out.y4m"}, files());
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
    ASSERT_TRUE(openOutput("/dev/null", TemporaryName::AfterName, out, reason)) << reason;
    EXPECT_TRUE(out.temporary.empty());
    EXPECT_TRUE(commitOutput(out, reason)) << reason;
    EXPECT_EQ(std::vector<std::string>{"pipe"}, files());
}

TEST_F(OutputFileTest, NoOutputNameMayReachTheInputOrATerminal) {
    const std::string input = dir + "/song.wav";
    { std::ofstream(input) << "RIFF"; }
    ASSERT_EQ(0, symlink(input.c_str(), (dir + "/link.png").c_str()));
    ASSERT_EQ(0, link(input.c_str(), (dir + "/hard.y4m").c_str()));
    { std::ofstream(dir + "/other.png") << "x"; }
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
        if (!allowed) EXPECT_EQ(0u, reason.find(c.refusal)) << c.name << ": " << reason;
    }
    close(terminal);
}

} // namespace
