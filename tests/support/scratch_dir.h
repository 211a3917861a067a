// For tests: a fresh empty directory, removed with everything in it afterwards.
#pragma once
#include <string>
#include <vector>

// Made under $TMPDIR (else /tmp) when constructed, removed when destroyed,
// read-only folders inside it included. A member of a test fixture gives
// every test a directory of its own.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // The names in the directory (not . and ..), sorted.
    std::vector<std::string> entries() const;
    // Makes it the current directory until destruction, which goes back.
    void enter();

private:
    std::string dir;
    std::string previous; // the current directory before enter(), if entered
};
