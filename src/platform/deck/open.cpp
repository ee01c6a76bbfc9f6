// The host options' tape files: which source or sink a name stands for.
#include "platform/deck/files.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

} // namespace

std::unique_ptr<TapeSource> openTapeInput(const std::string& spec, std::string& error) {
    if (spec.rfind("audio:", 0) == 0) {
        std::string why;
        auto live = openLiveTapeSource(spec.substr(6), why);
        if (!live) {
            error = "tape input " + (spec.size() == 6 ? "audio" : spec) + ": " + why;
        }
        return live;
    }
    std::string path = spec;
    unsigned long channel = 1;
    bool channelGiven = splitNumber(spec, path, channel);
    auto fail = [&](const std::string& why) {
        error = "tape input " + path + ": " + why;
        return nullptr;
    };
    if (channelGiven && channel == 0) {
        return fail("channels count from 1");
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail("is a directory");
    }
    if (st.st_size == 0) {
        return fail("the file is empty");
    }
    // An audio file libsndfile knows; otherwise a tape image.
    SF_INFO info{};
    if (SNDFILE* probe = sf_open(path.c_str(), SFM_READ, &info)) {
        sf_close(probe);
        std::string why;
        auto source = openAudioTapeSource(path, int(channel) - 1, why);
        return source ? std::move(source) : fail(why);
    }
    if (channelGiven) {
        return fail("not an audio file, so it has no channels to choose from");
    }
    std::string why;
    auto source = openImageTapeSource(path, why);
    return source ? std::move(source) : fail(why);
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
            return fail("unknown kind of recording; name it .wav, .flac, .aiff or .csw");
        }
        sink = openAudioTapeSink(path, format, uint32_t(std::min<unsigned long>(rate, UINT32_MAX)),
                                 why, hostError);
    }
    return sink ? std::move(sink) : fail(why);
}

} // namespace pc
