#include "platform/deck/source/image_source.h"

#include "platform/deck/image/csw.h"
#include "platform/deck/image/image_cut.h"
#include "platform/deck/image/libspectrum.h"
#include "platform/deck/source/transition_source.h"
#include "platform/deck/ticks.h"

#include <vector>

namespace pc {
namespace {

// A "stop the tape" in an image: the user would start it again; leave a gap of this long.
constexpr uint64_t STOP_GAP_T_STATES = SPECTRUM_T_STATES_HZ;
// A CSW recording's pulses, unpacked, at most (an hour of tape takes some 15 MiB).
constexpr size_t MAX_CSW_PULSE_BYTES = 256u << 20;
// Steps in a row without a level change after which an image counts as ended (a loop of blocks
// that never change the level would otherwise keep the player from ever returning).
constexpr unsigned MAX_EMPTY_STEPS = 100000;

class ImageTapeSource : public TransitionSource {
  public:
    ImageTapeSource(TapePtr tape, uint32_t cswRate)
        : tape_(std::move(tape)), cswRate_(cswRate),
          cswScale_(cswRate ? SPECTRUM_T_STATES_HZ / cswRate : 0) {}

  protected:
    bool nextTransition(uint64_t& tick, bool& level) override {
        unsigned emptySteps = 0;
        while (!ended_) {
            uint64_t at = now();
            libspectrum_dword length = 0;
            int flags = 0;
            if (libspectrum_tape_get_next_edge(&length, &flags, tape_.get()) !=
                LIBSPECTRUM_ERROR_NONE) {
                takeLibspectrumError();
                ended_ = true;
                return false;
            }
            // The level changes now; the next change comes `length` T-states later.
            bool next = level_;
            if (flags & LIBSPECTRUM_TAPE_FLAGS_NO_EDGE) {
            } else if (flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_LOW) {
                next = false;
            } else if (flags & LIBSPECTRUM_TAPE_FLAGS_LEVEL_HIGH) {
                next = true;
            } else {
                next = !level_;
            }
            advance(length);
            if (flags & LIBSPECTRUM_TAPE_FLAGS_STOP) {
                tStates_ += STOP_GAP_T_STATES;
            }
            if (flags & LIBSPECTRUM_TAPE_FLAGS_TAPE) {
                ended_ = true;
            }
            if (next != level_) {
                level_ = next;
                tick = at;
                level = next;
                return true;
            }
            if (++emptySteps > MAX_EMPTY_STEPS) {
                ended_ = true;
            }
        }
        return false;
    }

  private:
    // The running totals, converted as totals so that rounding never adds up.
    uint64_t now() const {
        return unitsToTicks(tStates_, SPECTRUM_T_STATES_HZ) +
               (cswRate_ ? unitsToTicks(cswSamples_, cswRate_) : 0);
    }
    void advance(libspectrum_dword length) {
        // A CSW file's pulses come as whole samples times libspectrum's integer T-states per
        // sample, which is not exact for most rates; count those in samples instead.
        if (cswScale_ != 0 && length % cswScale_ == 0) {
            cswSamples_ += length / cswScale_;
        } else {
            tStates_ += length;
        }
    }

