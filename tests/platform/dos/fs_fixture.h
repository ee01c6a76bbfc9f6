// A temporary host directory tree as C:'s root, and a critical-error handler that records what
// it is called with and gives queued answers.
#pragma once

#include "platform/dos/dos.h"
#include "platform/dos/host.h"
#include "support/pc_test.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct CriticalCall {
    uint16_t code;
    uint16_t device;
    bool operator==(const CriticalCall&) const = default;
};

class DosFsTest : public PcTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Applies the configuration with C:'s root at the temporary tree (startDirectory relative
    // to it, "" for its root).
    void configure(const std::string& startDirectory = "",
                   dos::FileSystemConfig fsConfig = dos::FileSystemConfig{});

    // Host paths inside the tree.
    std::string host(const std::string& relative) const { return root + "/" + relative; }
    void makeDir(const std::string& relative) const;
    void makeFile(const std::string& relative, const std::string& content = "") const;
    std::string contentOf(const std::string& relative) const;

    // The names a search of the pattern lists, in order, as "NAME" or "NAME/attributes".
    std::vector<std::string> listNames(const char* pattern, uint16_t attributes);

    static std::vector<CriticalCall> criticalCalls;
    static std::deque<int> criticalAnswers;  // answered in turn; fail when empty
    static std::function<void()> onCritical; // runs before each answer
    static int recordCritical(uint16_t code, uint16_t device);

    std::string root;
};

} // namespace test
