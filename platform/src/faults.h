// Fault injection for tests: a file of lines "get <ID or NAME>" / "set <ID or NAME>"; while a
// line is there, apmib_get (respectively apmib_set) of that entry fails. A table is named by
// its count, row or alias name or any of its ids; "get" covers count and read, "set" the
// changing operations. '#' starts a comment. The file is read again when it changes (it is
// checked with stat(); write it by renaming a new file over it, or change its size).
#pragma once

#include <string>
#include <vector>

#include "registry.h"
#include "store_file.h"

namespace apmib {

class Faults {
public:
    enum class Access { Get, Set };

    void watch(std::string path);
    bool blocks(Access access, const Entry &entry);

private:
    void reread();

    struct Rule {
        Access access;
        int id;
    };
    std::string path_;
    file::Identity seen_;
    UniqueFd pinned_; // the file last read, held so that a new file never shows the same inode
    std::vector<Rule> rules_;
};

} // namespace apmib
