// What an image costs to hold is known before libspectrum reads it, and an image that would take
// too much is refused with the reason: images of many small blocks took a hundred times their
// size (a 10 MB TZX of group ends 1.1 GB), and libspectrum aborts when memory runs out.
#include "platform/deck/image/image_cost.h"
#include "platform/deck/image/libspectrum.h"
#include "platform/deck/source/image_source.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The sanitizers' allocator gives each allocation what it asks for, not the host's chunks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool HOST_ALLOCATOR = false;
#else
constexpr bool HOST_ALLOCATOR = true;
#endif

// libspectrum's allocations counted while a tape is read: the most that were live at once.
namespace counting {
int64_t live = 0, peak = 0;
void note(void* p, int64_t sign) {
    if (p) {
        live += sign * int64_t(malloc_usable_size(p));
        peak = std::max(peak, live);
    }
}
void* countedMalloc(size_t n) {
    void* p = malloc(n);
    note(p, 1);
    return p;
}
void* countedCalloc(size_t n, size_t size) {
    void* p = calloc(n, size);
    note(p, 1);
    return p;
}
void* countedRealloc(void* old, size_t n) {
    note(old, -1);
    void* p = realloc(old, n);
    note(p ? p : old, 1);
    return p;
}
void countedFree(void* p) {
    note(p, -1);
    free(p);
}
} // namespace counting

// The memory libspectrum takes to read `image` as `type`.
int64_t measuredCost(const Bytes& image, libspectrum_id_t type) {
    pc::initLibspectrum();
    libspectrum_mem_vtable_t counted = {counting::countedMalloc, counting::countedCalloc,
                                        counting::countedRealloc, counting::countedFree};
    libspectrum_mem_set_vtable(&counted);
    counting::live = counting::peak = 0;
    pc::TapePtr tape(libspectrum_tape_alloc());
    EXPECT_EQ(libspectrum_tape_read(tape.get(), image.data(), image.size(), type, nullptr),
              LIBSPECTRUM_ERROR_NONE)
        << pc::takeLibspectrumError();
    const int64_t peak = counting::peak;
    tape.reset();
    libspectrum_mem_vtable_t plain = {malloc, calloc, realloc, free};
    libspectrum_mem_set_vtable(&plain);
    return peak;
}

Bytes tzx(const Bytes& block, size_t times) {
    Bytes image = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1a, 1, 20};
    for (size_t i = 0; i < times; ++i) {
        image.insert(image.end(), block.begin(), block.end());
    }
    return image;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(const Bytes& unit, size_t times, Bytes start = {}) {
    for (size_t i = 0; i < times; ++i) {
        start.insert(start.end(), unit.begin(), unit.end());
    }
    return start;
}

Bytes pzx(const char* tag, const Bytes& body) {
    Bytes image = {'P', 'Z', 'X', 'T', 2, 0, 0, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        image.push_back(uint8_t(tag[i]));
    }
    for (int i = 0; i < 4; ++i) {
        image.push_back(uint8_t(body.size() >> (8 * i)));
    }
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

TEST(ImageCost, TheEstimateBoundsWhatLibspectrumTakesForEveryCostlyKindOfBlock) {
    // Lists of 255 empty entries: 1 + 255 entries of 2 (or 3) bytes.
    Bytes archive = repeat({0, 0}, 255, {0x32, 0xFF, 0x01, 0xFF});
    Bytes select = repeat({0, 0, 0}, 255, {0x28, 0xFE, 0x02, 0xFF});
    Bytes hardware = repeat({0, 0, 0}, 255, {0x33, 0xFF});
    Bytes pulses = repeat({1, 0}, 255, {0x13, 0xFF});
    Bytes text = {0x30, 0};
    // A generalised block with two full tables of one pulse and one symbol of data.
    Bytes generalised = {0x19, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0};
    generalised = repeat({0, 1, 0}, 512, generalised);
    generalised.insert(generalised.end(), {0, 10, 0, 0x80});
    const uint32_t body = uint32_t(generalised.size() - 5);
    for (int i = 0; i < 4; ++i) {
        generalised[size_t(1 + i)] = uint8_t(body >> (8 * i));
    }
    const struct {
        const char* what;
        Bytes image;
        libspectrum_id_t type;
    } cases[] = {
        {"group ends", tzx({0x22}, 100000), LIBSPECTRUM_ID_TAPE_TZX},
        {"empty TAP entries", repeat({0, 0}, 100000), LIBSPECTRUM_ID_TAPE_TAP},
        {"SPC entries", repeat({0, 0, 0xFF, 0xFF}, 50000), LIBSPECTRUM_ID_TAPE_SPC},
        {"STA entries", repeat({0, 0, 0xFF}, 50000), LIBSPECTRUM_ID_TAPE_STA},
        {"empty texts", tzx(text, 100000), LIBSPECTRUM_ID_TAPE_TZX},
        {"archive infos of empty texts", tzx(archive, 400), LIBSPECTRUM_ID_TAPE_TZX},
        {"selections of empty texts", tzx(select, 400), LIBSPECTRUM_ID_TAPE_TZX},
        {"hardware lists", tzx(hardware, 400), LIBSPECTRUM_ID_TAPE_TZX},
        {"lists of pulses", tzx(pulses, 400), LIBSPECTRUM_ID_TAPE_TZX},
        {"generalised data with full tables", tzx(generalised, 100), LIBSPECTRUM_ID_TAPE_TZX},
        {"a PZX list of short pulses", pzx("PULS", Bytes(400000, 1)), LIBSPECTRUM_ID_TAPE_PZX},
        {"PZX texts", pzx("BRWS", repeat({'a', 0}, 1000)), LIBSPECTRUM_ID_TAPE_PZX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t measured = measuredCost(c.image, c.type);
        const pc::ImageCost estimate = pc::libspectrumCost(c.type, c.image.data(), c.image.size());
        EXPECT_GE(int64_t(estimate.bytes), measured);
        if (HOST_ALLOCATOR) {
            EXPECT_LE(int64_t(estimate.bytes), 3 * measured + 4096) << "far more than it takes";
        }
    }
}

TEST(ImageCost, AnImageThatWouldTakeTooMuchIsRefusedAtOnceWithItsCost) {
    // 10 MB of group ends, or of empty TAP entries: 1.1 GB and 739 MB in libspectrum.
    const struct {
        const char* what;
        Bytes image;
        const char* name;
        const char* blocks;
    } cases[] = {
        {"group ends", cat(tzx({}, 0), Bytes(10000000, 0x22)), "x.tzx", "its 10000000 blocks"},
        {"empty TAP entries", Bytes(10000000, 0), "x.tap", "its 5000000 blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(pc::openImageTapeSource(c.image.data(), c.image.size(), c.name, error));
        EXPECT_NE(error.find(std::string("too large to play: ") + c.blocks), std::string::npos)
            << error;
        EXPECT_NE(error.find("MiB of memory (at most 192 MiB)"), std::string::npos) << error;
    }
    // 10 MB of real blocks cost about their size.
    Bytes data = {0x10, 0, 0, 0xFF, 0xFF, 0xFF};
    data.resize(6 + 65534, 0x55);
    Bytes image = tzx(data, 160);
    std::string error;
    EXPECT_TRUE(pc::openImageTapeSource(image.data(), image.size(), "x.tzx", error)) << error;
    EXPECT_LT(pc::libspectrumCost(LIBSPECTRUM_ID_TAPE_TZX, image.data(), image.size()).bytes,
              image.size() + 160 * 1024);
}

} // namespace
