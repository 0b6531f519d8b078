/*
 * Loads generated plists of a chosen nesting depth and checks that the reader takes them up to its
 * limit and stops with an error one level further on. The deep loads go through runOnSmallStack,
 * so recursion that needs too much stack fails here instead of passing on a roomy main thread.
 * Results come back through variables captured by reference, which are read only after the thread
 * is joined. One test pins the limit as a number, one covers the reader of top-level strings, and
 * the last calls the public node readers directly, without a surrounding plist element.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include <pugixml.hpp>

#include "Plist.h"
#include "PlistTestSupport.h"

namespace {

constexpr size_t kSmallStack = 1024 * 1024;

// Runs body to its end on a thread whose whole stack is 1 MiB.
void runOnSmallStack(const std::function<void()>& body) {
    // An ASSERT here ends only this helper, so the calling test goes on with whatever body has
    // written so far. Callers therefore compare the captured results afterwards.
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, kSmallStack));
    pthread_t thread;
    // No exception may leave body: one that escapes a thread's start function ends the whole test
    // program. That is why the loads below catch inside the lambda.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(
        0, pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)));
    // The attributes are read only while the thread is created, so they can go before the join.
    // The join must stay, because the thread uses body through a pointer into the caller's frame.
    pthread_attr_destroy(&attr);
    ASSERT_EQ(0, pthread_join(thread, nullptr));
}

// Counts containers from the outside in and hands back the innermost string. For nestedPlist(3), a
// dictionary, an array and a dictionary, the count starts at 1 for top, grows by one at the array
// and at the inner dictionary, and 3 is returned.
int depthOf(const PlistDict& top, std::string& bottom) {
    int depth = 1;
    const PlistValue* value = &top.at("k");
    for (;;) {
        if (const PlistDict* dict = boost::any_cast<PlistDict>(value)) {
            value = &dict->at("k");
        } else if (const PlistArray* array = boost::any_cast<PlistArray>(value)) {
            value = &array->at(0);
        } else {
            // Throws bad_any_cast when the innermost value is no string; the first test then
            // reports that text as its error.
            bottom = boost::any_cast<std::string>(*value);
            return depth;
        }
        ++depth;
    }
}

TEST(PlistNesting, DeepestAcceptedNestingFitsOnASmallStack) {
    const std::string xml = nestedPlist(Plist::kMaxXmlNesting);
    int depth = 0;
    std::string bottom, error;
    runOnSmallStack([&] {
        try {
            PlistDict dict = loadXml(xml);
            depth = depthOf(dict, bottom);
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_EQ("", error);
    EXPECT_EQ(Plist::kMaxXmlNesting, depth);
    EXPECT_EQ("bottom", bottom);
}

TEST(PlistNesting, DeeperNestingStopsWithAnError) {
    // The first count is just over the limit; with 200000 levels a reader that recursed to the end
    // before checking would be likely to run out of the 1 MiB stack.
    for (int levels : {Plist::kMaxXmlNesting + 1, 200000}) {
        SCOPED_TRACE(levels);
        const std::string xml = nestedPlist(levels);
        std::string error;
        bool runtimeError = false;
        runOnSmallStack([&] {
            PlistDict dict;
            // An entry from before the load: a refused document must leave the caller's dictionary
            // as it was.
            dict["Keep"] = true;
            try {
                Plist::loadBytes(xml.data(), int64_t(xml.size()), dict);
            } catch (const std::runtime_error& e) {
                runtimeError = true;
                error = e.what();
            } catch (...) {
            }
            // Overwrites the message on purpose, so that a changed dictionary shows up in the text
            // comparison below.
            if (dict.size() != 1)
                error = "dictionary changed";
        });
        EXPECT_TRUE(runtimeError);
        EXPECT_EQ("Plist: XML nesting of dictionaries and arrays is too deep", error);
    }
}

// The limit callers are told of, as a number: 512 levels read, 513 do not.
// The tests above follow the constant, so they would not see it change.
TEST(PlistNesting, TheDocumentedLimitIs512Levels) {
    for (int levels : {512, 513}) {
        SCOPED_TRACE(levels);
        const std::string xml = nestedPlist(levels);
        std::string error;
        runOnSmallStack([&] {
            try {
                loadXml(xml);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        EXPECT_EQ(levels == 512 ? "" : "Plist: XML nesting of dictionaries and arrays is too deep",
                  error);
    }
}

TEST(PlistNesting, TopLevelStringsCheckNestingOnASmallStack) {
    const TempFolder folder;
    const std::string path = folder.file("deep.plist");
    for (int levels : {Plist::kMaxXmlNesting, Plist::kMaxXmlNesting + 1}) {
        SCOPED_TRACE(levels);
        // The top-level dictionary also holds one string.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << nestedPlist(levels).insert(
            std::strlen("<plist><dict>"), "<key>s</key><string>x</string>");
        // The string pair goes in after 13 characters, just behind the opening dict tag, so it
        // adds no level. The one string counted is this one; "bottom" lies deeper and does not
        // count.
        std::string error;
        size_t strings = 0;
        runOnSmallStack([&] {
            try {
                Plist::useTopLevelStrings(
                    path, [&](const std::vector<Plist::StringProperty>& p) { strings = p.size(); });
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        if (levels == Plist::kMaxXmlNesting) {
            EXPECT_EQ("", error);
            EXPECT_EQ(1u, strings);
        } else {
            EXPECT_EQ("Plist: XML nesting of dictionaries and arrays is too deep", error);
        }
    }
}

TEST(PlistNesting, PublicReadersCountFromTheirOwnNode) {
    pugi::xml_document doc;
    // The array is the document's root element, so each reader has to start from the node it is
    // given.
    ASSERT_TRUE(doc.load_string("<array><integer>1</integer><dict><key>a</key><true/></dict>"
                                "</array>"));
    const PlistArray array = Plist::readXmlArray(doc.first_child());
    ASSERT_EQ(2u, array.size());
    EXPECT_EQ(1, boost::any_cast<int64_t>(array[0]));
    const PlistDict dict = Plist::readXmlDict(doc.first_child().last_child());
    EXPECT_TRUE(boost::any_cast<bool>(dict.at("a")));
    const PlistValue value = Plist::readXmlNode(doc.first_child());
    EXPECT_EQ(typeid(PlistArray), value.type());
}

} // namespace
