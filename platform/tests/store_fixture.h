// Shared test fixture: every test gets its own store file and fault file in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apmib.h"
#include "registry.h"

namespace apmib_test {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
inline Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes a file by renaming a new one over it, as a test harness would.
inline void write_file(const std::string &path, const void *data, std::size_t size)
{
    // Data goes to path plus ".new" and is renamed over the target, so on POSIX a reader sees
    // either the old file or the whole new one. The inner block closes the stream, flushing it
    // before the rename.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    std::filesystem::rename(temporary, path);
}
inline void write_file(const std::string &path, const Bytes &bytes)
{
    write_file(path, bytes.data(), bytes.size());
}
inline void write_file(const std::string &path, const std::string &text)
{
    write_file(path, text.data(), text.size());
}

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    // Keeps a duplicate of descriptor 2 and points descriptor 2 at an anonymous temporary file;
    // stderr is flushed first so earlier buffered output still reaches the real stream.
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(2))
    {
        std::fflush(stderr);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Restores standard error before reading, so nothing written later is captured; each line
    // keeps its newline, and a line longer than 1023 characters comes back in pieces.
    std::vector<std::string> lines()
    {
        restore();
        std::vector<std::string> out;
        std::rewind(file_);
        char line[1024];
        while (std::fgets(line, sizeof line, file_)) out.emplace_back(line);
        return out;
    }

private:
    // Runs once: afterwards saved_ is -1, so the destructor's call after lines() does nothing.
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    FILE *file_;
    int saved_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so pattern becomes the new directory's name.
        char pattern[] = "/tmp/apmib_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_path_ = dir_ + "/etc/apmib/store.bin"; // the directory is created by the store
        fault_path_ = dir_ + "/apmib.fail";
        ::setenv("APMIB_STORE", store_path_.c_str(), 1);
        ::setenv("APMIB_FAIL_FILE", fault_path_.c_str(), 1);
        // The interface indices are globals that outlive a test; resetting them keeps one test's
        // choice from reaching the next.
        wlan_idx = 0;
        vwlan_idx = 0;
        StderrCapture quiet; // "no store yet" is expected here
        // Must succeed with no store file yet in the fresh directory; its message is captured and
        // dropped.
        ASSERT_TRUE(apmib_reinit());
    }
    void TearDown() override
    {
        wlan_idx = 0;
        vwlan_idx = 0;
        std::filesystem::remove_all(dir_);
    }

    // The getters use EXPECT because gtest's ASSERT needs a void function; on failure they return
    // the zero-initialised value.
    static int get_int(int id)
    {
        int value = 0;
        EXPECT_EQ(apmib_get(id, &value), 1) << "id " << id;
        return value;
    }
    // A failed ASSERT in these setters returns only from the helper; the calling test goes on with
    // its next line.
    static void set_int(int id, int value) { ASSERT_EQ(apmib_set(id, &value), 1) << "id " << id; }
    static std::string get_text(int id)
    {
        char text[512] = {};
        EXPECT_EQ(apmib_get(id, text), 1) << "id " << id;
        return text;
    }
    static void set_text(int id, const std::string &text)
    {
        ASSERT_EQ(apmib_set(id, text.c_str()), 1) << "id " << id;
    }
    static std::string get_ip(int id)
    {
        in_addr addr{};
        EXPECT_EQ(apmib_get(id, &addr), 1) << "id " << id;
        // inet_ntoa's result is copied into the returned string at once.
        return inet_ntoa(addr);
    }
    static void set_ip(int id, const char *text)
    {
        in_addr addr{};
        ASSERT_EQ(inet_pton(AF_INET, text, &addr), 1);
        ASSERT_EQ(apmib_set(id, &addr), 1) << "id " << id;
    }

    std::string dir_;
    std::string store_path_;
    std::string fault_path_;
};

// A child process running `body`, with a two-way channel of single-byte messages.
class Child {
public:
    // Pipe down carries parent-to-child bytes and up the reverse; after fork each side closes the
    // ends it does not use. The child runs body and leaves through std::_Exit, skipping atexit
    // handlers and static destructors, so its exit status is body's result in its low 8 bits.
    template <class Body> explicit Child(Body body)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            in_ = down[0];
            out_ = up[1];
            std::_Exit(body(*this));
        }
        ::close(down[0]);
        ::close(up[1]);
        in_ = up[0];
        out_ = down[1];
    }
    // A child not yet reaped is killed and waited for, so a failing test leaves no process behind.
    ~Child()
    {
        ::close(in_);
        ::close(out_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    void send(char message) const
    {
        if (::write(out_, &message, 1) != 1) std::abort();
    }
    // read blocks until a byte arrives; end of file, as when the child has exited, gives '\0'
    // instead.
    char receive() const
    {
        char message = 0;
        return ::read(in_, &message, 1) == 1 ? message : '\0';
    }
    // The child's exit code, or -1 when it did not exit by itself.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        // A child ended by a signal, such as the SIGKILL in the kill test, gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

} // namespace apmib_test
