#include "platform/deck/open.h"

#include "platform/deck/merge/edge_readers.h"
#include "platform/deck/merge/merged_source.h"
#include "platform/deck/signal/comparator.h"
#include "platform/deck/sink/audio_sink.h"
#include "platform/deck/sink/csw_sink.h"
#include "platform/deck/sink/image_sink.h"
#include "platform/deck/source/audio_source.h"
#include "platform/deck/source/image_source.h"
#include "platform/deck/source/live_source.h"
#include "platform/pc/unique_fd.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pc {
namespace {

// Splits "NAME#NUMBER" when NAME#NUMBER is not itself an existing file; "left" and "right"
// stand for 1 and 2.
bool splitNumber(const std::string& spec, std::string& name, unsigned long& number) {
    struct stat st {};
    size_t hash = spec.rfind('#');
    if (hash == std::string::npos || hash == 0 || hash + 1 == spec.size() ||
        ::stat(spec.c_str(), &st) == 0) {
        return false;
    }
    std::string digits = spec.substr(hash + 1);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (digits == "left" || digits == "right") {
        name = spec.substr(0, hash);
        number = digits == "left" ? 1 : 2;
        return true;
    }
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(),
                                          [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    name = spec.substr(0, hash);
    number = std::stoul(digits);
    return true;
}

// The first bytes of the audio files libsndfile knows by their header. A file that starts so and
// that libsndfile refuses is a damaged audio file: no other reader is given it.
bool hasAudioHeader(const uint8_t* head, size_t length) {
    using namespace std::literals;
    auto at = [&](size_t offset, std::string_view text) {
        return offset + text.size() <= length &&
               std::memcmp(head + offset, text.data(), text.size()) == 0;
    };
    static const std::string_view AT_START[] = {
        "RIFF"sv, "RIFX"sv, "RF64"sv, "BW64"sv, "fLaC"sv, ".snd"sv, "dns."sv, "OggS"sv, "caff"sv,
        "Creative Voice File"sv, "NIST_1A"sv, " paf"sv, "fap "sv, "2BIT"sv, "PVF1"sv,
        "Extended Instrument:"sv, "MATLAB 5.0 MAT-file"sv, "ID3"sv,
        // IRCAM, in both byte orders
        "\x64\xa3\x01\x00"sv, "\x00\x01\xa3\x64"sv, "\x64\xa3\x02\x00"sv, "\x00\x02\xa3\x64"sv,
        "\x64\xa3\x03\x00"sv, "\x00\x03\xa3\x64"sv, "\x64\xa3\x04\x00"sv, "\x00\x04\xa3\x64"sv};
    for (std::string_view magic : AT_START) {
        if (at(0, magic)) {
            return true;
        }
    }
    // Sony Wave64 ("riff" and a GUID) and the IFF family.
    return (at(0, "riff"sv) && at(4, "\x2e\x91\xcf\x11"sv)) ||
           (at(0, "FORM"sv) &&
            (at(8, "AIFF"sv) || at(8, "AIFC"sv) || at(8, "8SVX"sv) || at(8, "16SV"sv)));
}

// Why a file that is not a regular file is no tape input ("" for a regular file). A FIFO or a
// device is not read at all, not even to look at its start: it could block or never end, and
// what has been read from it could not be given to a second reader.
std::string notRegular(mode_t mode) {
    if (S_ISREG(mode)) {
        return "";
    }
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("is not a regular file (") + kind + ")";
}

// The whole of a tape image, a regular file of `size` bytes.
bool readImage(int fd, uint64_t size, std::vector<uint8_t>& bytes, std::string& error) {
    // Images are read whole; no tape image comes near this (an hour of CSW is some 30 MiB).
    constexpr uint64_t MAX_IMAGE_BYTES = 64u << 20;
    if (size > MAX_IMAGE_BYTES) {
        error = "too large for a tape image (more than 64 MiB)";
        return false;
    }
    bytes.resize(size_t(size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break; // the file shrank since it was looked at: what it holds now
        }
        done += size_t(got);
    }
    bytes.resize(done);
    return true;
}

} // namespace

std::string lowerExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}


