// A tape image file written block by block, and whole after every write: its header, the blocks
// that are settled, then a tail of the last blocks, which may be written again (what follows a
// block can still change its pause). Each write puts a few blocks' bytes in place, whatever the
// file's length. A write that fails (a full disk) leaves the file cut back to its last whole
// block, so that it still reads; the failure is kept as the host's errno and nothing more is
// written. The blocks' bytes come from image/tzx_blocks.h.
#pragma once

#include "platform/pc/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class ImageFile {
  public:
    // Writes `header` (a TZX's signature and version; nothing for a TAP) into fd, a new, empty
    // file or a device.
    ImageFile(UniqueFd fd, const std::vector<uint8_t>& header);

    // `settled` takes the place of the tail's first blocks for good (the same blocks, perhaps
    // of other lengths now, or none), and `tail` follows it as the new tail, of which the first
    // `tailHead` bytes are the blocks a later write settles.
    void write(const std::vector<uint8_t>& settled, const std::vector<uint8_t>& tail,
               size_t tailHead);
    // Closes the file; a failure to close counts as a failure.
    void close();

    int failure() const { return failure_; }
    bool isOpen() const { return fd_.get() >= 0; }

  private:
    bool put(const std::vector<uint8_t>& bytes, uint64_t at);
    void cutBack(uint64_t length);

    UniqueFd fd_;
    bool regular_ = false;    // a file, which can be cut (a device cannot)
    uint64_t settledEnd_ = 0; // the header and the settled blocks end here
    uint64_t tailLength_ = 0; // the tail's bytes after them
    uint64_t tailHead_ = 0;   // of which its first blocks, which a later write settles, take so many
    int failure_ = 0;
};

} // namespace pc
