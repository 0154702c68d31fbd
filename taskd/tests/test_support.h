// Helpers of the taskd tests: private folders, a private store per test, requests from JSON.
#pragma once

#include <apmib.h>
#include <libubox/blobmsg_json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace taskd_test
{

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::rename(tmp.c_str(), path.c_str());
}

inline bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A private directory, removed with its files at the end of the test.
class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/taskd_test.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A store of the test's own (factory defaults at first) with its own fault file.
class PrivateStore
{
  public:
    PrivateStore()
    {
        setenv("APMIB_STORE", dir_.file("store.bin").c_str(), 1);
        setenv("APMIB_FAIL_FILE", dir_.file("apmib.fail").c_str(), 1);
        apmib_init();
    }
    ~PrivateStore()
    {
        apmib_discard();
        unsetenv("APMIB_STORE");
        unsetenv("APMIB_FAIL_FILE");
    }
    // Lines "get NAME" / "set NAME" make those accesses fail.
    void fail(const std::string &lines) { write_file(dir_.file("apmib.fail"), lines); }
    // Forgets this process's uncommitted writes: reads then show what was committed.
    static void reread() { apmib_reinit(); }

  private:
    TempDir dir_;
};

// A request message as the bus hands it to a method: the fields of a JSON object.
class Request
{
  public:
    explicit Request(const char *json)
    {
        blob_buf_init(&buf_, 0);
        if (!blobmsg_add_json_from_string(&buf_, json))
            ADD_FAILURE() << "bad JSON in the test: " << json;
    }
    ~Request() { blob_buf_free(&buf_); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    blob_attr *msg() { return buf_.head; }

  private:
    blob_buf buf_{};
};

// Per-interface integer entry of radio r, vwlan v.
inline int wlan_int(int id, int radio, int vwlan)
{
    const int w = wlan_idx, v = vwlan_idx;
    wlan_idx = radio;
    vwlan_idx = vwlan;
    int value = -1;
    apmib_get(id, &value);
    wlan_idx = w;
    vwlan_idx = v;
    return value;
}

inline void set_wlan_int(int id, int radio, int vwlan, int value)
{
    const int w = wlan_idx, v = vwlan_idx;
    wlan_idx = radio;
    vwlan_idx = vwlan;
    apmib_set(id, &value);
    wlan_idx = w;
    vwlan_idx = v;
}

inline std::string wlan_text(int id, int radio, int vwlan)
{
    const int w = wlan_idx, v = vwlan_idx;
    wlan_idx = radio;
    vwlan_idx = vwlan;
    char buf[128] = {};
    apmib_get(id, buf);
    wlan_idx = w;
    vwlan_idx = v;
    return buf;
}

inline int mib_int(int id)
{
    int value = 0;
    apmib_get(id, &value);
    return value;
}

inline std::string mib_text(int id)
{
    char buf[128] = {};
    apmib_get(id, buf);
    return buf;
}

} // namespace taskd_test
