// What the disk tests share: a temporary directory tree as drive C:, a catalogue to fill with
// records, block builders and host file access.
#pragma once

#include "catalogue/arena.h"
#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "support/pc_test.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace disktest {

using Bytes = std::vector<uint8_t>;

// A tape block of a 17-byte header: flag 0, type, name padded to 10, length, two parameters,
// and the check byte.
Bytes headerBlock(uint8_t type, const std::string& name, uint16_t length, uint16_t first,
                  uint16_t second);
// A data block: flag 0xFF, the payload, the check byte.
Bytes dataBlock(const Bytes& payload);
// A data block of that many bytes in all (flag and check byte included), payload bytes counting
// up from seed.
Bytes blockOfLength(uint32_t length, uint8_t seed = 1);

// The bytes of a record as the program writes it: control paragraph (mark 0xFF, paragraphs,
// tailBytes, prevParagraphs, the rest 0), the block, zero padding.
Bytes recordBytes(const Bytes& block, uint16_t prevParagraphs);
// A block file of these blocks, each record's prevParagraphs that of the one before.
Bytes blockFile(const std::vector<Bytes>& blocks);

uint16_t paragraphsFor(size_t blockLength);

class DiskTest : public test::PcTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Maps C: (and extra drives) again, with this host PATH; C:\ is current.
    void configureDrives(const std::string& hostPath = "",
                         const std::map<char, std::string>& drives = {});
    // A smaller arena: the free DOS memory becomes this many paragraphs, catalogue empty.
    void useArenaOf(uint16_t paragraphs);

    // Host paths below the temporary root.
    std::string host(const std::string& relative) const;
    void makeDirectory(const std::string& relative) const;
    void writeHostFile(const std::string& relative, const Bytes& bytes) const;
    Bytes readHostFile(const std::string& relative) const;
    bool hostFileExists(const std::string& relative) const;

    // Appends a record with this block at endMarker (and relinks).
    uint16_t addRecord(const Bytes& block, uint8_t mark = MARKED);
    // The records of the catalogue from arenaStart: their positions.
    std::vector<uint16_t> records() const;
    // The block bytes of a record.
    Bytes blockOf(uint16_t record) const;

    // Counts the host operations of this name from now on (through the fault hook), failing the
    // n-th of them (1-based) with errno when n is not 0.
    void watchOperation(const std::string& operation, unsigned failAt = 0, int error = 0);
    unsigned operationCount = 0;

    // DOS file handles that can still be opened (none may leak from a command).
    int freeHandles() const;

    std::string root;
};

} // namespace disktest