namespace {

// A tape file opened: a recording (audio) or the bytes of a tape image (image).
struct TapeFile {
    std::shared_ptr<const AudioFile> audio;
    std::vector<uint8_t> image;
    std::string path;
};

bool openTapeFile(const std::string& spec, TapeFile& opened, std::string& error,
                  std::string* notice) {
    std::string path = spec;
    unsigned long channel = 1;
    bool channelGiven = splitNumber(spec, path, channel);
    opened.path = path;
    auto fail = [&](const std::string& why) {
        error = "tape input " + path + ": " + why;
        return false;
    };
    if (channelGiven && channel == 0) {
        return fail("channels count from 1");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(std::strerror(errno));
    }
    if (std::string why = notRegular(st.st_mode); !why.empty()) {
        return fail(why);
    }
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        return fail(std::strerror(errno));
    }
    if (::fstat(file.get(), &st) != 0) {
        return fail(std::strerror(errno));
    }
    if (std::string why = notRegular(st.st_mode); !why.empty()) {
        return fail(why); // replaced since it was looked at
    }
    if (st.st_size == 0) {
        return fail("the file is empty");
    }
    // An audio file libsndfile takes; a damaged audio file, with libsndfile's reason; otherwise
    // a tape image.
    uint8_t head[32];
    ssize_t headLength = ::pread(file.get(), head, sizeof head, 0);
    if (headLength < 0) {
        return fail(std::strerror(errno));
    }
    std::string why;
    bool refused = false;
    opened.audio = AudioFile::open(file.get(), int(channel) - 1, why, refused);
    if (opened.audio) {
        return true;
    }
    if (!refused) {
        return fail(why);
    }
    if (hasAudioHeader(head, size_t(headLength))) {
        return fail("a damaged audio file: libsndfile cannot read it (" + why + ")");
    }
    if (channelGiven) {
        return fail("not an audio file, so it has no channels to choose from");
    }
    if (!readImage(file.get(), uint64_t(st.st_size), opened.image, why)) {
        return fail(why);
    }
    std::string cut;
    if (!openImageTapeSource(opened.image.data(), opened.image.size(), path, why, &cut)) {
        return fail(why);
    }
    if (notice && !cut.empty()) {
        *notice += (notice->empty() ? "" : "\n") + ("tape input " + path + ": " + cut);
    }
    return true;
}

// The tape file as it plays on its own: a recording with its default (or the chosen) reading.
std::unique_ptr<TapeSource> playTapeFile(const TapeFile& file) {
    if (file.audio) {
        return makeAudioTapeSource(file.audio, chosenComparator());
    }
    std::string ignored;
    return openImageTapeSource(file.image.data(), file.image.size(), file.path, ignored);
}

// The readings of a take: every one worth having for a recording (unless one was chosen), the
// exact pulses of an image.
TakeReadings readingsOf(const TapeFile& file) {
    TakeReadings take;
    if (file.audio) {
        std::vector<ComparatorKind> kinds =
            everyReadingChosen() ? everyReading() : std::vector<ComparatorKind>{chosenComparator()};
        for (ComparatorKind kind : kinds) {
            take.readers.push_back(readRecording(file.audio, kind));
            take.names.push_back(comparatorName(kind));
        }
    } else {
        take.readers.push_back(readSource(playTapeFile(file)));
        take.names.push_back("image");
    }
    return take;
}

} // namespace

