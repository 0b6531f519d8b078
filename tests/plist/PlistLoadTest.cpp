/*
 * Checks loading a plist into a dictionary from a file, a byte range and a stream. The main rule
 * tested is all or nothing: success replaces the whole dictionary, failure leaves it as it was.
 * Sizes are the other theme: empty, negative and huge inputs must be refused with their own
 * messages. A stream buffer that reports a false length lets the size limit be tested without
 * gigabytes of data.
 */
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include "Plist.h"
#include "PlistTestSupport.h"

namespace {

// Two entries of different types, so a size of 2 shows that the whole text was read.
const std::string kSmallPlist =
    plistWithDict("<key>Name</key><string>Demo</string><key>Count</key><integer>3</integer>");

class PlistLoad : public ::testing::Test {
protected:
    std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        m_created.push_back(path);
        return path;
    }

    // Must stay above m_dir, which is initialised from its path.
    TempFolder m_folder;
    std::string m_dir = m_folder.path();
    std::vector<std::string> m_created;
};

// Returns the message of the runtime_error that load throws. Another type of exception passes
// through and fails the test, and a load that succeeds gives a text that matches no expected
// message.
std::string errorOf(void (*load)(const std::string&, PlistDict&), const std::string& arg) {
    PlistDict dict;
    try {
        load(arg, dict);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_F(PlistLoad, FileIsRead) {
    PlistDict dict;
    Plist::loadFile(writeFile("Info.plist", kSmallPlist), dict);
    ASSERT_EQ(2u, dict.size());
    EXPECT_EQ("Demo", boost::any_cast<std::string>(dict["Name"]));
    // any_cast needs the exact stored type, so this also checks that integers are kept as int64_t.
    EXPECT_EQ(3, boost::any_cast<int64_t>(dict["Count"]));
}

TEST_F(PlistLoad, MissingAndEmptyFiles) {
    const std::string missing = m_dir + "/missing.plist";
    EXPECT_EQ("Can't open file: " + missing, errorOf(Plist::loadFile, missing));
    EXPECT_EQ("Can't read zero length data",
              errorOf(Plist::loadFile, writeFile("empty.plist", "")));
}

TEST_F(PlistLoad, SuccessReplacesTheWholeDictionary) {
    PlistDict dict;
    // Not present in the file, so it would survive if the loader merged entries instead of
    // replacing them.
    dict["Old"] = std::string("gone");
    dict["Name"] = std::string("old value");
    Plist::loadFile(writeFile("Info.plist", kSmallPlist), dict);
    ASSERT_EQ(2u, dict.size());
    EXPECT_EQ(0u, dict.count("Old"));
    EXPECT_EQ("Demo", boost::any_cast<std::string>(dict["Name"]));
}

TEST(PlistLoadBytes, NoDataIsAnError) {
    PlistDict dict;
    const char byte = '<';
    // The pointer is valid here, so the size alone must cause the error. INT64_MIN is the value
    // that can't be negated.
    for (int64_t size : {int64_t(0), int64_t(-1), INT64_MIN}) {
        try {
            Plist::loadBytes(&byte, size, dict);
            ADD_FAILURE() << "size " << size;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Plist: Empty plist data", e.what());
        }
    }
    EXPECT_THROW(Plist::loadBytes(nullptr, 10, dict), std::runtime_error);
}

TEST(PlistLoadBytes, MagicGoesToTheBinaryReader) {
    // Whatever the binary reader says about this, it is not the XML reader.
    const std::string error = loadError(std::string("bplist00<plist><dict/></plist>"));
    EXPECT_EQ(std::string::npos, error.find("XML")) << error;
}

TEST(PlistLoadBytes, FailureLeavesTheDictionaryUntouched) {
    // The inputs fail at different points: at the end of the text, at a top level that is no
    // dictionary, after a good entry, deep inside an array, and in the binary reader.
    const std::string inputs[] = {
        "<plist><dict><key>A</key><string>1</string>",
        "<plist><array/></plist>",
        plistWithDict("<key>A</key><string>1</string><key>B</key><nope/>"),
        plistWithDict("<key>A</key><array><dict><key>x</key></dict></array>"),
        "bplist00",
        "bplist00 not really a binary property list at all, but long enough",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        PlistDict dict;
        dict["Keep"] = std::string("me");
        // Several inputs set A to a string before they fail, so a partial write would replace this
        // 7.
        dict["A"] = int64_t(7);
        // Accepts any exception type, since only the state of the dictionary matters here.
        EXPECT_ANY_THROW(Plist::loadBytes(input.data(), int64_t(input.size()), dict));
        ASSERT_EQ(2u, dict.size());
        EXPECT_EQ("me", boost::any_cast<std::string>(dict["Keep"]));
        EXPECT_EQ(7, boost::any_cast<int64_t>(dict["A"]));
    }
}

TEST(PlistLoadStream, ReadsTheWholeStream) {
    std::istringstream stream(kSmallPlist);
    PlistDict dict;
    Plist::loadStream(stream, dict);
    EXPECT_EQ("Demo", boost::any_cast<std::string>(dict["Name"]));

    std::istringstream empty;
    try {
        Plist::loadStream(empty, dict);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Can't read zero length data", e.what());
    }
    // The failed load must leave the two entries of the first one in place.
    EXPECT_EQ(2u, dict.size());
}

// Serves content but reports a stream end far beyond it, and counts reads.
class HugeStreamBuf : public std::streambuf {
public:
    HugeStreamBuf(std::string content, int64_t reportedSize)
        : m_content(std::move(content)), m_reportedSize(reportedSize) {
        // The get area points into m_content itself, so the string must not change while the
        // buffer is in use.
        setg(m_content.data(), m_content.data(), m_content.data() + m_content.size());
    }
    int reads = 0;

protected:
    // Moves to any position up to the reported end and returns it. A position past the content
    // can't be expressed by the get pointer, so it is kept in m_beyond. With 100 bytes of content
    // and a reported size of 2^31, seeking to the end returns 2147483648, and a following tell
    // returns the same.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        int64_t pos = off;
        if (dir == std::ios_base::cur)
            pos += m_beyond >= 0 ? m_beyond : gptr() - eback();
        else if (dir == std::ios_base::end)
            pos += m_reportedSize;
        // Seeking back inside the content clears the mark, so later relative seeks start from the
        // get pointer again.
        m_beyond = pos > int64_t(m_content.size()) ? pos : -1;
        // Limits the get pointer to the end of the content, where reads find no more data.
        const int64_t inside = std::min<int64_t>(pos, int64_t(m_content.size()));
        setg(m_content.data(), m_content.data() + inside, m_content.data() + m_content.size());
        return pos_type(off_type(pos));
    }
    // Absolute seeks take the same path, so m_beyond is kept up to date for them as well.
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        // istream::read ends up here, so this counts block reads and not single characters.
        ++reads;
        return std::streambuf::xsgetn(s, n);
    }

private:
    std::string m_content;
    int64_t m_reportedSize;
    int64_t m_beyond = -1; // the position when it lies past the content
};

