// The sound card's input kept as it is read (--capture): every sample the live input reads while
// the motor runs, in a WAV (32-bit float) or FLAC (24-bit) file, so that a tape read live can be
// read again from the file with every reading and merged with other takes. The file is created
// at the first sample. A write that fails (a full disk) stops the capture, never the read: what
// was written stays a file that plays, and failure() says why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

class CaptureFile {
  public:
    // A file of libsndfile's `format` (deck/open.h chooses it by the name). `failure` is shared
    // with the caller, who reports it when the capture is closed.
    CaptureFile(std::string path, int format, std::shared_ptr<std::string> failure);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Appends mono samples at `rate` Hz.
    void write(const float* samples, size_t count, uint32_t rate);

  private:
    struct File;
    void flush();
    void fail(int err);

    std::string path_;
    int format_;
    std::shared_ptr<std::string> failure_;
    std::unique_ptr<File> file_;
    std::vector<float> pending_;
    bool stopped_ = false;
};

} // namespace pc
