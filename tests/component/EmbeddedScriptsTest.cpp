// The module carries the registration scripts byte for byte as the files
// that the Windows resources are made from.
#include "ComponentTestSupport.h"
#include "linux/EmbeddedScripts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EmbeddedScripts, AreTheScriptFilesByteForByte) {
    const struct {
        unsigned id;
        const char* file;
    } kExpected[] = {{101, "AppID.rgs"}, {102, "Crypto.rgs"}, {103, "IPA.rgs"}};
    ASSERT_EQ(travin::embedded::kScriptCount, 3u);
    for (const auto& e : kExpected) {
        const travin::embedded::Script* found = nullptr;
        for (unsigned i = 0; i < travin::embedded::kScriptCount; ++i) {
            if (travin::embedded::kScripts[i].id == e.id)
                found = &travin::embedded::kScripts[i];
        }
        ASSERT_NE(found, nullptr) << e.id;
        std::string file = component_test::ReadFile(std::string(TRAVIN_SCRIPTS_DIR) + "/" + e.file);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(std::string(found->text, found->size), file) << e.file;
        EXPECT_EQ(found->text[found->size], '\0');
    }
}

} // namespace
