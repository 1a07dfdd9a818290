/*
 * Pins the PowerShell script that makes shortcuts, and its encoded form, to exact sizes and text.
 * Any edit to the script, even to its white space, fails here until the numbers and the expected
 * text are worked out again.
 */
#include <gtest/gtest.h>

#include "platform/shortcut.hpp"

namespace mirvak::platform {
namespace {

TEST(ShortcutScript, TextAndEncodedCommand) {
    EXPECT_EQ(SHORTCUT_SCRIPT.size(), 233u);
    // A carriage return from converted line ends would change every size below and the encoded
    // text.
    EXPECT_EQ(SHORTCUT_SCRIPT.find('\r'), std::string_view::npos);
    EXPECT_EQ(utf16le_bytes(SHORTCUT_SCRIPT).size(), 466u);

    // Worked out independently of this code; PowerShell rejects anything else.
    const std::string expected =
        "CgAkAEUAcgByAG8AcgBBAGMAdABpAG8AbgBQAHIAZQBmAGUAcgBlAG4AYwBlACAAPQAgACcAUwB0AG8AcAAnAAoA"
        "JABXAHMAaABTAGgAZQBsAGwAIAA9ACAATgBlAHcALQBPAGIAagBlAGMAdAAgAC0AQwBvAG0ATwBiAGoAZQBjAHQA"
        "IABXAFMAYwByAGkAcAB0AC4AUwBoAGUAbABsAAoAJABTAGgAbwByAHQAYwB1AHQAIAA9ACAAJABXAHMAaABTAGgA"
        "ZQBsAGwALgBDAHIAZQBhAHQAZQBTAGgAbwByAHQAYwB1AHQAKAAkAGUAbgB2ADoATQBSAFYASwBfAEwATgBLACkA"
        "CgAkAFMAaABvAHIAdABjAHUAdAAuAFQAYQByAGcAZQB0AFAAYQB0AGgAIAA9ACAAJABlAG4AdgA6AE0AUgBWAEsA"
        "XwBUAEEAUgBHAEUAVAAKACQAUwBoAG8AcgB0AGMAdQB0AC4AVwBvAHIAawBpAG4AZwBEAGkAcgBlAGMAdABvAHIA"
        "eQAgAD0AIAAkAGUAbgB2ADoATQBSAFYASwBfAEMAVwBEAAoAJABTAGgAbwByAHQAYwB1AHQALgBTAGEAdgBlACgA"
        "KQAKAA==";
    const std::string encoded = powershell_encoded_command(SHORTCUT_SCRIPT);
    // Each of the 233 characters takes two bytes in UTF-16, 466 in all. Base64 turns each started
    // group of three bytes into four characters: 156 groups give 624, and the single byte in the
    // last group gives the closing \"==\".
    EXPECT_EQ(encoded.size(), 624u);
    EXPECT_EQ(encoded, expected);
}

}  // namespace
}  // namespace mirvak::platform
