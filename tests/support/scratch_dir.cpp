// For tests: a fresh empty directory, removed with everything in it afterwards.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

// mkdtemp writes the final name over the X's in pattern itself. dir is set only after that
// succeeds, so an empty dir tells the destructor that there is nothing to remove.
ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kaleido-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory from " << pattern;
        return;
    }
    dir = pattern;
}

// Leaves the directory before deleting it, so the process is not left in a removed one.
ScratchDir::~ScratchDir() {
    if (!previous.empty()) {
        EXPECT_EQ(chdir(previous.c_str()), 0) << previous;
    }
    if (dir.empty()) return;
    // A test may leave a folder read-only; its owner can always open it again.
    std::error_code error;
    // The top folder comes first, as the walk below cannot start in a folder it may not read.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Each folder is opened up before the iterator descends into it. Links are skipped because
        // changing permissions would follow them to a target outside.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(dir, error);
    EXPECT_FALSE(error) << "cannot remove " << dir << ": " << error.message();
}

std::string ScratchDir::file(const std::string& name) const { return dir + "/" + name; }

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ScratchDir::enter() {
    // Only the first call records where to return; a second enter() would otherwise record the
    // scratch directory itself.
    if (previous.empty()) previous = fs::current_path().string();
    ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
}
