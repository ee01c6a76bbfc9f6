// Fuzzes what the user's keys arrive as: the first byte picks the key script parser (the rest is
// the script's text) or the terminal's key decoder (the rest is pairs of a delay in milliseconds
// and a byte). Neither may crash; every decoded key is a character or an extended key, and once
// the Esc gap has passed with no byte nothing is left pending.
#include "frontend/terminal/key_decoder.h"
#include "frontend/script/key_script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void expectKeysWhole(frontend::KeyDecoder& decoder) {
    while (decoder.hasKey()) {
        frontend::DosKey key = decoder.takeKey();
        if (key.character == 0 && key.scanCode == 0) {
            std::abort(); // neither a character nor an extended key
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        std::vector<frontend::ScriptKey> keys;
        std::string error;
        std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!frontend::parseKeyScript(text, keys, error) && error.empty()) {
            std::abort(); // a refusal says why
        }
        return 0;
    }
    frontend::KeyDecoder decoder;
    uint64_t nowMs = 1000;
    for (size_t i = 1; i + 1 < size; i += 2) {
        nowMs += data[i] % 40; // around the 25 ms gap
        decoder.feed(data[i + 1], nowMs);
        expectKeysWhole(decoder);
        if (std::optional<uint64_t> deadline = decoder.deadlineMs();
            deadline && *deadline < nowMs) {
            std::abort(); // a deadline in the past is settled by the next byte's feed
        }
    }
    nowMs += frontend::KeyDecoder::SEQUENCE_GAP_MS;
    decoder.poll(nowMs);
    expectKeysWhole(decoder);
    if (decoder.deadlineMs().has_value()) {
        // Only a UTF-8 character may wait longer than the gap; it has no deadline.
        std::abort();
    }
    return 0;
}
