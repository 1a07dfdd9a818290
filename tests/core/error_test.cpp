/*
 * Pins the texts, codes and wire form that AppError and the error types it wraps produce. Table
 * tests build an error through a factory and compare display(), code(), cause() and to_wire() with
 * expected values. Variants that hold only a text must report no cause, while wrapping variants
 * must expose one whose display is the same text without the variant's prefix. The IoError tests
 * follow a system error number in from C library codes, errno or the system category and out again
 * as text.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace mirvak {
namespace {

// A row for a variant that holds only a text. Code and debug form are spelled out in full, so
// changing either one fails here.
struct TextCase {
    AppError error;
    const char* display;
    const char* code;
    const char* debug;
};

// In this table other is the variant without a prefix: other("x") displays as x, while config("c")
// displays as Config: c. The last row shows that debug() escapes quotes and line breaks but
// display() passes them through raw.
TEST(AppError, TextVariantsDisplayCodeAndDebug) {
    const TextCase cases[] = {
        {AppError::vpn("already connected"), "VPN: already connected", "vpn",
         R"(Vpn("already connected"))"},
        {AppError::updater("u"), "Updater: u", "updater", R"(Updater("u"))"},
        {AppError::process("p"), "Process: p", "process", R"(Process("p"))"},
        {AppError::network("n"), "Network: n", "network", R"(Network("n"))"},
        {AppError::platform("default window icon missing"), "Platform: default window icon missing",
         "platform", R"(Platform("default window icon missing"))"},
        {AppError::config("c"), "Config: c", "config", R"(Config("c"))"},
        {AppError::other("x"), "x", "other", R"(Other("x"))"},
        {AppError::other("say \"hi\"\n"), "say \"hi\"\n", "other", R"(Other("say \"hi\"\n"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.cause(), nullptr);
        // Compares the whole object, so an extra field on the wire fails as well as a changed one.
        EXPECT_EQ(c.error.to_wire(), (nlohmann::json{{"code", c.code}, {"message", c.display}}));
    }
}

TEST(AppError, WrappingVariantsKeepTheirCause) {
    // Number 2 means a missing file both as a POSIX errno and as a Windows system error, so the
    // test works on either platform.
    const IoError missing = IoError::from_os(2);
    const std::string system_text = missing.message();  // the OS's own wording
    // The expected strings are built from this text, so an empty one would go unnoticed in the
    // comparisons below.
    ASSERT_FALSE(system_text.empty());
    const struct {
        AppError error;
        std::string display;
        const char* code;
        std::string cause;
    } cases[] = {
        {AppError::io(missing), "I/O: " + system_text + " (os error 2)", "io",
         system_text + " (os error 2)"},
        {AppError::io(IoError::other("short read")), "I/O: short read", "io", "short read"},
        {AppError::http(HttpError("connection refused")), "HTTP: connection refused", "http",
         "connection refused"},
        {AppError::json(JsonError("invalid UTF-8 byte")), "JSON: invalid UTF-8 byte", "json",
         "invalid UTF-8 byte"},
        {AppError::shell(ShellError("window not found")), "Shell: window not found", "shell",
         "window not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.code(), c.code);
        // Has to stop the test, because the next line dereferences the pointer.
        ASSERT_NE(c.error.cause(), nullptr);
        EXPECT_EQ(c.error.cause()->display(), c.cause);
        EXPECT_EQ(c.error.to_wire()["message"], c.display);
    }
}

TEST(AppError, WrappedDebugFormsNameTheVariant) {
    const IoError missing = IoError::from_os(2);
    // The debug form carries the number in its own field, so the message stands there without the
    // "(os error 2)" suffix that display() adds.
    EXPECT_EQ(AppError::io(missing).debug(),
              "Io(Os { code: 2, message: \"" + missing.message() + "\" })");
    EXPECT_EQ(AppError::io(IoError::other("short")).debug(), R"(Io(Other { message: "short" }))");
    EXPECT_EQ(AppError::http(HttpError("timed out")).debug(), R"(Http(HttpError("timed out")))");
    EXPECT_EQ(AppError::json(JsonError("e")).debug(), R"(Json(JsonError("e")))");
}

TEST(AppError, IoErrorKeepsTheSystemNumber) {
    const IoError error = IoError::from_os(13);
    // An error built from a number has an os_code(), one built from a text has none. Dereferencing
    // an empty optional is undefined, hence the ASSERT.
    ASSERT_TRUE(error.os_code().has_value());
    EXPECT_EQ(*error.os_code(), 13);
    EXPECT_FALSE(IoError::other("x").os_code().has_value());
}

// These codes belong to the generic category, so the wording is expected as a literal, with no
// branch per platform.
TEST(IoError, CLibraryNumbersKeepTheirKindAndText) {
    const struct {
        std::error_code code;
        const char* display;
    } cases[] = {
        {std::make_error_code(std::errc::not_a_directory), "Not a directory (os error 20)"},
        {std::make_error_code(std::errc::file_exists), "File exists (os error 17)"},
        {std::make_error_code(std::errc::no_such_file_or_directory),
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(IoError::from_error_code(c.code).display(), c.display);
        EXPECT_EQ(IoError::from_c_library(c.code.value()).display(), c.display);
        // Set directly before from_errno() reads it, since other library calls may overwrite
        // errno.
        errno = c.code.value();
        EXPECT_EQ(IoError::from_errno().display(), c.display);
    }
}

TEST(IoError, SystemCodesKeepTheSystemsWholeText) {
    const IoError error = IoError::from_error_code(std::error_code(2, std::system_category()));
    // Comparing the optional itself with 2 also fails when it is empty.
    ASSERT_EQ(error.os_code(), 2);
    EXPECT_EQ(error.message(), IoError::from_os(2).message());
#ifdef _WIN32
    // The Windows text for "file not found": a sentence with its full stop, no line break.
    const std::string& text = error.message();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // The C library's wording here would mean that the system number had been read as an errno
    // value.
    EXPECT_NE(text, "No such file or directory");
#else
    EXPECT_EQ(error.display(), "No such file or directory (os error 2)");
#endif
}

// The list is kept by hand: a new variant is covered only once it is added here.
TEST(AppError, CodesAreDistinct) {
    const AppError all[] = {
        AppError::vpn(""),
        AppError::updater(""),
        AppError::process(""),
        AppError::network(""),
        AppError::platform(""),
        AppError::config(""),
        AppError::io(IoError::other("")),
        AppError::http(HttpError("")),
        AppError::json(JsonError("")),
        AppError::shell(ShellError("")),
        AppError::other(""),
    };
    for (std::size_t i = 0; i < std::size(all); ++i) {
        // Starting at i + 1 compares each pair once and no error with itself: 11 entries give 55
        // comparisons.
        for (std::size_t j = i + 1; j < std::size(all); ++j) {
            EXPECT_NE(all[i].code(), all[j].code());
        }
    }
}

}  // namespace
}  // namespace mirvak
