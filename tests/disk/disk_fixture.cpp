/*
 * Builds block files byte by byte and gives each test a machine whose drive C: is a temporary host
 * directory. The builders stack up: a payload gains a flag and a check byte to become a block, a
 * block is padded into a record, and records linked by prevParagraphs become a file. Setting up
 * maps the drives, installs the error handler, allocates the arena and links the catalogue, and
 * useArenaOf repeats these steps after its reset.
 */
#include "disk_fixture.h"

#include "platform/pc/memory.h"
#include "shell/reset.h"
#include "ui/hard_error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace disktest {

// One control paragraph, the whole paragraphs of the block and one more for the remainder, which
// is there even when the remainder is 0: 10 bytes give 2, and 16 and 19 bytes both give 3.
uint16_t paragraphsFor(size_t blockLength) {
    return uint16_t(2 + blockLength / 16);
}

Bytes headerBlock(uint8_t type, const std::string& name, uint16_t length, uint16_t first,
                  uint16_t second) {
    Bytes b{0, type};
    for (size_t i = 0; i < 10; ++i) {
        b.push_back(uint8_t(i < name.size() ? name[i] : ' '));
    }
    for (uint16_t w : {length, first, second}) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    // The XOR of all bytes so far, flag included, so the XOR over the finished block is 0.
    uint8_t check = 0;
    for (uint8_t x : b) {
        check ^= x;
    }
    b.push_back(check);
    return b;
}

Bytes dataBlock(const Bytes& payload) {
    Bytes b(payload.size() + 1, 0xFF);
    std::copy(payload.begin(), payload.end(), b.begin() + 1);
    uint8_t check = 0;
    for (uint8_t x : b) {
        check ^= x;
    }
    b.push_back(check);
    return b;
}

Bytes blockOfLength(uint32_t length, uint8_t seed) {
    Bytes payload;
    // The 2 is the flag and the check byte. Adding it to i keeps a length below 2 from wrapping
    // round; such a length still yields a block of 2 bytes.
    for (uint32_t i = 0; i + 2 < length; ++i) {
        payload.push_back(uint8_t(seed + i));
    }
    return dataBlock(payload);
}

Bytes recordBytes(const Bytes& block, uint16_t prevParagraphs) {
    uint16_t paragraphs = paragraphsFor(block.size());
    Bytes r(size_t(paragraphs) * 16, 0);
    r[0] = 0xFF;
    r[1] = uint8_t(paragraphs);
    r[2] = uint8_t(paragraphs >> 8);
    // Together with the paragraphs this gives the block length back: (3 - 2) * 16 + 3 = 19.
    r[3] = uint8_t(block.size() % 16);
    r[5] = uint8_t(prevParagraphs);
    r[6] = uint8_t(prevParagraphs >> 8);
    std::memcpy(r.data() + 16, block.data(), block.size());
    return r;
}

Bytes blockFile(const std::vector<Bytes>& blocks) {
    Bytes file;
    uint16_t prev = 0;
    for (const Bytes& b : blocks) {
        Bytes r = recordBytes(b, prev);
        file.insert(file.end(), r.begin(), r.end());
        prev = paragraphsFor(b.size());
    }
    return file;
}

void DiskTest::SetUp() {
    PcTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "korvin-disk-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so pattern is the finished path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    configureDrives();
    dos::setCriticalErrorHandler(hardErrorHandler);
    ASSERT_EQ(allocateArena(), 1);
    relinkCatalogue();
}

void DiskTest::TearDown() {
    // The hook from watchOperation holds a pointer to this fixture, so it must go before the
    // fixture does.
    dos::setFaultHook(nullptr);
    dos::resetFileSystem();
    std::error_code ignored;
    // Permissions come back before the removal, because a directory without them cannot be listed
    // or emptied.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
    PcTest::TearDown();
}

void DiskTest::configureDrives(const std::string& hostPath,
                               const std::map<char, std::string>& drives) {
    dos::FileSystemConfig fsConfig;
    fsConfig.rootDirectory = root;
    fsConfig.startDirectory = root;
    fsConfig.hostPath = hostPath;
    fsConfig.drives = drives;
    dos::configureFileSystem(fsConfig);
}

void DiskTest::useArenaOf(uint16_t paragraphs) {
    pc::MachineConfig small = config;
    small.freeMemoryEnd = uint16_t(small.freeMemoryStart + paragraphs);
    resetWith(small);
    configureDrives();
    dos::setCriticalErrorHandler(hardErrorHandler);
    ASSERT_EQ(allocateArena(), 1);
    relinkCatalogue();
}

std::string DiskTest::host(const std::string& relative) const {
    return root + "/" + relative;
}

void DiskTest::makeDirectory(const std::string& relative) const {
    fs::create_directories(host(relative));
}

void DiskTest::writeHostFile(const std::string& relative, const Bytes& bytes) const {
    std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes DiskTest::readHostFile(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DiskTest::hostFileExists(const std::string& relative) const {
    return fs::exists(host(relative));
}

uint16_t DiskTest::addRecord(const Bytes& block, uint8_t mark) {
    uint16_t at = endMarker;
    uint16_t paragraphs = paragraphsFor(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
        // The block starts one paragraph after the control paragraph.
        pc::pokeByte(uint16_t(at + 1 + i / 16), uint16_t(i % 16), block[i]);
    }
    setRecordMark(at, mark);
    setRecordParagraphs(at, paragraphs);
    setRecordTailBytes(at, uint16_t(block.size() % 16));
    EXPECT_EQ(acceptNewRecord(paragraphs), 1);
    relinkCatalogue();
    return at;
}

std::vector<uint16_t> DiskTest::records() const {
    std::vector<uint16_t> out;
    // A record of 0 paragraphs has to end the walk, as p would no longer advance.
    for (uint16_t p = arenaStart; recordParagraphs(p) != 0 && p < endMarker;
         p = uint16_t(p + recordParagraphs(p))) {
        out.push_back(p);
    }
    return out;
}

Bytes DiskTest::blockOf(uint16_t record) const {
    Bytes b;
    for (uint32_t k = 0; k < blockLength(record); ++k) {
        b.push_back(blockByte(record, k));
    }
    return b;
}

void DiskTest::watchOperation(const std::string& operation, unsigned failAt, int error) {
    operationCount = 0;
    // The operation name is captured by value because the hook outlives this call. Only the call
    // numbered failAt gets the error; later ones go through again.
    dos::setFaultHook([this, operation, failAt, error](const char* name) {
        if (operation != name) {
            return 0;
        }
        ++operationCount;
        return failAt != 0 && operationCount == failAt ? error : 0;
    });
}

int DiskTest::freeHandles() const {
    writeHostFile("HANDLES.$$$", {});
    std::vector<uint16_t> opened;
    uint16_t handle = 0;
    // Handles stay open until the count is done, since closing one would let it be opened again.
    // The bound of 100 ends the loop if no open fails.
    while (opened.size() < 100 && dos::openFile("C:\\HANDLES.$$$", dos::OPEN_READ, handle) == 0) {
        opened.push_back(handle);
    }
    for (uint16_t h : opened) {
        dos::closeFile(h);
    }
    std::filesystem::remove(host("HANDLES.$$$"));
    return int(opened.size());
}

} // namespace disktest
