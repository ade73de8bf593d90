// Writes the member files of a firmware package into a directory while the
// package's plain text arrives in pieces of any size. The stream is a
// concatenation of entries: "PAK\n", the file name and "\n", the size in
// decimal and "\n", then exactly that many bytes of the file.
//
// Packages are downloaded, so names are confined: a name must be relative,
// without ".." components or control bytes, and is opened beneath the
// output directory without following any symbolic link. Directories named
// in it must already exist. A file is written under a temporary name beside
// it (the name followed by "$$$$"), synced and renamed over the member once
// all its bytes came, so a cut or failed download leaves the member as it
// was before, never a part of the new one. One extractor is used by one
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PackExtractor {
public:
    // An idle extractor, or false when out is null.
    static bool Create(PackExtractor** out);
    // Closes a current file as Close does and sets the output directory (a
    // device path); false when the directory cannot be opened.
    static bool Open(PackExtractor* extractor, const char* outputDir);
    // Consumes one piece; false on a bad header, a refused name, a file that
    // cannot be written, or when data is missing or length below 1.
    static bool Extract(PackExtractor* extractor, const void* data, int length);
    // Returns to idle. False when the package ended inside a header or a
    // body (the partial file is removed), or when extraction had failed.
    static bool Close(PackExtractor* extractor);
    // Closes as Close does and removes every member that took its name since
    // Open (a package that is not to be installed); the next package needs
    // an Open.
    static void Discard(PackExtractor* extractor);
    // Closes as Close does and frees the extractor.
    static void Destroy(PackExtractor* extractor);

    // The longest header (three lines) accepted.
    static constexpr size_t kMaxHeader = 4096;

private:
    PackExtractor() = default;
    ~PackExtractor();

    bool ParseHeader();
    // The directory holding `name`'s last component, reached beneath the
    // output directory without following links (a descriptor the caller
    // closes), -1 when a step fails; *leaf: where the last component starts.
    int OpenParent(const std::string& name, size_t* leaf) const;
    bool OpenFile();
    bool FinishFile();
    // Closes and removes the member's temporary file and returns to idle.
    void DropMember();
    void ResetIdle();

    int dirFd_ = -1;
    std::string dir_;
    std::string header_;
    int linesToGo_ = 3;
    std::string name_;
    int64_t size_ = 0;
    int fd_ = -1;          // the member's temporary file
    int memberDirFd_ = -1;  // the folder that holds it
    std::string leaf_;      // the member's name in that folder
    std::string temp_;      // ... and its temporary name
    int64_t written_ = 0;
    bool failed_ = false;
    std::vector<std::string> written_names_;  // files created since Open
};
