#include "platform/deck/source/image_source.h"

#include "platform/deck/image/csw.h"
#include "platform/deck/image/gzip.h"
#include "platform/deck/image/image_cost.h"
#include "platform/deck/image/image_cut.h"
#include "platform/deck/image/libspectrum.h"
#include "platform/deck/image/playable.h"
#include "platform/deck/source/transition_source.h"
#include "platform/deck/ticks.h"

#include <vector>

namespace pc {
namespace {

// A "stop the tape" in an image: the user would start it again; leave a gap of this long.
constexpr uint64_t STOP_GAP_T_STATES = SPECTRUM_T_STATES_HZ;
// A CSW recording's pulses, unpacked, at most (an hour of tape takes some 15 MiB).
constexpr size_t MAX_CSW_PULSE_BYTES = 64u << 20;
// What a gzip file may unpack to.
constexpr size_t MAX_UNPACKED_BYTES = 64u << 20;
// The memory an image may take to open: the file, what is unpacked from it and libspectrum's
// blocks (image/image_cost.h). Real tapes take a few MiB.
constexpr uint64_t MAX_IMAGE_MEMORY = 192u << 20;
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

} // namespace

std::unique_ptr<TapeSource> openImageTapeSource(const uint8_t* data, size_t length,
                                                const std::string& name, std::string& error,
                                                std::string* notice) {
    initLibspectrum();
    takeLibspectrumError();
    const size_t fileLength = length;
    if (length == 0) {
        error = "the file is empty";
        return nullptr;
    }
    // Packed images: gzip is unpacked here, within bounds; the others are refused, since
    // libspectrum would unpack any amount (and its bzip2 path runs out of memory on a damaged
    // file instead of failing).
    std::string cutNote; // where an image cut short ends
    std::vector<uint8_t> unpacked;
    std::string imageName = name;
    for (int layer = 0;; ++layer) {
        if (length >= 3 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h') {
            error = "a bzip2-compressed image; decompress it first (bunzip2)";
            return nullptr;
        }
        if (length >= 4 && data[0] == 'P' && data[1] == 'K' &&
            ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6))) {
            error = "a zip archive; unpack it first (unzip)";
            return nullptr;
        }
        if (!isGzip(data, length)) {
            break;
        }
        if (layer > 0) {
            error = "an image packed twice; unpack it first (gunzip)";
            return nullptr;
        }
        bool cut = false;
        std::vector<uint8_t> inner;
        if (!gunzip(data, length, MAX_UNPACKED_BYTES, inner, cut, error)) {
            return nullptr;
        }
        if (cut) {
            cutNote = "the gzip file is cut short at byte " + std::to_string(length) +
                      ": what it holds before the cut is kept";
        }
        unpacked.swap(inner);
        data = unpacked.data();
        length = unpacked.size();
        // libspectrum guesses the format by the name as well: the name of what was packed.
        if (imageName.size() > 3 &&
            (imageName.compare(imageName.size() - 3, 3, ".gz") == 0 ||
             imageName.compare(imageName.size() - 3, 3, ".GZ") == 0)) {
            imageName.resize(imageName.size() - 3);
        }
        if (length == 0) {
            error = "the gzip file holds nothing";
            return nullptr;
        }
    }
    libspectrum_id_t type = LIBSPECTRUM_ID_UNKNOWN;
    libspectrum_class_t kind = LIBSPECTRUM_CLASS_UNKNOWN;
    if (libspectrum_identify_file_with_class(&type, &kind, imageName.c_str(), data, length) !=
            LIBSPECTRUM_ERROR_NONE ||
        kind != LIBSPECTRUM_CLASS_TAPE || type == LIBSPECTRUM_ID_TAPE_WAV) {
        // Audio files are libsndfile's alone: what it refuses is no tape image either.
        std::string why = takeLibspectrumError();
        error = "not an audio file or a tape image" + (why.empty() ? "" : " (" + why + ")");
        return nullptr;
    }
    // A CSW recording's pulses are unpacked here, and cut back to the last whole one.
    CswImage csw;
    if (type == LIBSPECTRUM_ID_TAPE_CSW) {
        if (!prepareCsw(data, length, MAX_CSW_PULSE_BYTES, csw, error)) {
            return nullptr;
        }
        if (csw.cut && csw.keptPulses == 0) {
            error = "the CSW recording is cut short before its first whole pulse";
            return nullptr;
        }
        if (csw.cut && cutNote.empty()) {
            cutNote = "the CSW recording is cut short at byte " + std::to_string(length) +
                      ": the " + std::to_string(csw.keptPulses) +
                      " whole pulses before the cut are kept";
        }
        data = csw.bytes.data();
        length = csw.bytes.size();
    }
    const ImageCost cost = libspectrumCost(type, data, length);
    // A Warajevo image is read from a copy with its blocks unpacked (below).
    const uint64_t copy =
        type == LIBSPECTRUM_ID_TAPE_WARAJEVO ? length + cost.bytes + WARAJEVO_READ_PAST_BYTES : 0;
    const uint64_t memory = fileLength + unpacked.size() + csw.bytes.size() + copy + cost.bytes;
    if (memory > MAX_IMAGE_MEMORY) {
        auto mib = [](uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
        error = "too large to play: its " + std::to_string(cost.blocks) +
                (cost.blocks == 1 ? " block" : " blocks") + " would take about " + mib(memory) +
                " MiB of memory (at most " + mib(MAX_IMAGE_MEMORY) + " MiB)";
        return nullptr;
    }
    std::string fault;
    int damaged = 0;
    std::vector<uint8_t> padded;
    if (type == LIBSPECTRUM_ID_TAPE_TZX) {
        damaged = findUnreadableTzxBlock(data, length, fault);
    } else if (type == LIBSPECTRUM_ID_TAPE_WARAJEVO) {
        uint64_t blocks = 0, unpackedBytes = 0;
        damaged = findUnreadableWarajevoBlock(data, length, blocks, unpackedBytes, fault);
        if (damaged == 0) {
            // Its packed blocks unpacked here; its unpacker may still read on past the data of
            // one it is left (a block too long to be held unpacked): into zeros of this copy's.
            padded.reserve(length + unpackedBytes + 17 * blocks + WARAJEVO_READ_PAST_BYTES);
            damaged = unpackWarajevo(data, length, padded, fault);
            length = padded.size();
            padded.resize(length + WARAJEVO_READ_PAST_BYTES, 0);
            data = padded.data();
        }
    }
    if (damaged != 0) {
        error = "the tape image's block " + std::to_string(damaged) + " is damaged (" + fault + ")";
        return nullptr;
    }
    TapePtr tape(libspectrum_tape_alloc());
    if (libspectrum_tape_read(tape.get(), data, length, type, imageName.c_str()) !=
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
            if (libspectrum_tape_read(tape.get(), data, cut.keptBytes, type, imageName.c_str()) ==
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
    if (int unplayable = findUnplayableBlock(tape.get(), fault)) {
        error =
            "the tape image's block " + std::to_string(unplayable) + " is damaged (" + fault + ")";
        return nullptr;
    }
    mendForPlaying(tape.get());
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
