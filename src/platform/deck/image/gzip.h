// Images packed with gzip, unpacked here rather than by libspectrum: so that what they hold is
// checked as any image is, and their size bounded (libspectrum would unpack any amount).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// True for the bytes of a gzip file (its magic number).
bool isGzip(const uint8_t* data, size_t length);

// The unpacked bytes of a gzip file (all its members, one after the other), at most maxBytes.
// A file cut short gives what it holds before the cut, and `cut` says so. False with a reason
// when it is damaged or unpacks to more than maxBytes.
bool gunzip(const uint8_t* data, size_t length, size_t maxBytes, std::vector<uint8_t>& out,
            bool& cut, std::string& error);

} // namespace pc
