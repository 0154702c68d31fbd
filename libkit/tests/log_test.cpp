// The logger: its mirror on standard error (or another stream), the line
// format of the library's own messages and the priority threshold.
#include "libkit.h"
#include "test_support.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <string>

namespace {

// Every test starts and ends with the initial settings.
class Logger : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Restores threshold 6 and mirroring to standard error (1 with nullptr, as the last test
    // shows). This gives every test the settings its assertions assume, whatever the previous test
    // changed.
    static void reset() {
        uf_syslog_set_priority(6);
        uf_syslog_set_std_stream(1, nullptr);
    }

    // Takes a captureless lambda, which converts to a plain function pointer, and returns only
    // what it wrote to standard error.
    static std::string stderr_of(void (*action)()) {
        testing::internal::CaptureStderr();
        action();
        return testing::internal::GetCapturedStderr();
    }
};

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Flushes buffered writes before rewinding, so the read sees everything logged so far. The file
// position is left at the end.
std::string contents(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

TEST_F(Logger, LibraryLinesCarryColourFunctionAndLine) {
    // Library messages carry a colour, their function name in brackets and a line number. Only
    // digits are required for the line, so editing the library's source does not break the match.
    const std::string error = stderr_of([] {
        int value;
        ufc_atoi("abc", &value);
    });
    EXPECT_TRUE(std::regex_match(
        error, std::regex{"\x1b\\[0;31m\\[ufc_atoi\\]\\([0-9]+\\): "
                          "No digits were found in string\\(abc\\)!\x1b\\[0m\n"}))
        << error;

    // Uses regex_search anchored at the start, because a failed run of a missing program may log
    // further lines after the first.
    const std::string info = stderr_of([] { ufc_run_cmd("/nonexistent/kit", 0, nullptr, 0, 0); });
    EXPECT_TRUE(std::regex_search(
        info, std::regex{"^\x1b\\[0;32m\\[ufc_run_cmd\\]\\([0-9]+\\): "
                         "run cmd: /nonexistent/kit \x1b\\[0m\n"}))
        << info;
}

TEST_F(Logger, ArgumentsReachTheMirrorIntact) {
    // The system log consumes the arguments first; the mirror must still see them.
    const std::string line = stderr_of([] {
        // Mixes %s and %d, so a va_list reused after the system log has consumed it would show up
        // as wrong values in the mirror.
        _uf_syslog(4, "\033[0;33m[%s](%d): %s=%d %s\033[0m\n", "caller", 42, "answer", 7,
                   "end");
    });
    EXPECT_EQ(line, "\033[0;33m[caller](42): answer=7 end\033[0m\n");
}

TEST_F(Logger, ThresholdDropsHigherLevels) {
    auto debug = [] { _uf_syslog(7, "[%s](%d): debug %d\n", "f", 1, 7); };
    auto warn = [] { _uf_syslog(4, "warn\n"); };

    EXPECT_EQ(stderr_of(debug), "") << "debug is above the initial threshold";
    EXPECT_EQ(stderr_of(warn), "warn\n");

    uf_syslog_set_priority(7);
    EXPECT_EQ(stderr_of(debug), "[f](1): debug 7\n");

    // Levels 8, -1 and 100 are ignored, so threshold 7 stays and debug lines still pass.
    for (int ignored : {8, -1, 100}) {
        uf_syslog_set_priority(ignored);
        EXPECT_EQ(stderr_of(debug), "[f](1): debug 7\n") << ignored << " must be ignored";
    }

    // At threshold 3 a level-4 message is dropped and a level-3 message passes: a message is kept
    // when its level is at most the threshold.
    uf_syslog_set_priority(3);
    EXPECT_EQ(stderr_of(warn), "");
    EXPECT_EQ(stderr_of([] { _uf_syslog(3, "err\n"); }), "err\n");
}

TEST_F(Logger, MirrorStreamCanBeChangedOrTurnedOff) {
    const std::unique_ptr<std::FILE, FileCloser> file{std::tmpfile()};
    ASSERT_TRUE(file);

    // The first argument turns mirroring on or off. A stream given with it replaces standard error
    // as the target.
    uf_syslog_set_std_stream(1, file.get());
    EXPECT_EQ(stderr_of([] { _uf_syslog(6, "to file %d\n", 1); }), "");
    EXPECT_EQ(contents(file.get()), "to file 1\n");

    // Turning the mirror off stops output to the file as well as to standard error.
    uf_syslog_set_std_stream(0, file.get());
    EXPECT_EQ(stderr_of([] { _uf_syslog(6, "nowhere\n"); }), "");
    EXPECT_EQ(contents(file.get()), "to file 1\n");

    uf_syslog_set_std_stream(1, nullptr); // back to standard error
    EXPECT_EQ(stderr_of([] { _uf_syslog(6, "back\n"); }), "back\n");
}

TEST_F(Logger, LongApplicationNameIsHarmless) {
    // A 1000-character name followed by a null name must neither crash nor stop logging. The empty
    // name at the end matters because reset() does not touch the name.
    uf_syslog_set_appname(std::string(1000, 'n').c_str());
    uf_syslog_set_appname(nullptr);
    EXPECT_EQ(stderr_of([] { _uf_syslog(6, "still logging\n"); }), "still logging\n");
    uf_syslog_set_appname("");
}
