#include "core/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace mirvak {
namespace {

struct TextCase {
    AppError error;
    const char* display;
    const char* code;
    const char* debug;
};

TEST(AppError, TextVariantsDisplayCodeAndDebug) {
    const TextCase cases[] = {
        {AppError::vpn("already connected"), "VPN: already connected", "vpn",
         R"(Vpn("already connected"))"},
        {AppError::updater("u"), "Updater: u", "updater", R"(Updater("u"))"},
        {AppError::process("p"), "Process: p", "process", R"(Process("p"))"},
        {AppError::network("n"), "Network: n", "network", R"(Network("n"))"},
        {AppError::platform("default window icon missing"),
         "Platform: default window icon missing", "platform",
         R"(Platform("default window icon missing"))"},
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
        EXPECT_EQ(c.error.to_wire(), (nlohmann::json{{"code", c.code}, {"message", c.display}}));
    }
}

TEST(AppError, WrappingVariantsKeepTheirCause) {
    const IoError missing = IoError::from_os(2);
    const std::string system_text = missing.message();  // the OS's own wording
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
        ASSERT_NE(c.error.cause(), nullptr);
        EXPECT_EQ(c.error.cause()->display(), c.cause);
        EXPECT_EQ(c.error.to_wire()["message"], c.display);
    }
}

TEST(AppError, WrappedDebugFormsNameTheVariant) {
    const IoError missing = IoError::from_os(2);
    EXPECT_EQ(AppError::io(missing).debug(),
              "Io(Os { code: 2, message: \"" + missing.message() + "\" })");
    EXPECT_EQ(AppError::io(IoError::other("short")).debug(), R"(Io(Other { message: "short" }))");
    EXPECT_EQ(AppError::http(HttpError("timed out")).debug(), R"(Http(HttpError("timed out")))");
    EXPECT_EQ(AppError::json(JsonError("e")).debug(), R"(Json(JsonError("e")))");
}

TEST(AppError, IoErrorKeepsTheSystemNumber) {
    const IoError error = IoError::from_os(13);
    ASSERT_TRUE(error.os_code().has_value());
    EXPECT_EQ(*error.os_code(), 13);
    EXPECT_FALSE(IoError::other("x").os_code().has_value());
}

TEST(AppError, CodesAreDistinct) {
    const AppError all[] = {
        AppError::vpn(""),      AppError::updater(""),
        AppError::process(""),  AppError::network(""),
        AppError::platform(""), AppError::config(""),
        AppError::io(IoError::other("")), AppError::http(HttpError("")),
        AppError::json(JsonError("")),    AppError::shell(ShellError("")),
        AppError::other(""),
    };
    for (std::size_t i = 0; i < std::size(all); ++i) {
        for (std::size_t j = i + 1; j < std::size(all); ++j) {
            EXPECT_NE(all[i].code(), all[j].code());
        }
    }
}

}  // namespace
}  // namespace mirvak
