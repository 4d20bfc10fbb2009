#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteText(const std::string& path, const std::string& text);
// Runs a shell command; returns its exit status.
int Run(const std::string& command);

// Runs a shell command; returns what it wrote on its standard output.
std::string Output(const std::string& command);

// Whether a shared library whose file name holds `library` is mapped into
// this process.
bool LibraryMapped(const std::string& library);

}  // namespace testing_support
