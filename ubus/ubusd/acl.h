// Access lists of the bus daemon: which non-root users and groups may call which methods,
// publish, subscribe to, listen to and send what.
#pragma once

#include <libubox/blob.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ubusd {

enum class AclRight { Access, Publish, Subscribe, Listen, Send };

// A non-root peer as the rules see it: its user name and the names of all its groups.
struct AclPeer {
    std::string_view user;
    const std::vector<std::string> &groups;
};

class AclSet {
public:
    // Replaces the rules with those of every acceptable `*.json` file in `dir` (owned by
    // uid 0 and gid 0, neither group- nor world-writable, nor world-executable, naming a
    // user or a group). Returns the number of files taken.
    int load(const std::string &dir);

    // Whether `peer` may use `name` (an object path, or an event name or pattern) for
    // `right`; for Access, whether it may call `method` of that object.
    bool allows(const AclPeer &peer, std::string_view name, AclRight right,
                std::string_view method = {}) const;

    // Appends to a blobmsg array, as one table each, the access rules with an "acl" block
    // whose pattern covers `path`; `seen` keeps a rule from being listed twice.
    void describe(blob_buf *b, std::string_view path, std::vector<size_t> &seen) const;

private:
    struct Rule {
        AclRight right;
        std::string user, group; // the one the file names; the other stays empty
        std::string pattern;     // without its trailing '*'
        bool prefix = false;     // the pattern ended in '*'
        std::vector<std::string> methods;
        std::vector<uint8_t> extra; // the "acl" block of an access rule, a blobmsg attribute
    };

    bool load_file(const char *path);
    static bool covers(const Rule &r, std::string_view name);
    static bool names(const Rule &r, const AclPeer &peer);

    std::vector<Rule> rules_;
};

} // namespace ubusd