TEST(PlistLoadStream, ReportedSizeIsHonoured) {
    HugeStreamBuf buffer(kSmallPlist, int64_t(kSmallPlist.size()));
    std::istream stream(&buffer);
    PlistDict dict;
    Plist::loadStream(stream, dict);
    // The reported size equals the content, and one read must fetch it all.
    EXPECT_EQ(1, buffer.reads);
    EXPECT_EQ(2u, dict.size());
}

// 2^31 is the smallest size refused and would be negative as a signed 32-bit number; 2^40 would be
// cut to 0.
TEST(PlistLoadStream, TwoGibibytesOrMoreIsRefusedUnread) {
    // 2^32 + n would be n bytes in 32 bits: a valid, shorter plist.
    for (int64_t size :
         {int64_t(1) << 31, (int64_t(1) << 32) + int64_t(kSmallPlist.size()), int64_t(1) << 40}) {
        SCOPED_TRACE(size);
        HugeStreamBuf buffer(kSmallPlist, size);
        std::istream stream(&buffer);
        PlistDict dict;
        try {
            Plist::loadStream(stream, dict);
            ADD_FAILURE() << "read as a shorter stream";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Can't read data of 2 GiB or more", e.what());
        }
        // The size must be judged before any data is fetched, so not even a first block may have
        // been read.
        EXPECT_EQ(0, buffer.reads);
        EXPECT_TRUE(dict.empty());
    }
}

TEST_F(PlistLoad, SparseFileOfFourGibibytesIsRefused) {
    const std::string path = writeFile("huge.plist", kSmallPlist);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Extends the file without writing data. Its length is 2^32 + n, so cut to 32 bits it would be
    // n, exactly the valid plist at the start.
    const int rc = ftruncate(fd, (off_t(1) << 32) + off_t(kSmallPlist.size()));
    // Closed before rc is examined, so the skip below leaves no open descriptor.
    close(fd);
    if (rc != 0)
        GTEST_SKIP() << "no sparse file here";
    EXPECT_EQ("Can't read data of 2 GiB or more", errorOf(Plist::loadFile, path));
}

} // namespace
