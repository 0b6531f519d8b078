/*
 * Checks that the two ways of reading a plist by path, loadFile and useTopLevelStrings, agree with
 * a plain stream read of the same file. Every reader is reduced to one text, an error message or
 * an entry count, so that results and failures compare alike. The stream serves as the reference
 * for regular and missing files. Folders, devices, pipes and FIFOs are checked against a fixed
 * message, because reading them as a stream could block or never end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include "Plist.h"
#include "PlistTestSupport.h"

namespace {

// The outcome of loading, as one text: the error, or the number of entries.
template <class Load> std::string outcomeOf(Load load) {
    // Each load gets a fresh dictionary, so the count can't include entries of an earlier one.
    try {
        PlistDict dict;
        load(dict);
        return "entries " + std::to_string(dict.size());
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The file read through an unbuffered stream: what loadFile must give.
std::string throughStream(const std::string& path) {
    return outcomeOf([&](PlistDict& dict) {
        std::ifstream file;
        // Must come before open, since libstdc++ ignores a request for no buffering once the file
        // is open.
        file.rdbuf()->pubsetbuf(nullptr, 0);
        file.open(path, std::ios::in | std::ios::binary);
        // Uses the same wording as loadFile, because the texts are compared whole.
        if (!file.is_open())
            throw std::runtime_error("Can't open file: " + path);
        Plist::loadStream(file, dict);
    });
}

std::string throughLoadFile(const std::string& path) {
    return outcomeOf([&](PlistDict& dict) { Plist::loadFile(path, dict); });
}

// Collects the string properties in a dictionary so that outcomeOf can treat this reader like the
// others. Entries of other types are not counted, so its number may be lower.
std::string throughTopLevelStrings(const std::string& path) {
    return outcomeOf([&](PlistDict& dict) {
        Plist::useTopLevelStrings(path, [&](const std::vector<Plist::StringProperty>& p) {
            for (const Plist::StringProperty& property : p)
                dict[std::string(property.key)] = std::string(property.value);
        });
    });
}

class PlistFileRead : public ::testing::Test {
protected:
    std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        m_created.push_back(path);
        return path;
    }

    // Takes the stream's outcome as the expected one: loadFile must match it exactly,
    // useTopLevelStrings in its error text or in succeeding at all.
    void expectAsStream(const std::string& path) {
        const std::string expected = throughStream(path);
        EXPECT_EQ(expected, throughLoadFile(path)) << path;
        // Only the string properties count here, so compare the errors alone.
        if (expected.compare(0, 6, "error:") == 0)
            EXPECT_EQ(expected, throughTopLevelStrings(path)) << path;
        else
            EXPECT_EQ(0u, throughTopLevelStrings(path).find("entries")) << path;
    }

    // Declared before m_dir, whose initialiser reads the path from it.
    TempFolder m_folder;
    std::string m_dir = m_folder.path();
    std::vector<std::string> m_created;
};

TEST_F(PlistFileRead, RegularFilesAsThroughAStream) {
    // Comes to about 769 kB of entries, so the content is far larger than a typical read buffer.
    std::string large;
    for (int i = 0; i < 20000; ++i)
        large += "<key>k" + std::to_string(i) + "</key><string>value</string>";
    const std::string paths[] = {
        writeFile("empty.plist", ""),
        writeFile("one.plist", "<"),
        writeFile("small.plist", plistWithDict("<key>A</key><string>1</string>")),
        writeFile("large.plist", plistWithDict(large)),
        writeFile("broken.plist", "<plist><dict>"),
        m_dir + "/missing.plist",
    };
    for (const std::string& path : paths)
        expectAsStream(path);
    // Pins the real number, as the comparison alone would pass if both readers lost the same
    // entries.
    EXPECT_EQ("entries 20000", throughLoadFile(m_dir + "/large.plist"));
}

// Paths that name no regular file fail as a missing file does, at once: a
// folder, a device, a pipe, a FIFO with or without a writer.
TEST_F(PlistFileRead, OtherFilesFailAsUnopenable) {
    const auto expectUnopenable = [](const std::string& path) {
        const std::string expected = "error: Can't open file: " + path;
        EXPECT_EQ(expected, throughLoadFile(path));
        EXPECT_EQ(expected, throughTopLevelStrings(path));
    };
    expectUnopenable(m_dir);
    // Read as data, this device would look like an empty file, and /dev/zero would never end.
    expectUnopenable("/dev/null");
    expectUnopenable("/dev/zero");
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // The pipe holds a valid plist, so a reader that accepted it would succeed and not give the
    // expected error.
    const std::string content = plistWithDict("<key>A</key><string>1</string>");
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(ends[1], content.data(), content.size()));
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
    struct stat info;
    // Skipped where /proc does not offer the descriptor as a path.
    if (stat(pipePath.c_str(), &info) == 0)
        expectUnopenable(pipePath);
    close(ends[0]);
    close(ends[1]);

    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    m_created.push_back(fifo);
    // No writer: an open that blocked would wait forever.
    expectUnopenable(fifo);
    // Opening for both reading and writing does not wait for a partner on Linux, whereas a
    // non-blocking open for writing alone fails while there is no reader.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(writer, content.data(), content.size()));
    // Now a writer exists and valid data is waiting, so the refusal must come from the kind of
    // file.
    expectUnopenable(fifo);
    close(writer);
}

} // namespace
