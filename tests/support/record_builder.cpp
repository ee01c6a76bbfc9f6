/*
 * Makes tape blocks in memory and stores them as catalogue records, one head paragraph followed by
 * the block's bytes.
 */
#include "support/record_builder.h"

#include "catalogue/arena.h"
#include "platform/pc/memory.h"

namespace test {

Bytes blockOf(uint8_t flag, const Bytes& payload) {
    Bytes block;
    block.reserve(payload.size() + 2);
    block.push_back(flag);
    for (uint8_t b : payload) {
        block.push_back(b);
    }
    uint8_t check = 0;
    for (uint8_t b : block) {
        check ^= b;
    }
    block.push_back(check);
    return block;
}

Bytes headerOf(uint8_t type, const std::string& name, uint16_t length, uint16_t param1,
               uint16_t param2) {
    Bytes header;
    header.push_back(type);
    std::string padded = name;
    padded.resize(10, ' ');
    for (char c : padded) {
        header.push_back(uint8_t(c));
    }
    for (uint16_t word : {length, param1, param2}) {
        // Words go low byte first: 6912 (0x1B00) becomes 0x00, 0x1B.
        header.push_back(uint8_t(word));
        header.push_back(uint8_t(word >> 8));
    }
    return blockOf(0x00, header);
}

uint16_t appendRecord(const Bytes& block, uint8_t mark) {
    uint16_t record = endMarker;
    for (size_t k = 0; k < block.size(); ++k) {
        // Byte 18 goes to paragraph record + 2, offset 2.
        pc::paragraphBytes(uint16_t(record + 1 + k / 16))[k % 16] = block[k];
    }
    // A 19-byte header block takes 19 / 16 + 2 = 3 paragraphs with 3 tail bytes. A 32-byte block
    // takes 4 with 0 tail bytes, the last one unused.
    uint16_t paragraphs = uint16_t(block.size() / 16 + 2);
    setRecordMark(record, mark);
    setRecordParagraphs(record, paragraphs);
    setRecordTailBytes(record, uint16_t(block.size() % 16));
    endMarker = uint16_t(record + paragraphs);
    relinkCatalogue();
    return record;
}

} // namespace test