std::unique_ptr<TapeSource> openTapeInputs(const std::vector<std::string>& specs,
                                           std::string& error, std::string* notice,
                                           std::unique_ptr<CaptureFile> keep) {
    if (notice) {
        notice->clear();
    }
    if (specs.empty()) {
        error = "no tape input";
        return nullptr;
    }
    for (const std::string& spec : specs) {
        if (spec.rfind("audio:", 0) == 0 && specs.size() > 1) {
            error = "tape input " + spec +
                    ": the sound card's input is read alone (record it with --capture, and give "
                    "the recording as a take)";
            return nullptr;
        }
    }
    if (specs[0].rfind("audio:", 0) == 0) {
        const std::string& spec = specs[0];
        std::string why;
        auto live = openLiveTapeSource(spec.substr(6), why, std::move(keep));
        if (!live) {
            error = "tape input " + (spec.size() == 6 ? "audio" : spec) + ": " + why;
        }
        return live;
    }
    std::vector<TapeFile> files(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        if (!openTapeFile(specs[i], files[i], error, notice)) {
            return nullptr;
        }
    }
    // One file read one way plays as it is; otherwise every reading of every take, merged.
    const bool oneWay = files.size() == 1 && (!files[0].audio || !everyReadingChosen());
    if (oneWay) {
        return playTapeFile(files[0]);
    }
    std::vector<TakeReadings> takes;
    for (const TapeFile& file : files) {
        takes.push_back(readingsOf(file));
    }
    return makeMergedSource(playTapeFile(files[0]), std::move(takes));
}

std::unique_ptr<TapeSource> openTapeInput(const std::string& spec, std::string& error,
                                          std::string* notice) {
    return openTapeInputs({spec}, error, notice);
}

std::unique_ptr<CaptureFile> openCapture(const std::string& path,
                                         std::shared_ptr<std::string> failure, std::string& error) {
    const std::string ext = lowerExtension(path);
    if (ext != "wav" && ext != "flac") {
        error = "capture " + path + ": name it .wav or .flac";
        return nullptr;
    }
    const int format =
        ext == "wav" ? SF_FORMAT_WAV | SF_FORMAT_FLOAT : SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return std::make_unique<CaptureFile>(path, format, std::move(failure));
}

std::unique_ptr<TapeSink> openTapeOutput(const std::string& spec, std::string& error,
                                         int* hostError) {
    if (hostError) {
        *hostError = 0;
    }
    if (spec.rfind("audio:", 0) == 0) {
        std::string why;
        auto live = openLiveTapeSink(spec.substr(6), why);
        if (!live) {
            error = "tape output " + (spec.size() == 6 ? "audio" : spec) + ": " + why;
        }
        return live;
    }
    std::string path = spec;
    unsigned long rate = 44100;
    bool rateGiven = splitNumber(spec, path, rate);
    auto fail = [&](const std::string& why) {
        error = "tape output " + path + ": " + why;
        return nullptr;
    };
    std::string ext = lowerExtension(path);
    std::string why;
    std::unique_ptr<TapeSink> sink;
    if (ext == "csw") {
        if (rateGiven) {
            return fail("a CSW recording keeps exact pulses and takes no sample rate");
        }
        sink = openCswTapeSink(path, why, hostError);
    } else if (ext == "tzx" || ext == "tap") {
        if (rateGiven) {
            return fail("a tape image keeps exact pulses and takes no sample rate");
        }
        sink =
            openImageTapeSink(path, ext == "tap" ? ImageKind::TAP : ImageKind::TZX, why, hostError);
    } else {
        static const struct {
            const char* ext;
            int format;
        } FORMATS[] = {{"wav", SF_FORMAT_WAV},  {"flac", SF_FORMAT_FLAC}, {"aiff", SF_FORMAT_AIFF},
                       {"aif", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},     {"w64", SF_FORMAT_W64},
                       {"caf", SF_FORMAT_CAF},  {"rf64", SF_FORMAT_RF64}};
        int format = 0;
        for (const auto& f : FORMATS) {
            if (ext == f.ext) {
                format = f.format;
            }
        }
        if (format == 0) {
            return fail(
                "unknown kind of recording; name it .wav, .flac, .aiff, .csw, .tzx or .tap");
        }
        sink = openAudioTapeSink(path, format, uint32_t(std::min<unsigned long>(rate, UINT32_MAX)),
                                 why, hostError);
    }
    return sink ? std::move(sink) : fail(why);
}

} // namespace pc
