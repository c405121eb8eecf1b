// Manifest lines the parser must refuse, and what it reads from good ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/bundle_check.h"

namespace {

// Hands manifest texts to the parser and checks its verdict, plus the entries it yields for good
// ones. Parse passes the text with an explicit length, so an empty text is a case like the others.
// Most bad cases follow a valid head line with a single fault, so a wrong acceptance points at the
// rule that was lost.
const std::string kHex(64, 'a');

bool Parse(const std::string& text, std::vector<vimora::BundleEntry>* entries) {
    return vimora::ParseBundleManifest(text.data(), text.size(), entries);
}

TEST(ManifestParse, ReadsSizeDigestAndPath) {
    std::vector<vimora::BundleEntry> e;
    const std::string digest = "00ff" + std::string(60, '1');
    ASSERT_TRUE(Parse("vimora-bundle 1\n2156220 " + digest + " night/lutf.raw\n0 " + kHex + " x\n", &e));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].path, "night/lutf.raw");
    EXPECT_EQ(e[0].size, 2156220u);
    // Digest bytes come from pairs of hex digits, high digit first: "00ff11" gives 0x00, 0xff,
    // 0x11.
    EXPECT_EQ(e[0].digest[0], 0x00);
    EXPECT_EQ(e[0].digest[1], 0xff);
    EXPECT_EQ(e[0].digest[2], 0x11);
    EXPECT_EQ(e[1].size, 0u);
    // A head line alone is a valid manifest of no files. Reusing the vector shows that a parse
    // replaces the two earlier entries.
    ASSERT_TRUE(Parse("vimora-bundle 1\n", &e));
    EXPECT_TRUE(e.empty());
}

TEST(ManifestParse, RefusesMalformedLines) {
    const std::string head = "vimora-bundle 1\n";
    // The oversized number is 2^64, one more than 64 bits hold; a parser that wrapped would read
    // it as 0.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"other version", "vimora-bundle 2\n"},
        {"no line end", head + "1 " + kHex + " a"},
        {"upper-case hex", head + "1 " + std::string(64, 'A') + " a\n"},
        {"short digest", head + "1 " + std::string(63, 'a') + " a\n"},
        {"long digest", head + "1 " + std::string(65, 'a') + " a\n"},
        {"no path", head + "1 " + kHex + " \n"},
        {"blank in path", head + "1 " + kHex + " a b\n"},
        {"absolute path", head + "1 " + kHex + " /etc/passwd\n"},
        {"parent path", head + "1 " + kHex + " night/../../x\n"},
        {"dot path", head + "1 " + kHex + " ./x\n"},
        {"trailing parent", head + "1 " + kHex + " a/..\n"},
        {"negative size", head + "-1 " + kHex + " a\n"},
        {"size beyond 64 bits", head + "18446744073709551616 " + kHex + " a\n"},
        {"two blanks", head + "1  " + kHex + " a\n"},
        {"carriage return", head + "1 " + kHex + " a\r\n"},
        {"listed twice", head + "1 " + kHex + " a\n2 " + kHex + " a\n"},
        {"nothing", ""},
    };
    for (const auto& k : cases) {
        std::vector<vimora::BundleEntry> e;
        EXPECT_FALSE(Parse(k.text, &e)) << k.what;
    }
}

}  // namespace
