// Helpers shared by the libkit tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kit_test {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string{base != nullptr && *base != '\0' ? base : "/tmp"} +
                              "/kit_test.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    [[nodiscard]] std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream{path, std::ios::binary} << text;
}

inline std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in{read_file(path)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A heap block of exactly `size` bytes filled with `fill`, so that the
// sanitizer reports any access beyond it.
inline std::unique_ptr<char[]> exact_buffer(std::size_t size, char fill = '#') {
    auto buffer = std::make_unique<char[]>(size);
    std::fill_n(buffer.get(), size, fill);
    return buffer;
}

// A heap copy of text (with its NUL) of exactly the text's size.
inline std::unique_ptr<char[]> exact_copy(const std::string &text) {
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer.get());
    buffer[text.size()] = '\0';
    return buffer;
}

} // namespace kit_test
