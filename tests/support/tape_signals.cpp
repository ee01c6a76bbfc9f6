/*
 * Builds tape signals in three forms: image bytes written by libspectrum, lists of pulses or edge
 * ticks, and audio files. An image or an edge list becomes a pc::TapeSource, which collectEdges
 * and renderToAudio walk span by span towards later ticks. The other render functions prepare a
 * source and an end tick and leave the sampling, filtering and faults to renderToAudio. Random
 * faults come from a seeded generator, so equal settings repeat the same draws. Small guards for
 * temporary directories and file size limits undo their effect when destroyed.
 */
#include "support/tape_signals.h"

#include "support/record_builder.h"

#include "platform/deck/source/image_source.h"
#include "platform/pc/clock.h"

#include <gtest/gtest.h>
#include <libspectrum.h>
#include <sndfile.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test {

std::vector<uint8_t> spectrumBlock(uint8_t flag, const std::vector<uint8_t>& payload) {
    return blockOf(flag, payload);
}

std::vector<uint8_t> headerBlock(const std::string& name, uint16_t length, uint16_t start) {
    return headerOf(3, name, length, start, 0x8000);
}

std::vector<uint8_t> makeTapeImage(const std::vector<std::vector<uint8_t>>& blocks,
                                   ImageFormat format, uint32_t pauseMs) {
    libspectrum_init();
    libspectrum_tape* tape = libspectrum_tape_alloc();
    for (const auto& bytes : blocks) {
        libspectrum_tape_block* block = libspectrum_tape_block_alloc(LIBSPECTRUM_TAPE_BLOCK_ROM);
        // The tape block takes ownership of this buffer and libspectrum_tape_free releases it, so
        // it must come from libspectrum's allocator and not point into `blocks`.
        auto* data =
            static_cast<libspectrum_byte*>(libspectrum_new(libspectrum_byte, bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        libspectrum_tape_block_set_data_length(block, bytes.size());
        libspectrum_tape_block_set_data(block, data);
        libspectrum_tape_block_set_pause(block, pauseMs);
        libspectrum_tape_append_block(tape, block);
    }
    // A null buffer with zero length lets libspectrum allocate the output, which is copied and
    // then released with libspectrum_free.
    libspectrum_byte* buffer = nullptr;
    size_t length = 0;
    libspectrum_error error = libspectrum_tape_write(
        &buffer, &length, tape,
        format == ImageFormat::TAP ? LIBSPECTRUM_ID_TAPE_TAP : LIBSPECTRUM_ID_TAPE_TZX);
    libspectrum_tape_free(tape);
    if (error != LIBSPECTRUM_ERROR_NONE) {
        throw std::runtime_error("libspectrum cannot write the tape image");
    }
    std::vector<uint8_t> image(buffer, buffer + length);
    libspectrum_free(buffer);
    return image;
}

std::vector<uint32_t> standardBlockPulses(const std::vector<uint8_t>& block) {
    // The flag byte picks the pilot: 0x00 gives 8063 pulses and 0xFF gives 3223. An empty block
    // takes the shorter one, and the emptiness test must come first because it guards block[0].
    std::vector<uint32_t> pulses(!block.empty() && block[0] < 0x80 ? ROM_HEADER_PILOT_PULSES
                                                                   : ROM_DATA_PILOT_PULSES,
                                 ROM_PILOT_T);
    pulses.push_back(ROM_SYNC1_T);
    pulses.push_back(ROM_SYNC2_T);
    for (uint8_t byte : block) {
        // Bits go out highest first, each as two equal pulses, so 0x80 gives two of 1710 and
        // fourteen of 855. A 19-byte header block comes to 8063 + 2 + 19 * 16 = 8369 pulses.
        for (int bit = 7; bit >= 0; --bit) {
            uint32_t t = (byte >> bit & 1) ? ROM_ONE_T : ROM_ZERO_T;
            pulses.push_back(t);
            pulses.push_back(t);
        }
    }
    return pulses;
}

std::vector<uint64_t> pulseEdgeTicks(const std::vector<uint32_t>& pulsesT, uint64_t startT) {
    auto toTick = [](uint64_t t) {
        // Whole seconds are converted apart from the remainder, which keeps the products small on
        // long tapes. Adding 1750000, half the divisor, rounds to the nearest tick; 3500000
        // T-states give exactly PIT_HZ.
        return t / 3500000 * pc::PIT_HZ + ((t % 3500000) * pc::PIT_HZ + 1750000) / 3500000;
    };
    std::vector<uint64_t> edges;
    edges.reserve(pulsesT.size() + 1);
    uint64_t total = startT;
    // The starting edge is stored before any pulse, so an empty pulse list still returns one edge.
    edges.push_back(toTick(total));
    for (uint32_t p : pulsesT) {
        total += p;
        edges.push_back(toTick(total));
    }
    return edges;
}

std::vector<uint64_t> imageEdges(const std::vector<uint8_t>& image, const std::string& name) {
    std::string error;
    auto source = pc::openImageTapeSource(image.data(), image.size(), name, error);
    // EXPECT_TRUE records the failure but lets the function go on, so the return below still has
    // to handle a null source.
    EXPECT_TRUE(source) << error;
    return source ? collectEdges(*source) : std::vector<uint64_t>{};
}

std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t length) {
    // `length` must not exceed bytes.size(), since the end iterator is not clamped.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length));
}

void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // Overwrites four existing bytes, so at + 4 must lie within the vector. 0x12345678 is stored
    // as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

// Jumps from the end of one span to the next instead of stepping through ticks. A span that ends
// without a level change adds no edge, and an end of UINT64_MAX means that nothing more follows.
// The source is left at the last position asked for, so playing it again from the start takes a
// fresh one.
std::vector<uint64_t> collectEdges(pc::TapeSource& source, uint64_t limit) {
    std::vector<uint64_t> edges;
    pc::TapeSpan span = source.spanAt(0);
    bool level = span.level;
    while (span.until != UINT64_MAX && span.until < limit) {
        uint64_t at = span.until;
        span = source.spanAt(at);
        if (span.level != level) {
            edges.push_back(at);
            level = span.level;
        }
    }
    return edges;
}

EdgeListSource::EdgeListSource(std::vector<uint64_t> edgeTicks, bool initialLevel)
    : edges_(std::move(edgeTicks)), initialLevel_(initialLevel) {}

EdgeListSource EdgeListSource::fromRuns(const std::vector<uint64_t>& runTicks, uint64_t startTick,
                                        bool initialLevel) {
    // Each run is added to the edge before it: a start of 100 with runs 5 and 7 gives edges at
    // 100, 105 and 112.
    std::vector<uint64_t> edges{startTick};
    for (uint64_t run : runTicks) {
        edges.push_back(edges.back() + run);
    }
    return EdgeListSource(std::move(edges), initialLevel);
}

// next_ counts the edges at or before the tick and never moves back, so calls must come with ticks
// that do not decrease. The edges must be in ascending order.
pc::TapeSpan EdgeListSource::spanAt(uint64_t tapeTick) {
    while (next_ < edges_.size() && edges_[next_] <= tapeTick) {
        ++next_;
    }
    // An odd number of passed edges flips the initial level. With edges 10 and 30 and a low start,
    // tick 5 is low until 10, tick 10 is high until 30, and tick 30 is low with no further end.
    // Two edges on the same tick cancel out.
    bool level = initialLevel_ != (next_ % 2 == 1);
    return pc::TapeSpan{level, next_ < edges_.size() ? edges_[next_] : UINT64_MAX};
}

bool EdgeListSource::endedAt(uint64_t tapeTick) {
    // Called only to move next_ up to this tick; an empty edge list has ended from the start.
    spanAt(tapeTick);
    return next_ == edges_.size();
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvin-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    savedLimit_ = limit.rlim_cur;
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error that the code under test can handle.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(savedLimit_);
    // The limit goes back before the handler, so the signal stays ignored for as long as the
    // lowered limit applies. Nested instances must end in reverse order to restore the right
    // values.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler_);
}

namespace {

// Combines container and sample type into libsndfile's format word. Pairs are not checked here:
// one that libsndfile cannot write, such as float in FLAC, makes sf_open fail and renderToAudio
// throw.
int sndFormat(const Degradation& how) {
    int container = how.container == AudioContainer::WAV    ? SF_FORMAT_WAV
                    : how.container == AudioContainer::FLAC ? SF_FORMAT_FLAC
                                                            : SF_FORMAT_AIFF;
    int sub = SF_FORMAT_PCM_16;
    switch (how.format) {
    case SampleFormat::U8:
        // WAV stores 8-bit samples unsigned; the other containers get the signed type.
        sub = how.container == AudioContainer::WAV ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        break;
    case SampleFormat::PCM16:
        sub = SF_FORMAT_PCM_16;
        break;
    case SampleFormat::PCM24:
        sub = SF_FORMAT_PCM_24;
        break;
    case SampleFormat::PCM32:
        sub = SF_FORMAT_PCM_32;
        break;
    case SampleFormat::FLOAT:
        sub = SF_FORMAT_FLOAT;
        break;
    }
    return container | sub;
}

// A second-order Butterworth low-pass.
struct LowPass {
    LowPass(double cutoffHz, double rate) {
        constexpr double PI = 3.14159265358979323846;
        double w = 2.0 * PI * cutoffHz / rate;
        // sqrt(0.5) is the Q that makes the response Butterworth. The cut-off must lie below half
        // the sample rate.
        double alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
        double a0 = 1.0 + alpha;
        // Dividing by a0 here saves it in each step. The coefficients give a gain of 1 at zero
        // frequency, so a steady level passes unchanged once the filter has settled.
        b0 = (1.0 - std::cos(w)) / 2.0 / a0;
        b1 = (1.0 - std::cos(w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older values must move first, or x1 and y1 would be lost. The history starts at
        // zero, so one filter serves one signal, fed in order.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

} // namespace

void renderToAudio(const std::string& path, pc::TapeSource& source, uint64_t endTick,
                   const Degradation& how) {
    constexpr double PI = 3.14159265358979323846;
    SF_INFO info{};
    info.samplerate = int(how.rate);
    info.channels = how.channels;
    info.format = sndFormat(how);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // Tape ticks per output sample.
    double ticksPerSample = double(pc::PIT_HZ) * how.speed / double(how.rate);
    uint64_t frames = uint64_t(double(endTick) / ticksPerSample) + 1;
    pc::TapeSpan span = source.spanAt(0);
    std::mt19937 random(how.seed);
    // A square wave of ±amplitude has an RMS of `amplitude`, so the deviation follows from the
    // ratio in dB: 0.5 at 20 dB gives 0.05.
    std::normal_distribution<double> noise(0.0, how.amplitude / std::pow(10.0, how.snrDb / 20.0));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // The filter is built even when unused; 1000 Hz only keeps its coefficients valid then.
    LowPass dull(how.lowPassHz > 0 ? how.lowPassHz : 1000.0, double(how.rate));
    double clickChance = how.clicksPerSecond / double(how.rate);
    int clickLeft = 0;
    double clickValue = 0.0;

    std::vector<float> chunk;
    constexpr size_t CHUNK_FRAMES = 4096;
    chunk.reserve(CHUNK_FRAMES * size_t(how.channels));
    for (uint64_t n = 0; n < frames; ++n) {
        // The share of this sample's interval that the line is high.
        double from = std::max(0.0, (double(n) - 0.5) * ticksPerSample);
        double to = (double(n) + 0.5) * ticksPerSample;
        double high = 0.0;
        double t = from;
        while (t < to) {
            // The span is kept from one sample to the next, so the source is only asked about
            // later ticks. Going round again after each step lets several short spans fall within
            // one sample.
            if (span.until != UINT64_MAX && t >= double(span.until)) {
                span = source.spanAt(span.until);
                continue;
            }
            double end = std::min(to, span.until == UINT64_MAX ? to : double(span.until));
            if (span.level) {
                high += end - t;
            }
            t = end;
        }
        // A line high for 75% of the interval gives 0.5. Averaging, instead of reading the level
        // at one instant, keeps the position of edges that fall between samples.
        double value = 2.0 * high / (to - from) - 1.0;
        if (how.lowPassHz > 0) {
            value = dull(value);
        }
        double seconds = double(n) / double(how.rate);
        // The offset and the wander are added after inversion, so `invert` does not turn them
        // round.
        value = value * how.amplitude * (how.invert ? -1.0 : 1.0) + how.dcOffset +
                how.dcWander * std::sin(2.0 * PI * 0.5 * seconds);
        if (how.snrDb < 200.0) {
            value += noise(random);
        }
        // A new click cannot start until the current one is over, and with clicks turned off no
        // random number is drawn.
        if (clickLeft == 0 && clickChance > 0 && uniform(random) < clickChance) {
            // 20-45 us, as a scratch or a dropout's edge makes, and at least one sample.
            double clickSeconds = 0.00002 + 0.000025 * uniform(random);
            // At 44100 Hz this gives 1 or 2 samples, at 192000 Hz 4 to 9.
            clickLeft = std::max(1, int(clickSeconds * double(how.rate) + 0.5));
            clickValue = (uniform(random) < 0.5 ? -1.2 : 1.2) * how.amplitude;
        }
        if (clickLeft > 0) {
            value += clickValue;
            --clickLeft;
        }
        value = std::clamp(value, -1.0, 1.0);
        for (int c = 0; c < how.channels; ++c) {
            chunk.push_back(c == how.signalChannel
                                ? float(value)
                                : float(0.3 * std::sin(2.0 * PI * 440.0 * seconds + c)));
        }
        // The chunk counts floats while sf_writef_float counts frames, hence the factor of
        // `channels`.
        if (chunk.size() == CHUNK_FRAMES * size_t(how.channels)) {
            sf_writef_float(file, chunk.data(), sf_count_t(CHUNK_FRAMES));
            chunk.clear();
        }
    }
    // Writes the frames left over from the last full chunk; sf_close then completes the file.
    sf_writef_float(file, chunk.data(), sf_count_t(chunk.size() / size_t(how.channels)));
    sf_close(file);
}

void renderImageToAudio(const std::string& path, const std::vector<uint8_t>& image,
                        const Degradation& how) {
    std::string error;
    auto edges = pc::openImageTapeSource(image.data(), image.size(), "image.tzx", error);
    if (!edges) {
        throw std::runtime_error("cannot play the tape image: " + error);
    }
    // back() needs at least one edge, so the image must contain a signal. The walk uses up the
    // first source, and rendering starts on a second one.
    uint64_t last = collectEdges(*edges).back();
    auto source = pc::openImageTapeSource(image.data(), image.size(), "image.tzx", error);
    renderToAudio(path, *source, last + pc::PIT_HZ, how);
}

void renderEdgesToAudio(const std::string& path, const std::vector<uint64_t>& edgeTicks,
                        const Degradation& how) {
    EdgeListSource source(edgeTicks);
    // An empty list still renders, as one second of steady low level.
    uint64_t end = (edgeTicks.empty() ? 0 : edgeTicks.back()) + pc::PIT_HZ;
    renderToAudio(path, source, end, how);
}

void renderLongRecording(const std::string& path, double seconds) {
    // The fixed seed gives the same blocks on every run. A pair lasts about 44 seconds with its
    // pauses, so the 16 pairs fill nearly twelve minutes.
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 16; ++i) {
        std::vector<uint8_t> payload(6000);
        for (auto& b : payload) {
            b = uint8_t(random());
        }
        blocks.push_back(test::headerBlock("bench", 6000));
        blocks.push_back(test::spectrumBlock(0xFF, payload));
    }
    auto image = test::makeTapeImage(blocks, test::ImageFormat::TZX, 1000);
    std::string error;
    auto source = pc::openImageTapeSource(image.data(), image.size(), "bench.tzx", error);
    if (!source) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    test::Degradation how;
    how.amplitude = 0.5;
    how.snrDb = 30;
    how.lowPassHz = 6000;
    test::renderToAudio(path, *source, uint64_t(seconds * pc::PIT_HZ), how);
}

} // namespace test
