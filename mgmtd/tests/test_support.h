// Helpers of the mgmtd tests: a private bus daemon, child processes, calls through libubus and
// a compact text form of blobmsg messages and object signatures.
//
// Message text form: {errCode=i32:0, data={loadingTime=i32:0}} -- members in message order,
// with the blobmsg type of every number (i8, i16, i32, i64), strings quoted, tables in braces
// and arrays in brackets.
#pragma once

#include <libubox/blobmsg_json.h>
#include <libubus.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mgmtd_test {

inline std::string describe_attr(const blob_attr *attr, bool named);

inline std::string describe_children(const blob_attr *container, bool blobmsg_container, bool named)
{
    std::string s;
    blob_attr *pos;
    size_t rem;
    auto add = [&](const blob_attr *a) {
        if (!s.empty())
            s += ", ";
        s += describe_attr(a, named);
    };
    if (blobmsg_container) {
        blobmsg_for_each_attr(pos, const_cast<blob_attr *>(container), rem) add(pos);
    } else {
        blob_for_each_attr(pos, const_cast<blob_attr *>(container), rem) add(pos);
    }
    return s;
}

inline std::string describe_attr(const blob_attr *attr, bool named)
{
    auto *a = const_cast<blob_attr *>(attr);
    std::string s = named ? std::string(blobmsg_name(a)) + "=" : std::string();
    switch (blobmsg_type(a)) {
    case BLOBMSG_TYPE_STRING:
        return s + "\"" + blobmsg_get_string(a) + "\"";
    case BLOBMSG_TYPE_INT8:
        return s + "i8:" + std::to_string(blobmsg_get_u8(a));
    case BLOBMSG_TYPE_INT16:
        return s + "i16:" + std::to_string(int16_t(blobmsg_get_u16(a)));
    case BLOBMSG_TYPE_INT32:
        return s + "i32:" + std::to_string(int32_t(blobmsg_get_u32(a)));
    case BLOBMSG_TYPE_INT64:
        return s + "i64:" + std::to_string(int64_t(blobmsg_get_u64(a)));
    case BLOBMSG_TYPE_TABLE:
        return s + "{" + describe_children(a, true, true) + "}";
    case BLOBMSG_TYPE_ARRAY:
        return s + "[" + describe_children(a, true, false) + "]";
    default:
        return s + "type" + std::to_string(blobmsg_type(a));
    }
}

// A whole message as received by a data callback.
inline std::string describe_message(const blob_attr *msg)
{
    return "{" + describe_children(msg, false, true) + "}";
}

inline const char *type_name(uint32_t type)
{
    switch (type) {
    case BLOBMSG_TYPE_ARRAY:
        return "array";
    case BLOBMSG_TYPE_TABLE:
        return "table";
    case BLOBMSG_TYPE_STRING:
        return "string";
    case BLOBMSG_TYPE_INT64:
        return "int64";
    case BLOBMSG_TYPE_INT32:
        return "int32";
    case BLOBMSG_TYPE_INT16:
        return "int16";
    case BLOBMSG_TYPE_INT8:
        return "int8";
    case BLOBMSG_TYPE_DOUBLE:
        return "double";
    default:
        return "?";
    }
}

// One object's methods as "name(arg:type, ...)", in the order the object published them.
inline std::vector<std::string> describe_signature(const blob_attr *signature)
{
    std::vector<std::string> methods;
    blob_attr *method;
    size_t rem;
    blob_for_each_attr(method, const_cast<blob_attr *>(signature), rem)
    {
        std::string m = std::string(blobmsg_name(method)) + "(";
        blob_attr *arg;
        size_t arg_rem;
        bool first = true;
        blobmsg_for_each_attr(arg, method, arg_rem)
        {
            m += first ? "" : ", ";
            first = false;
            m += std::string(blobmsg_name(arg)) + ":" + type_name(blobmsg_get_u32(arg));
        }
        methods.push_back(m + ")");
    }
    return methods;
}

struct CallResult {
    int status = -1;
    std::vector<std::string> replies; // text form of each reply message
};

inline void collect_reply(ubus_request *req, int, blob_attr *msg)
{
    static_cast<CallResult *>(req->priv)->replies.push_back(describe_message(msg));
}

// Synchronous call of a method on another process's object; `json` is the argument table.
inline CallResult call(ubus_context *ctx, const char *object, const char *method,
                       const char *json = "{}")
{
    CallResult r;
    uint32_t id = 0;
    r.status = ubus_lookup_id(ctx, object, &id);
    if (r.status != 0)
        return r;
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (!blobmsg_add_json_from_string(&b, json))
        ADD_FAILURE() << "bad JSON in the test: " << json;
    r.status = ubus_invoke(ctx, id, method, b.head, collect_reply, &r, 10000);
    blob_buf_free(&b);
    return r;
}

// A private directory, removed with its files at the end of the test.
class TempDir {
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/mgmtd_test.XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Starts a program with extra environment variables; its standard output and error go to
// `out_path` when given.
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                   const std::string &out_path = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env) {
            auto eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        if (!out_path.empty()) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
        }
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child; returns its exit status, or 128 + signal.
inline int wait_exit(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// True once `path` exists, polling for up to about 10 s.
inline bool wait_for_file(const std::string &path)
{
    for (int i = 0; i < 1000; i++) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A bus daemon of our own on a socket in `dir`, stopped with the object.
class PrivateBus {
  public:
    explicit PrivateBus(const TempDir &dir) : sock_(dir.file("ubus.sock"))
    {
        pid_ = spawn({UBUSD_PATH, "-s", sock_});
    }
    ~PrivateBus()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait_exit(pid_);
        }
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool ready() const { return wait_for_file(sock_); }
    const std::string &socket() const { return sock_; }

  private:
    std::string sock_;
    pid_t pid_ = -1;
};

} // namespace mgmtd_test
