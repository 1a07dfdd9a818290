// The resources the Windows executable carries, read back the way the system reads them.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/png.hpp"

namespace {

// The empty wide literal in front turns the joined literal into a wide string.
const wchar_t* const kProgram = L"" MIRVAK_RESOURCE_PROBE;

#pragma pack(push, 2)
// One image description as it lies in the resource, 14 bytes long. With default alignment the
// compiler would pad the struct to 16 bytes, and both the size check and the step from entry to
// entry would go wrong; hence the two-byte packing.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// Maps the built program as data, so none of its code runs. Spans returned by resource() point
// into that mapping and are valid only until TearDown frees it.
class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryExW(kProgram, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the handle can be null
        // here.
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    // Gives an empty span when there is no such resource, which callers notice by checking the
    // size. Name and type may be strings or numbers wrapped by MAKEINTRESOURCEW.
    std::span<const std::uint8_t> resource(const wchar_t* type, const wchar_t* name) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* data =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
        return {data, SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, ManifestAsksForAdministratorPerMonitorDpiAndCommonControls6) {
    // Type 24 with id 1 is where Windows looks for the manifest of an executable.
    const auto bytes = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(bytes.empty());
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char* part : {R"(level="requireAdministrator")", "PerMonitorV2", "true/pm",
                             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST_F(ProgramResources, IconGroupHoldsSixPngImagesAndItsSmallestLargeImageIsTheWindowIcon) {
    const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    // Copied out instead of cast, since a byte span promises no alignment for the struct.
    std::memcpy(&header, group.data(), sizeof header);
    ASSERT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 6);
    // Six entries give 6 + 6 * 14 = 90 bytes.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

    // In the order of the group's entries: entry i must have side sides[i], so the 32-pixel image
    // has to come first.
    const int sides[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < header.count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(sides[i]);
        // The field is a single byte, so a side of 256 is stored as 0.
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sides[i]);
        EXPECT_EQ(entry.bit_count, 32);
        // The group only describes the images; the pixels of each are in a separate RT_ICON
        // resource, found by the entry's id.
        const auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytes);
        const auto decoded = mirvak::platform::png_decode_rgba(image);
        ASSERT_TRUE(decoded.has_value()) << "not a PNG";
        EXPECT_EQ(decoded->width, std::uint32_t(sides[i]));
        EXPECT_EQ(decoded->height, std::uint32_t(sides[i]));
        if (sides[i] == 32) {
            // The same mark as windows and tray show.
            const auto& icon = mirvak::window_icon();
            EXPECT_TRUE(std::equal(icon.begin(), icon.end(), decoded->pixels.begin(),
                                   decoded->pixels.end()));
        }
    }
}

// Looks a string up in the table for language 0000 and code page 04b0, which is 1200 in decimal,
// the same pair the test below expects in the translation block. The copy returned does not depend
// on the block.
std::wstring version_text(const std::vector<char>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
        return L"<missing>";
    }
    return static_cast<const wchar_t*>(value);
}

TEST(ProgramVersion, BlockIsLanguageNeutralUnicodeWithTheProgramsNamesAndVersion) {
    const DWORD size = GetFileVersionInfoSizeW(kProgram, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path "\\" selects the fixed part. The pointer received leads into block, so block must
    // stay alive and unchanged while it is used.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: the high word is 0 and the low word 1, which reads as
    // version 0.1, and the zero LS half adds .0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of WORDs, a language and a code page.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 1200);

    for (const wchar_t* name : {L"CompanyName", L"FileDescription", L"ProductName"}) {
        EXPECT_EQ(version_text(block, name), L"mirvak-vpn") << name;
    }
    EXPECT_EQ(version_text(block, L"FileVersion"), L"0.1.0");
    EXPECT_EQ(version_text(block, L"ProductVersion"), L"0.1.0");
}

}  // namespace