    TapePtr tape_;
    uint32_t cswRate_;
    uint32_t cswScale_;
    uint64_t tStates_ = 0;
    uint64_t cswSamples_ = 0;
    bool level_ = false;
    bool ended_ = false;
};

// libspectrum reads some damaged blocks without complaint and then fails playing them (reading
// past their data): a block with no pulses, or data with no bits.
int firstDamagedBlock(libspectrum_tape* tape) {
    libspectrum_tape_iterator it;
    int index = 1;
    for (libspectrum_tape_block* block = libspectrum_tape_iterator_init(&it, tape); block;
         block = libspectrum_tape_iterator_next(&it), ++index) {
        switch (libspectrum_tape_block_type(block)) {
        case LIBSPECTRUM_TAPE_BLOCK_PULSES:
            if (libspectrum_tape_block_count(block) == 0) {
                return index;
            }
            break;
        case LIBSPECTRUM_TAPE_BLOCK_TURBO:
        case LIBSPECTRUM_TAPE_BLOCK_PURE_DATA:
        case LIBSPECTRUM_TAPE_BLOCK_RAW_DATA: {
            size_t bits = libspectrum_tape_block_bits_in_last_byte(block);
            if (libspectrum_tape_block_data_length(block) == 0 || bits < 1 || bits > 8) {
                return index;
            }
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

} // namespace

std::unique_ptr<TapeSource> openImageTapeSource(const uint8_t* data, size_t length,
                                                const std::string& name, std::string& error,
                                                std::string* notice) {
    initLibspectrum();
    takeLibspectrumError();
    if (length == 0) {
        error = "the file is empty";
        return nullptr;
    }
    if (length >= 3 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h') {
        // libspectrum's bzip2 path runs out of memory on a damaged file instead of failing.
        error = "a bzip2-compressed image; decompress it first (bunzip2)";
        return nullptr;
    }
    libspectrum_id_t type = LIBSPECTRUM_ID_UNKNOWN;
    libspectrum_class_t kind = LIBSPECTRUM_CLASS_UNKNOWN;
    if (libspectrum_identify_file_with_class(&type, &kind, name.c_str(), data, length) !=
            LIBSPECTRUM_ERROR_NONE ||
        kind != LIBSPECTRUM_CLASS_TAPE || type == LIBSPECTRUM_ID_TAPE_WAV) {
        // Audio files are libsndfile's alone: what it refuses is no tape image either.
        std::string why = takeLibspectrumError();
        error = "not an audio file or a tape image" + (why.empty() ? "" : " (" + why + ")");
        return nullptr;
    }
    // A CSW recording's pulses are unpacked here, and cut back to the last whole one.
    std::string cutNote; // where an image cut short ends
    CswImage csw;
    if (type == LIBSPECTRUM_ID_TAPE_CSW) {
        if (!prepareCsw(data, length, MAX_CSW_PULSE_BYTES, csw, error)) {
            return nullptr;
        }
        if (csw.cut && csw.keptPulses == 0) {
            error = "the CSW recording is cut short before its first whole pulse";
            return nullptr;
        }
        if (csw.cut) {
            cutNote = "the CSW recording is cut short at byte " + std::to_string(length) +
                      ": the " + std::to_string(csw.keptPulses) +
                      " whole pulses before the cut are kept";
        }
        data = csw.bytes.data();
        length = csw.bytes.size();
    }
    TapePtr tape(libspectrum_tape_alloc());
    if (libspectrum_tape_read(tape.get(), data, length, type, name.c_str()) !=
        LIBSPECTRUM_ERROR_NONE) {
        // libspectrum's Warajevo reader leaves a half-freed tape behind when it fails (freeing
        // it again crashes): leave that one alone, a small leak for a file that could not be read.
        if (type == LIBSPECTRUM_ID_TAPE_WARAJEVO) {
            (void)tape.release();
        }
        std::string why = takeLibspectrumError();
        // An image cut short inside a block: the blocks before it, when libspectrum reads them.
        ImageCut cut;
        bool isCut = (type == LIBSPECTRUM_ID_TAPE_TAP && findTapCut(data, length, cut)) ||
                     (type == LIBSPECTRUM_ID_TAPE_TZX && findTzxCut(data, length, cut)) ||
                     (type == LIBSPECTRUM_ID_TAPE_PZX && findPzxCut(data, length, cut));
        bool kept = false;
        if (isCut && cut.keptBlocks > 0) {
            tape.reset(libspectrum_tape_alloc());
            if (libspectrum_tape_read(tape.get(), data, cut.keptBytes, type, name.c_str()) ==
                LIBSPECTRUM_ERROR_NONE) {
                takeLibspectrumError();
                cutNote = "the tape image is cut short at byte " + std::to_string(length) +
                          ", inside block " + std::to_string(cut.keptBlocks + 1) + ": " +
                          (cut.keptBlocks == 1 ? std::string("the block before it is kept")
                                               : "the " + std::to_string(cut.keptBlocks) +
                                                     " blocks before it are kept");
                kept = true;
            } else {
                takeLibspectrumError();
            }
        }
        if (!kept) {
            error = "the tape image cannot be read" + (why.empty() ? "" : ": " + why);
            return nullptr;
        }
    }
    std::vector<uint8_t>().swap(csw.bytes); // libspectrum keeps a copy of the pulses
    if (!libspectrum_tape_present(tape.get())) {
        error = "the tape image holds no blocks";
        return nullptr;
    }
    if (int damaged = firstDamagedBlock(tape.get())) {
        error = "the tape image's block " + std::to_string(damaged) + " is damaged";
        return nullptr;
    }
    uint32_t cswRate = csw.sampleRate;
    if (cswRate != 0 && (cswRate > SPECTRUM_T_STATES_HZ || SPECTRUM_T_STATES_HZ / cswRate == 0)) {
        cswRate = 0;
    }
    auto source = std::make_unique<ImageTapeSource>(std::move(tape), cswRate);
    if (source->endedAt(0)) {
        std::string why = takeLibspectrumError();
        error = "the tape image holds no signal" + (why.empty() ? "" : " (" + why + ")");
        return nullptr;
    }
    if (notice) {
        *notice = cutNote;
    }
    return source;
}

} // namespace pc
