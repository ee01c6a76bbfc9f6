/*
 * Gives each test its own temporary host directory, served as drive C, and records the critical
 * errors the file system raises. SetUp makes the directory, clears the shared record, installs the
 * handler and configures the file system; TearDown resets the file system before deleting the
 * directory. The helpers act on the host side, apart from listNames, which goes through the DOS
 * search calls.
 */
#include "fs_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

// These are static because the handler is installed without an object, so SetUp must clear what an
// earlier test left.
std::vector<CriticalCall> DosFsTest::criticalCalls;
std::deque<int> DosFsTest::criticalAnswers;
std::function<void()> DosFsTest::onCritical;

void DosFsTest::SetUp() {
    PcTest::SetUp();
    std::string templ = (std::filesystem::temp_directory_path() / "korvin-dosfs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and root is
    // copied only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root = templ;
    criticalCalls.clear();
    criticalAnswers.clear();
    onCritical = nullptr;
    dos::setCriticalErrorHandler(&recordCritical);
    configure();
}

void DosFsTest::TearDown() {
    // The callback may refer to locals of the finished test body.
    onCritical = nullptr;
    dos::resetFileSystem();
    std::error_code ignored;
    // Restores the owner's rights on the root, without which its entries could not be removed; the
    // error code keeps cleanup from throwing.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root, ignored);
    PcTest::TearDown();
}

// Overrides both directories in the given settings and passes the rest on; an empty start means
// the root.
void DosFsTest::configure(const std::string& startDirectory, dos::FileSystemConfig fsConfig) {
    fsConfig.rootDirectory = root;
    fsConfig.startDirectory = startDirectory.empty() ? root : host(startDirectory);
    dos::configureFileSystem(fsConfig);
}

void DosFsTest::makeDir(const std::string& relative) const {
    std::filesystem::create_directories(host(relative));
}

void DosFsTest::makeFile(const std::string& relative, const std::string& content) const {
    std::ofstream out(host(relative), std::ios::binary);
    out << content;
}

// A missing file gives an empty string, just like an empty file.
std::string DosFsTest::contentOf(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> DosFsTest::listNames(const char* pattern, uint16_t attributes) {
    std::vector<std::string> names;
    uint8_t block[dos::FIND_DATA_BYTES] = {};
    // Any error ends the list, so a bad path also yields no names.
    for (uint16_t error = dos::findFirst(pattern, attributes, block); error == 0;
         error = dos::findNext(block)) {
        names.push_back(reinterpret_cast<const char*>(block + dos::FIND_DATA_NAME));
    }
    return names;
}

int DosFsTest::recordCritical(uint16_t code, uint16_t device) {
    criticalCalls.push_back({code, device});
    if (onCritical) {
        onCritical();
    }
    // The answer is taken after the callback, which may therefore still queue one. With none left
    // the answer is 3, fail, so an unexpected fault cannot retry forever.
    if (criticalAnswers.empty()) {
        return 3;
    }
    int answer = criticalAnswers.front();
    criticalAnswers.pop_front();
    return answer;
}

} // namespace test
